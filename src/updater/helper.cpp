/*
 * Installs a staged update over an installation, puts the old files back on failure and starts the
 * program again. helper_main checks the paths and takes the storage lease; run_helper then checks
 * the request, waits for the launching process and, under the installation lock, repairs
 * interrupted stages before it calls apply_update. The journal result.json in the stage ties these
 * together: written once the backup is complete, it lets a later run undo replacements that were
 * cut off. The restart follows after the lock is released and counts as confirmed when a token
 * comes back in a receipt file.
 */
#include "updater/helper.h"

#include "core/app_identity.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/ui/prompts.h"
#include "logbook/log_files.h"
#include "updater/file_checks.h"
#include "updater/process.h"
#include "updater/release_zip.h"
#include "updater/storage.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QUuid>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ravelk::updater {
namespace {

namespace lf = log_files;

// Guards the hooks below. A caller copies the hook under the lock and calls the copy after
// releasing it, so a hook may itself set hooks without a deadlock on this non-recursive mutex.
std::mutex hooks_mutex;
std::function<void(const QString &)> replace_hook;
std::function<void(const QString &)> extracted_hook;
std::function<void(const QString &, const QString &)> message_hook;

// Id128 gives 32 hexadecimal digits without braces or dashes, so the token fits into a folder name
// and an environment variable as it stands.
QString new_token()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Copies a regular file's bytes, mode and times to target (replacing it),
// flushed to the disk.
void copy_file(const QString &source, const QString &target)
{
    struct stat st {};
    // stat follows a link, as the open below does, so mode and times belong to the file whose
    // bytes are read. Callers that must not follow links look with lstat first.
    if (::stat(native(source).constData(), &st) != 0)
        lf::raise_errno(source);
    const int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        lf::raise_errno(source);
    // O_NOFOLLOW makes the open fail when a link stands at the target, instead of writing through
    // it. The umask may cut the mode given here: 0775 under umask 022 creates 0755, which the
    // fchmod after the copy sets to 0775.
    const int out = ::open(native(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                           st.st_mode & 07777);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        lf::raise_errno(target);
    }
    // Closing may overwrite errno, and raise_errno needs the value of the call that failed, so it
    // is saved around both closes.
    const auto fail = [&](const QString &path) {
        const int saved = errno;
        ::close(in);
        ::close(out);
        errno = saved;
        lf::raise_errno(path);
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(source);
        }
        if (n == 0)
            break;
        // A write may take fewer bytes than offered: of 1048576 bytes it may accept 1000000, and
        // the next turn then offers the remaining 48576 from offset 1000000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail(target);
            }
            done += w;
        }
    }
    // The flush comes before atomic_copy renames the file into place; otherwise a power loss could
    // leave the final name on a file whose bytes never reached the disk.
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::fsync(out) != 0)
        fail(target);
    // The times are set after the last write, because every write moves the modification time to
    // now.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0)
        fail(target);
    ::close(in);
    // Some file systems report a failed write only at close, so this result counts. The fail
    // helper is not used here, since it would close both descriptors a second time.
    if (::close(out) != 0)
        lf::raise_errno(target);
}

// Copies a tree with links copied as links, merged over what is there,
// leaving out the given names directly inside it.
void copy_tree(const QString &source, const QString &target, const QStringList &left_out)
{
    lf::make_dirs(target);
    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (left_out.contains(name))
            continue;
        const QString from = join(source, name);
        const QString to = join(target, name);
        struct stat st {};
        // An entry that vanished between the listing and this look is passed over, not treated as
        // an error.
        if (!lstat_of(from, st))
            continue;
        if (S_ISLNK(st.st_mode)) {
            char buffer[4096];
            // readlink adds no terminating zero; the byte array built from the buffer and n
            // supplies it. The old entry is unlinked before the new link is made because symlink
            // does not replace an existing name.
            const ssize_t n = ::readlink(native(from).constData(), buffer, sizeof buffer);
            if (n < 0)
                lf::raise_errno(from);
            ::unlink(native(to).constData());
            if (::symlink(QByteArray(buffer, int(n)).constData(), native(to).constData()) != 0)
                lf::raise_errno(to);
        } else if (S_ISDIR(st.st_mode)) {
            // The list is empty from here down, so a left-out name counts at the top alone: with
            // backups left out of logdata, logdata/backups is skipped but logdata/old/backups is
            // copied.
            copy_tree(from, to, {});
        } else if (S_ISREG(st.st_mode)) {
            copy_file(from, to);
        } else {
            // Opening a pipe for reading could block until a writer appears, so pipes, sockets and
            // devices are noted in the log and the backup goes on without them.
            diagnostics::event("update", QStringLiteral("Backup skipped special file ") + from);
        }
    }
}

// Records how far a stage has come. The status backed_up means that replacing may have begun and
// not ended; it is the one recover_interrupted_updates acts on, while succeeded, rolled_back and
// rollback_failed close the stage.
void write_journal(const QString &stage, const QString &status, const QString &backup, const QString &version,
                   const QString &error)
{
    const Json journal = {{"status", status.toStdString()},
                          {"backup", backup.toStdString()},
                          {"version", version.toStdString()},
                          {"error", error.toStdString()}};
    lf::atomic_write(join(stage, QStringLiteral("result.json")), QByteArray::fromStdString(journal.dump(2)));
}

void write_text(const QString &path, const QString &text)
{
    lf::atomic_write(path, text.toUtf8());
}

// A syntax error becomes a ValueError with the path appended, because the parser sees bare bytes
// and cannot name the file.
Json read_json(const QString &path)
{
    const QByteArray bytes = lf::read_all(path);
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception &error) {
        throw ValueError(QString::fromUtf8(error.what()) + QStringLiteral(": ") + path);
    }
}

// Folders are compared as strings in this code, so a path taken from an argument, a request or a
// journal goes through here before it is held against one joined to the resolved root.
QString resolved(const QString &path)
{
    return lf::resolved_path(QFileInfo(path).absoluteFilePath());
}

void show_message(const QString &text)
{
    std::function<void(const QString &, const QString &)> hook;
    {
        std::lock_guard guard(hooks_mutex);
        hook = message_hook;
    }
    const QString title = tr("RAVELK 更新");
    const QString body = tr(text);
    if (hook) {
        hook(title, body);
        return;
    }
    // The helper has no application object of its own; a message box needs
    // one, and a display to show it on, for as long as it is open.
    if (!QCoreApplication::instance()) {
        // Creating a QApplication without a usable display ends the process, so the environment is
        // looked at first. QT_QPA_PLATFORM counts too, since it can select a platform that needs
        // neither display variable.
        const bool display = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
                             !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        if (!display) {
            UnattendedPrompts().critical(nullptr, title, body);
            return;
        }
        // QApplication takes argc by reference and keeps using argv, so these variables are
        // declared before it and outlive it.
        int argc = 1;
        char name[] = "ravelk-updater";
        char *argv[] = {name, nullptr};
        const QApplication app(argc, argv);
        prompts().critical(nullptr, title, body);
        return;
    }
    prompts().critical(nullptr, title, body);
}

// Every extracted file must be the one the inspected manifest vouches for:
// the ZIP may have changed after its inspection, or the extraction gone
// wrong. Nothing of the installation has been touched yet.
void verify_payload(const QString &payload, const Json &release)
{
    const QString mismatch = QStringLiteral("展開したファイルがマニフェストと一致しません: ");
    for (const auto &[name, hash] : release["files"].items()) {
        const QString path = join(payload, QString::fromStdString(name));
        // The checks run from left to right: a missing file, a folder or a link fails the first
        // one and is never hashed, and a hash that is not a string is refused before it is read as
        // one.
        if (!is_regular_file(path) || !hash.is_string() || sha256(path) != QString::fromStdString(hash.get<std::string>()))
            throw ValueError(mismatch + QString::fromStdString(name));
    }
    const QString manifest_path = join(payload, QString::fromLatin1(MANIFEST));
    Json manifest;
    try {
        manifest = read_json(manifest_path);
    } catch (const std::exception &) {
        throw ValueError(mismatch + QString::fromLatin1(MANIFEST));
    }
    // The manifest is not checked by a hash as the other files are; its version, file list and
    // platform must equal what the inspection of the ZIP returned.
    if (!manifest.is_object() || manifest.value("version", Json()) != release["version"] ||
        manifest.value("files", Json()) != release["files"] || manifest.value("platform", Json()) != release["platform"])
        throw ValueError(mismatch + QString::fromLatin1(MANIFEST));
}

// The managed files of a stage whose payload was verified: the names of
// the payload's manifest, then the manifest itself.
QStringList payload_managed(const QString &payload)
{
    const Json manifest = read_json(join(payload, QString::fromLatin1(MANIFEST)));
    if (!manifest.is_object() || !manifest.value("files", Json()).is_object())
        throw ValueError(QStringLiteral("Invalid payload manifest: ") + payload);
    QStringList managed;
    for (const auto &[name, hash] : manifest["files"].items()) {
        const QString relative = QString::fromStdString(name);
        // These names get joined to the installation root, where recovery replaces or removes
        // files by them, so a single name refused by safe_name rejects the whole list.
        if (!safe_name(relative))
            throw ValueError(QStringLiteral("Invalid payload manifest: ") + payload);
        managed << relative;
    }
    managed << QString::fromLatin1(MANIFEST);
    return managed;
}

// The steps after the lease: 0, 1 or 2.
int run_helper(const QString &stage, const QString &root, const QString &pid_text)
{
    QString message;
    QString backup;
    int outcome = 0;
    {
        // 1. and 2. The launching program's process id, and the language of
        // the installation's settings for the messages.
        bool ok = false;
        const qint64 pid = pid_text.toLongLong(&ok);
        if (!ok)
            throw ValueError(QStringLiteral("Invalid process id: ") + pid_text);
        // The default stays in force when the settings are missing, unreadable or of another
        // shape: the language affects only the messages and must not stop an update.
        QString language = UiPreferences{}.language;
        try {
            const Json settings = read_json(join(root, QStringLiteral("config/ravelk.json")));
            if (settings.is_object() && settings.value(UiPreferences::SECTION, Json()).is_object() &&
                settings[UiPreferences::SECTION].value(UiPreferences::LANGUAGE, Json()).is_string())
                language = QString::fromStdString(
                    settings[UiPreferences::SECTION][UiPreferences::LANGUAGE].get<std::string>());
        } catch (const std::exception &) {
        }
        i18n::configure(language, join(root, QStringLiteral("language")));

        try {
            // 3. The request must name this installation.
            const Json request = read_json(join(stage, QStringLiteral("request.json")));
            const QString request_root = request.is_object() && request.value("root", Json()).is_string()
                                             ? QString::fromStdString(request["root"].get<std::string>())
                                             : QString();
            // The stage must belong to this installation in two ways: its request names the same
            // root, and its parent folder is this root's var/updates.
            if (request_root.isEmpty() || resolved(request_root) != root ||
                resolved(QFileInfo(stage).absolutePath()) != join(root, QStringLiteral("var/updates")))
                throw ValueError(QStringLiteral("更新先が一致しません"));
            // The request is known to be an object here, since anything else leaves request_root
            // empty and throws above. A missing version goes on as an empty string.
            const QString current_version = request.value("current_version", Json()).is_string()
                                                ? QString::fromStdString(request["current_version"].get<std::string>())
                                                : QString();

            // 4. The launching program must have ended.
            switch (wait_for_process(pid, 60000)) {
            // Ended is the one result that lets the update go on. The other two throw before the
            // lock is taken and before any installed file is replaced.
            case WaitResult::Ended:
                break;
            case WaitResult::TimedOut:
                throw Error(QStringLiteral("RAVELKの終了待ちがタイムアウトしました。更新していません"));
            case WaitResult::Unknown:
                throw Error(QStringLiteral("RAVELKの終了を確認できません"));
            }

            // 5. to 8. Under the installation lock.
            QLockFile lock(join(root, QStringLiteral("var/ravelk.lock")));
            // With 0 the age of the lock file never makes it count as stale, so a program that has
            // held the lock for hours still blocks the update. The Qt default would let a lock
            // older than 30 seconds count as stale.
            lock.setStaleLockTime(0);
            if (!lock.tryLock(3000))
                throw Error(QStringLiteral("別のRAVELKが実行中です。更新していません"));
            try {
                // Earlier stages are repaired before the new backup is made; otherwise
                // apply_update would back up a mixture of old and new files as the state to return
                // to.
                recover_interrupted_updates(root);
                backup = apply_update(stage, root, current_version);
            } catch (...) {
                lock.unlock();
                throw;
            }
            lock.unlock();
        } catch (const std::exception &error) {
            message = QString::fromUtf8(error.what());
            write_text(join(stage, QStringLiteral("helper-error.txt")), message);
            outcome = 1;
        }
    }

    // 9. Restart and confirm.
    if (outcome == 0) {
        // The restart runs after the lock has been released. Success returns from inside this
        // block without a message, so the message at the end belongs to outcomes 1 and 2.
        try {
            const Restarted process = restart_application(root);
            const Json receipt = confirm_restart(root, process);
            lf::atomic_write(join(stage, QStringLiteral("restart-result.json")),
                             QByteArray::fromStdString(receipt.dump()));
            return 0;
        } catch (const std::exception &error) {
            message = QStringLiteral("更新は完了しましたが、自動再起動に失敗しました。\n") +
                      join(root, release_profile().executable) + QStringLiteral(" を起動してください。\nバックアップ: ") +
                      backup + QChar(u'\n') + QString::fromUtf8(error.what());
            // A message that cannot be stored is still shown below, and the outcome stays 2.
            try {
                write_text(join(stage, QStringLiteral("restart-error.txt")), message);
            } catch (const std::exception &) {
            }
            outcome = 2;
        }
    }
    // 10. The outcome is shown.
    show_message(message);
    return outcome;
}

} // namespace

// The hook gets the target path just before that file is renamed into place, in updates and
// rollbacks alike. An empty function removes it.
void set_replace_hook(std::function<void(const QString &)> hook)
{
    std::lock_guard guard(hooks_mutex);
    replace_hook = std::move(hook);
}

// The hook gets the payload folder between extraction and verification, so a listed file that it
// changes is still caught by verify_payload.
void set_extracted_hook(std::function<void(const QString &)> hook)
{
    std::lock_guard guard(hooks_mutex);
    extracted_hook = std::move(hook);
}

// Undoes stages whose journal still says backed_up, and returns how many were restored without a
// problem. It gives 0 when there is no updates folder or when var or var/updates is a link. It
// replaces installed files, and run_helper calls it with the installation lock held.
int recover_interrupted_updates(const QString &root_in)
{
    const QString root = resolved(root_in);
    const QString updates = join(root, QStringLiteral("var/updates"));
    if (is_link(join(root, QStringLiteral("var"))) || is_link(updates) || !QFileInfo(updates).isDir())
        return 0;
    int recovered = 0;
    const QStringList stages = QDir(updates).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &id : stages) {
        const QString stage = join(updates, id);
        const QString journal_path = join(stage, QStringLiteral("result.json"));
        // Without a journal the stage never finished its backup, and apply_update replaces nothing
        // before that point, so there is nothing to undo.
        if (!is_regular_file(journal_path))
            continue;
        Json journal;
        try {
            journal = read_json(journal_path);
        } catch (const std::exception &) {
            continue;
        }
        if (!journal.is_object() || journal.value("status", Json()) != "backed_up")
            continue;
        const QString backup = QString::fromStdString(journal.value("backup", std::string()));
        const QString version = QString::fromStdString(journal.value("version", std::string()));
        const QString backups = join(root, QStringLiteral("var/backups"));
        // The backup path comes out of the journal, so it is used only if it names a folder
        // directly inside this root's var/backups. isDir follows links, which is why is_link is
        // asked as well.
        if (backup.isEmpty() || resolved(QFileInfo(backup).absolutePath()) != backups || !QFileInfo(backup).isDir() ||
            is_link(backup)) {
            diagnostics::event("update", QStringLiteral("Interrupted update without a usable backup: ") + stage);
            continue;
        }
        diagnostics::event("update", QStringLiteral("Rolling back an interrupted update: ") + stage);
        QStringList problems;
        QStringList managed;
        try {
            managed = payload_managed(join(stage, QStringLiteral("payload")));
        } catch (const std::exception &error) {
            // Without the list of names no file is put back; the problem noted here makes the
            // journal say rollback_failed.
            problems << QString::fromUtf8(error.what());
        }
        // The journal does not tell how many files were replaced, so the whole list is gone
        // through. A file the update had not reached merely gets its own old content again.
        for (auto it = managed.crbegin(); it != managed.crend(); ++it) {
            const QString target = join(root, *it);
            // A copy cut off before its rename leaves a file ending in .update-tmp beside the
            // target, so that leftover is removed first.
            try {
                ::unlink(native(target + QStringLiteral(".update-tmp")).constData());
                const QString original = join(backup, *it);
                // A file missing from the backup did not exist before the update, so it is
                // removed. exists follows links and reports false for a dangling one, hence the
                // extra is_link.
                if (is_regular_file(original))
                    atomic_copy(original, target);
                else if (QFileInfo::exists(target) || is_link(target))
                    lf::remove_file(target);
            } catch (const std::exception &error) {
                // One failure does not stop the loop: the remaining files are still put back, and
                // the errors are gathered for the journal.
                problems << QString::fromUtf8(error.what());
            }
        }
        const QString text = QStringLiteral("更新が途中で中断されました");
        write_journal(stage, problems.isEmpty() ? QStringLiteral("rolled_back") : QStringLiteral("rollback_failed"), backup,
                      version, problems.isEmpty() ? text : text + QStringLiteral("; ") + problems.join(QStringLiteral("; ")));
        if (problems.isEmpty())
            ++recovered;
    }
    return recovered;
}

// The hook takes the place of the message box and gets the translated title and text; with it set,
// show_message needs no display.
void set_helper_message(std::function<void(const QString &, const QString &)> show)
{
    std::lock_guard guard(hooks_mutex);
    message_hook = std::move(show);
}

void migrate_settings(const QString &, const QString &, const QString &) {}

// Writes a complete temporary file beside the target and renames it over the target. Being in the
// same folder keeps both on one file system, so the swap is a single step: a reader finds the old
// file or the whole new one. It also works on an executable that is running, which could not be
// opened for writing.
void atomic_copy(const QString &source, const QString &target)
{
    lf::make_dirs(QFileInfo(target).absolutePath());
    const QString temp = target + QStringLiteral(".update-tmp");
    try {
        copy_file(source, temp);
        std::function<void(const QString &)> hook;
        {
            std::lock_guard guard(hooks_mutex);
            hook = replace_hook;
        }
        // The new content is complete and the target still untouched here. An exception from the
        // hook removes the temporary file and goes on to the caller.
        if (hook)
            hook(target);
        for (int attempt = 1;; ++attempt) {
            if (::rename(native(temp).constData(), native(target).constData()) == 0)
                break;
            const int error = errno;
            // These refusals may pass, so the rename is tried up to 50 times with 100 ms between
            // tries, about 4.9 seconds in all. Other errors, a full disk for instance, fail at
            // once.
            const bool refused = error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY;
            if (!refused || attempt >= 50) {
                errno = error;
                lf::raise_errno(target);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The rename is an entry in the folder, so the folder is flushed as well; the file's own
        // flush does not cover it.
        lf::fsync_dir(QFileInfo(target).absolutePath());
    } catch (...) {
        ::unlink(native(temp).constData());
        throw;
    }
    ::unlink(native(temp).constData());
}

// Returns the path of the backup folder. A failure before the journal is written leaves the
// installed files as they were; a later one is rolled back here and then thrown as an Error that
// names the backup and tells whether the restoring worked.
QString apply_update(const QString &stage_in, const QString &root_in, const QString &current_version)
{
    return diagnostics::trace("update", QStringLiteral("ravelk.helper.apply_update"), [&]() -> QString {
        const ReleaseProfile &profile = release_profile();
        // 1. The staged ZIP once more.
        const QString root = resolved(root_in);
        const QString stage = resolved(stage_in);
        const QString zip = join(stage, QStringLiteral("release.zip"));
        const Json release = inspect_zip(zip, current_version, root);
        const QString version = QString::fromStdString(release["version"].get<std::string>());
        const QString prefix = QString::fromStdString(release["prefix"].get<std::string>());
        QStringList managed;
        for (const auto &[name, hash] : release["files"].items())
            managed << QString::fromStdString(name);
        // The manifest goes last, so the installed one keeps naming the old version until the
        // other managed files have been replaced.
        managed << QString::fromLatin1(MANIFEST);

        // 2. The installation is the one the request was made for.
        const QString installed_manifest = join(root, QString::fromLatin1(MANIFEST));
        if (!is_regular_file(installed_manifest) || !is_regular_file(join(root, profile.executable)))
            throw ValueError(QStringLiteral("更新先にRAVELK配布ファイルがありません"));
        // The installed version must still be the one in the request: a stage prepared on 1.2 is
        // refused once the installation has become 1.3.
        const Json installed = read_json(installed_manifest);
        if (!installed.is_object() || installed.value("product", Json()) != "RAVELK" ||
            installed.value("version", Json()) != current_version.toStdString())
            throw ValueError(QStringLiteral("更新先のバージョンが変わっています"));

        // 3. No links on the way to anything written or backed up.
        QStringList checked = {QStringLiteral("config"), QStringLiteral("logdata"), QStringLiteral("var"),
                               QStringLiteral("lib"), profile.executable};
        checked += managed;
        for (const QString &name : checked) {
            QString relative = name;
            // Walks from the name up to the root: lib/a/b.so is checked as lib/a/b.so, lib/a and
            // lib, then path() gives a dot and the walk ends. A link at any of these places would
            // send writes to somewhere else.
            while (!relative.isEmpty() && relative != QStringLiteral(".")) {
                if (is_link(join(root, relative)))
                    throw ValueError(QStringLiteral("リンクされた更新先は使用できません"));
                relative = QFileInfo(relative).path();
                if (relative == QStringLiteral("."))
                    break;
            }
        }

        // 4. The managed files out of the ZIP.
        const QString payload = join(stage, QStringLiteral("payload"));
        lf::make_dirs(join(payload, QStringLiteral("var")));
        extract_files(zip, prefix, managed, payload);
        {
            std::function<void(const QString &)> hook;
            {
                std::lock_guard guard(hooks_mutex);
                hook = extracted_hook;
            }
            if (hook)
                hook(payload);
        }
        verify_payload(payload, release);

        // 5. The backup.
        const QString backups = join(root, QStringLiteral("var/backups"));
        lf::make_dirs(backups);
        // The name is 24 characters long: 15 for date and time, an underscore and 8 digits of a
        // token, which keeps two backups made in the same second apart.
        const QString backup = join(backups, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                                 QChar(u'_') + new_token().left(8));
        // mkdir fails if the name exists already, so a backup is never mixed into an older one.
        if (::mkdir(native(backup).constData(), 0755) != 0)
            lf::raise_errno(backup);
        copy_file(join(root, profile.executable), join(backup, profile.executable));
        for (const QString &name : managed) {
            if (name == profile.executable || name == QLatin1String(MANIFEST))
                continue;
            const QString source = join(root, name);
            // A file that is new in this release has nothing to back up. Its absence from the
            // backup is what tells both rollbacks to remove it.
            if (!is_regular_file(source))
                continue;
            lf::make_dirs(QFileInfo(join(backup, name)).absolutePath());
            copy_file(source, join(backup, name));
        }
        // var/backups has to be left out because the backup being filled lies inside it and the
        // copy would descend into itself. var/updates holds this stage with its ZIP and payload,
        // and the lock files belong to running processes.
        const std::pair<const char *, QStringList> trees[] = {
            {"config", {}},
            {"logdata", {QStringLiteral("backups")}},
            {"var",
             {QStringLiteral("updates"), QStringLiteral("backups"), QStringLiteral("ravelk.lock"),
              QStringLiteral("update-storage.lock")}}};
        for (const auto &[tree, left_out] : trees) {
            const QString source = join(root, QLatin1String(tree));
            struct stat st {};
            // A tree that is missing, or is a link, is left out of the backup without an error.
            if (lstat_of(source, st) && S_ISDIR(st.st_mode))
                copy_tree(source, join(backup, QLatin1String(tree)), left_out);
        }

        // 6. to 8. The journal notes the backup, the managed files are
        // replaced, the settings migrated and the journal notes success.
        write_journal(stage, QStringLiteral("backed_up"), backup, version, QString());
        QStringList replaced;
        bool migrating = false;
        try {
            for (const QString &name : managed) {
                atomic_copy(join(payload, name), join(root, name));
                replaced << name;
            }
            migrating = true;
            migrate_settings(root, current_version, version);
            // Still inside the try: if success cannot be recorded, the update is rolled back like
            // any other failure.
            write_journal(stage, QStringLiteral("succeeded"), backup, version, QString());
            return backup;
        } catch (const std::exception &failure) {
            // 9. Everything back, in reverse order.
            QStringList problems;
            const QString config_backup = join(backup, QStringLiteral("config"));
            // A failure while files are still being replaced leaves the config folder alone; it is
            // put back only after that loop has ended.
            if (migrating && QFileInfo(config_backup).isDir()) {
                try {
                    const QString restore = join(stage, QStringLiteral("config-restore"));
                    const QString before = join(stage, QStringLiteral("config-before-rollback"));
                    // The copy is built in the stage first, so the live folder is touched only by
                    // the moves that follow. If the second move fails, the folder set aside goes
                    // back to its place.
                    copy_tree(config_backup, restore, {});
                    const QString live = join(root, QStringLiteral("config"));
                    const bool had_live = QFileInfo::exists(live);
                    if (had_live)
                        lf::replace(live, before);
                    try {
                        lf::replace(restore, live);
                    } catch (const std::exception &error) {
                        problems << QString::fromUtf8(error.what());
                        if (had_live)
                            lf::replace(before, live);
                    }
                } catch (const std::exception &error) {
                    problems << QString::fromUtf8(error.what());
                }
            }
            for (auto it = replaced.crbegin(); it != replaced.crend(); ++it) {
                try {
                    // The installed manifest is in the backup's var/ tree.
                    const QString original = join(backup, *it);
                    // The same rule as in recovery, but limited to the names noted as replaced:
                    // put back what the backup holds, remove what it lacks.
                    if (is_regular_file(original))
                        atomic_copy(original, join(root, *it));
                    else
                        lf::remove_file(join(root, *it));
                } catch (const std::exception &error) {
                    problems << QString::fromUtf8(error.what());
                }
            }
            const QString text = QString::fromUtf8(failure.what());
            try {
                write_journal(stage, problems.isEmpty() ? QStringLiteral("rolled_back") : QStringLiteral("rollback_failed"),
                              backup, version,
                              problems.isEmpty() ? text : text + QStringLiteral("; ") + problems.join(QStringLiteral("; ")));
            } catch (const std::exception &error) {
                // A journal that cannot be written counts as a problem too, so the message reports
                // a failed restore. If it still says backed_up, the next recovery takes this stage
                // up again.
                problems << QString::fromUtf8(error.what());
            }
            QString message = QStringLiteral("更新に失敗しました。バックアップ: ") + backup + QStringLiteral(" / ") + text;
            message += problems.isEmpty() ? QStringLiteral(" / 旧版へ復元済み")
                                          : QStringLiteral(" / 復元失敗: ") + problems.join(QStringLiteral("; "));
            throw Error(message);
        }
    });
}

Restarted restart_application(const QString &root)
{
    return diagnostics::trace("update", QStringLiteral("ravelk.helper.restart_application"), [&]() -> Restarted {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        Restarted process;
        process.token = new_token();
        // The token travels in the environment, and confirm_restart accepts a receipt only if it
        // carries the same one.
        environment.insert(QStringLiteral("RAVELK_RESTART_TOKEN"), process.token);
        const QString program = resolved(join(root, release_profile().executable));
        process.pid = start_process(program, {}, resolved(root), environment);
        return process;
    });
}

// Returns the receipt once its token matches, and throws when the process ends first or the time
// runs out. A receipt left by an earlier start carries another token and is ignored, so it need
// not be deleted beforehand. With a timeout of 0 it throws without reading at all.
Json confirm_restart(const QString &root, const Restarted &process, double timeout_s)
{
    const QString receipt = join(root, QStringLiteral("var/restart-ready.json"));
    // The steady clock keeps the wait at its length when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        // A receipt that is missing or only half written throws here and is read again in the next
        // round.
        try {
            const QByteArray bytes = lf::read_all(receipt);
            const Json content = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
            if (content.is_object() && content.value("token", Json()) == process.token.toStdString())
                return content;
        } catch (const std::exception &) {
        }
        // Asked after the receipt, so a matching receipt found in this round counts even if the
        // process has already ended.
        if (child_exited(process.pid))
            throw Error(QStringLiteral("再起動したプロセスが画面表示前に終了しました。"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw Error(QStringLiteral("再起動の画面表示を確認できませんでした。起動済みか確認してください。"));
}

// Expects the stage folder, the installation root and the launching program's process id, in this
// order. Returns the result of run_helper, or 1 when an exception comes out of the steps before or
// within it.
int helper_main(const QStringList &arguments)
{
    QCoreApplication::setApplicationName(QStringLiteral("ravelk-updater"));
    // Stays empty until the stage has passed its check, so no error file is written into a folder
    // that merely stood in the arguments.
    QString stage_for_errors;
    try {
        if (arguments.size() != 3)
            throw Error(QStringLiteral("Invalid updater stage"));
        // 1. and 2. The stage must be a folder under this installation's
        // var/updates.
        const QString stage = resolved(arguments[0]);
        const QString root = resolved(arguments[1]);
        if (QFileInfo(stage).absolutePath() != join(root, QStringLiteral("var/updates")) || !QFileInfo(stage).isDir())
            throw Error(QStringLiteral("Invalid updater stage"));
        stage_for_errors = stage;
        // 3. and 4. The storage lease is held while the update runs.
        const StorageLease lease(root, 60);
        // The lease is a local object, so it is held through the update, the restart and the
        // message, until run_helper has returned.
        return run_helper(stage, root, arguments[2]);
    } catch (const std::exception &error) {
        // 5. A helper that could not run records and shows why.
        const QString text = QString::fromUtf8(error.what());
        diagnostics::event("update", QStringLiteral("Update helper could not run"), error);
        if (!stage_for_errors.isEmpty()) {
            // The stage itself may be what cannot be written, so a failure here is dropped and the
            // message is still shown.
            try {
                write_text(join(stage_for_errors, QStringLiteral("helper-error.txt")), text);
            } catch (const std::exception &) {
            }
        }
        show_message(text);
        return 1;
    }
}

} // namespace ravelk::updater
