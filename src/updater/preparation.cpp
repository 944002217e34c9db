/*
 * Gives a chosen release ZIP a stage folder of its own and then hands that stage to a separate
 * process. prepare_update copies the ZIP in first and inspects the copy, so the bytes that were
 * checked are the ones kept in the stage. launch_updater needs the stage that prepare_update
 * returned: it adds a copy of the running executable and starts it there, so the installed file
 * can be replaced while the helper runs.
 */
#include "updater/preparation.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/paths.h"
#include "logbook/log_files.h"
#include "updater/file_checks.h"
#include "updater/process.h"
#include "updater/release_zip.h"
#include "updater/restart.h"
#include "updater/storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravelk::updater {
namespace {

namespace lf = log_files;

// Copies a file with its mode and times; the target must not exist.
void copy_with_times(const QString &source, const QString &target)
{
    if (!QFile::copy(source, target))
        throw IoError(QStringLiteral("Cannot copy ") + source + QStringLiteral(" to ") + target, target);
    struct stat st {};
    if (::stat(QFile::encodeName(source).constData(), &st) != 0)
        lf::raise_errno(source);
    // QFile::copy carries the permissions over but gives the target new times, so access and
    // modification times are set afterwards from the source.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0) != 0)
        lf::raise_errno(target);
}

} // namespace

QString prepare_update(const QString &zip_path, const QString &root_in, const QString &current_version)
{
    return diagnostics::trace("update", QStringLiteral("ravelk.preparation.prepare_update"), [&]() -> QString {
        const StorageLease lease(root_in, 60);
        const QString root = lf::resolved_path(QFileInfo(root_in).absoluteFilePath());
        const QString var = join(root, QStringLiteral("var"));
        const QString updates = join(var, QStringLiteral("updates"));
        // Checked before make_dirs creates anything, because a link at one of these places would
        // send the work files outside the installation.
        for (const QString &path : {var, updates, join(var, QStringLiteral("backups"))})
            if (lf::is_link(path))
                throw ValueError(QStringLiteral("更新作業フォルダーにリンクは使用できません"));
        lf::make_dirs(updates);
        const QString stage = join(updates, QUuid::createUuid().toString(QUuid::Id128));
        // Plain mkdir fails when the folder already exists, so a stage is never shared with an
        // earlier one.
        if (::mkdir(QFile::encodeName(stage).constData(), 0755) != 0)
            lf::raise_errno(stage);
        try {
            const QString copy = join(stage, QStringLiteral("release.zip"));
            copy_with_times(zip_path, copy);
            const Json inspected = inspect_zip(copy, current_version, root);
            const Json request = {{"root", root.toStdString()},
                                  {"current_version", current_version.toStdString()},
                                  {"version", inspected["version"]},
                                  {"owner", owner_marker()}};
            lf::atomic_write(join(stage, QStringLiteral("request.json")), one_line_json(request).toUtf8());
        } catch (...) {
            QDir(stage).removeRecursively();
            throw;
        }
        return stage;
    });
}

void launch_updater(const QString &stage, const QString &root)
{
    if (!paths::is_packaged_release())
        throw Error(QStringLiteral("Windows EXE版から更新してください"));
    // /proc/self/exe leads to the file this process was started from, whatever the working folder
    // or the command line says.
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString helper = join(stage, release_profile().helper);
    // QFile::copy refuses an existing target, so a helper left by an earlier launch from this
    // stage has to go first.
    QFile::remove(helper);
    copy_with_times(running, helper);
    start_process(helper,
                  {QStringLiteral("--apply-update"), stage, root, QString::number(qint64(::getpid()))}, stage,
                  QProcessEnvironment::systemEnvironment());
}

} // namespace ravelk::updater
