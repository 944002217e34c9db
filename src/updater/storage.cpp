/*
 * Keeps var/updates and var/backups small by packing recent generations into ZIP archives and
 * deleting older ones. maintain_storage checks the root, takes a StorageLease and runs retain on
 * both folders; retain groups the items into generations, and archive_generation packs a folder,
 * reads the archive back and then deletes the folder. An archive takes on the time of its
 * generation, because later runs sort by it. The owner and helper tests hold back a stage that is
 * still in use. Two separate functions tidy up files left by older releases.
 */
#include "updater/storage.h"

#include "core/diagnostics.h"
#include "logbook/backup.h"
#include "logbook/log_files.h"
#include "logbook/log_retention.h"
#include "updater/file_checks.h"
#include "updater/release_zip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace ravelk::updater {
namespace {

namespace lf = log_files;

// Guards archive_written_hook. archive_generation copies the hook under this mutex and calls the
// copy after releasing it, so a hook may itself call set_archive_written_hook without a deadlock.
std::mutex hook_mutex;
std::function<void(const QString &)> archive_written_hook;

// Whole nanoseconds since the epoch: 5 s and 20 ns give 5000000020. archive_generation splits such
// a value again when it stamps an archive.
qint64 mtime_ns(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A parse failure becomes a ValueError that names the file; errors raised while reading pass
// through unchanged.
Json read_json_file(const QString &path)
{
    const QByteArray bytes = lf::read_all(path);
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception &error) {
        throw ValueError(QString::fromUtf8(error.what()) + QStringLiteral(": ") + path);
    }
}

void remove_tree(const QString &path)
{
    // The error_code overload lets a failure leave as an IoError with the path. remove_all does
    // not count a missing path as an error, and it removes a symbolic link itself, not what the
    // link points to.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(native(path).toStdString()), error);
    if (error)
        throw IoError(QString::fromStdString(error.message()) + QStringLiteral(": ") + path, path);
}

// ---- Generations -------------------------------------------------------------

enum class Kind { Update, Backup };

QString kind_name(Kind kind)
{
    return kind == Kind::Update ? QStringLiteral("update") : QStringLiteral("backup");
}

const QRegularExpression &stage_form()
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form;
}

const QRegularExpression &backup_form()
{
    // Two shapes: date, time and eight hex digits, as in 20240131_120000_0a1b2c3d, or the
    // legacy_manifest_ folders that retire_legacy_manifest creates.
    static const QRegularExpression form(
        QStringLiteral("^(?:[0-9]{8}_[0-9]{6}_[0-9a-f]{8}|legacy_manifest_[0-9a-f]{32})$"));
    return form;
}

bool any_id(const QString &id)
{
    return stage_form().match(id).hasMatch() || backup_form().match(id).hasMatch();
}

// The generation id of an owned item name, or none.
std::optional<QString> owned_id(Kind kind, const QString &name, bool folder)
{
    if (folder) {
        // A folder has to match the form of its own kind, and its name is the id.
        const auto &form = kind == Kind::Update ? stage_form() : backup_form();
        if (form.match(name).hasMatch())
            return name;
        return std::nullopt;
    }
    const QString head = kind_name(kind) + QChar(u'_');
    if (!name.startsWith(head) || !name.endsWith(QStringLiteral(".zip")))
        return std::nullopt;
    // Cuts off the head and the four characters of ".zip". With the seven characters of "update_"
    // and a 32-digit id the name has 43 characters, which leaves mid(7, 32).
    const QString id = name.mid(head.size(), name.size() - head.size() - 4);
    // Archives may carry an id of either form, whatever their kind, which is looser than the rule
    // for folders.
    if (!any_id(id))
        return std::nullopt;
    return id;
}

// What list_members saw of one item. archive_generation compares size, mtime and target with the
// disk again later, to notice a change made while it was packing.
struct Member {
    QString name; // relative, "/"-separated
    QString path;
    qint64 size = 0;
    qint64 mtime = 0;
    // A symbolic link copied into a backup: archived as a link entry whose
    // content is the link's target (the usual ZIP form of a link).
    bool link = false;
    QByteArray target;
};

QByteArray link_target(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(native(path).constData(), buffer, sizeof buffer);
    if (n < 0)
        lf::raise_errno(path);
    // readlink writes no terminating zero, so the length has to come from its result.
    return QByteArray(buffer, int(n));
}

// Every regular file of a generation folder, sorted, without the parts the
// archive leaves out. Links and other items are errors.
std::vector<Member> list_members(Kind kind, const QString &folder)
{
    std::vector<Member> members;
    // A std::function, because the lambda calls itself for subfolders. relative grows along the
    // way, so a file b in folder a is named a/b.
    const std::function<void(const QString &, const QString &)> walk = [&](const QString &dir,
                                                                          const QString &relative) {
        QDir listing(dir);
        const QStringList names =
            listing.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            const QString path = join(dir, name);
            const QString rel = relative.isEmpty() ? name : relative + QChar(u'/') + name;
            struct stat st {};
            if (!lstat_of(path, st))
                continue;
            // Tested before the folder case, and on lstat data, so a link to a folder is recorded
            // as a link and its target is not walked.
            if (S_ISLNK(st.st_mode)) {
                // The helper copies the user's links into a backup as links;
                // an update stage never holds one.
                if (kind != Kind::Backup)
                    throw IoError(QStringLiteral("Linked updater data: ") + path, path);
                Member member{rel, path, 0, mtime_ns(st), true, link_target(path)};
                // For a link the size is the length of the target text, since that text becomes
                // the content of its entry.
                member.size = member.target.size();
                members.push_back(member);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // Compared with the whole relative name, so only the payload folder at the top of
                // the stage is left out; a deeper folder called payload is still walked.
                if (kind == Kind::Update && rel == QStringLiteral("payload"))
                    continue;
                // These folders hold the stores of backups and updates themselves. Walking them
                // would pack earlier generations into the new archive.
                if (kind == Kind::Backup &&
                    (rel == QStringLiteral("logdata/backups") || rel == QStringLiteral("logdata/updates") ||
                     rel == QStringLiteral("var/backups") || rel == QStringLiteral("var/updates")))
                    continue;
                walk(path, rel);
                continue;
            }
            // Sockets, pipes and devices have no content that could be archived, so they stop the
            // run.
            if (!S_ISREG(st.st_mode))
                throw IoError(QStringLiteral("Unexpected updater item: ") + path, path);
            if (kind == Kind::Update && rel == release_profile().helper)
                continue;
            members.push_back({rel, path, qint64(st.st_size), mtime_ns(st), false, {}});
        }
    };
    walk(folder, QString());
    // The walk is sorted only folder by folder. Sorting by full relative name gives one order for
    // the whole generation. The result may be empty, for example for a stage that holds just its
    // payload.
    std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.name < b.name; });
    return members;
}

quint32 file_crc32(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const QByteArray block = file.read(1048576);
        // An empty block means either the end or a read error, and file.error() tells them apart.
        // Without that test a half-read file would yield a believable checksum.
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef *>(block.constData()), uInt(block.size()));
    }
    return quint32(crc);
}

// One archive entry as the ZIP directory states it, gathered while its data is read through.
struct ArchiveEntry {
    QString name;
    qint64 size = 0;
    quint32 crc = 0;
};

// Reads every entry of an archive to its end so that its CRC-32 is tested.
// Any failure, or an archive that cannot be opened, throws with message.
std::vector<ArchiveEntry> tested_entries(const QString &path, const QString &message)
{
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the directory with the local headers on opening, so some
    // damage shows up before any entry is read.
    zip_t *za = zip_open(native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za)
        throw IoError(message + QStringLiteral(": ") + path, path);
    std::vector<ArchiveEntry> entries;
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_STRICT, &st) != 0 || !st.name) {
            ok = false;
            break;
        }
        zip_file_t *file = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!file) {
            ok = false;
            break;
        }
        for (;;) {
            // The data itself is dropped. libzip checks the CRC when the end of an entry is
            // reached, so the loop has to run until 0; a negative result is a read or CRC error.
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
        }
        zip_fclose(file);
        entries.push_back({QString::fromUtf8(st.name), qint64(st.size), st.crc});
    }
    // Released before the result is judged, so the handle is closed on success and on failure
    // alike. Nothing was changed, so there is nothing to write back.
    zip_discard(za);
    // An archive without entries passes here and gives an empty list; callers that need content
    // have to test for that, as retain does.
    if (!ok || count < 0)
        throw IoError(message + QStringLiteral(": ") + path, path);
    return entries;
}

QString random_temp_part()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    QString text;
    auto *rng = QRandomGenerator::system();
    // sizeof counts the terminating zero, so 38 - 1 = 37 and the index runs from 0 to 36, across
    // letters, digits and the underscore.
    for (int i = 0; i < 8; ++i)
        text += QLatin1Char(alphabet[rng->bounded(int(sizeof alphabet) - 1)]);
    return text;
}

const QRegularExpression &temp_form()
{
    // Has to match the names archive_generation builds with random_temp_part: maintain_storage
    // deletes leftovers by this pattern and would miss them after a change on one side only.
    static const QRegularExpression form(QStringLiteral("^\\.update-storage-[a-z0-9_]{8}\\.tmp$"));
    return form;
}

// Appends a link entry to a written archive: the target as content, the
// Unix link type in the external attributes.
void add_link_entry(const QString &zip_path, const Member &member)
{
    int code = 0;
    zip_t *za = zip_open(native(zip_path).constData(), 0, &code);
    if (!za)
        throw IoError(QStringLiteral("Cannot reopen updater archive: ") + zip_path, zip_path);
    // The error text belongs to the archive handle, so it is copied before zip_discard frees that
    // handle. Each path through fail ends in a throw.
    const auto fail = [&] {
        const QString text = QString::fromLocal8Bit(zip_strerror(za)) + QStringLiteral(": ") + member.path;
        zip_discard(za);
        throw IoError(text, member.path);
    };
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // member has to stay alive and unchanged until then.
    zip_source_t *src = zip_source_buffer(za, member.target.constData(), zip_uint64_t(member.target.size()), 0);
    if (!src)
        fail();
    const zip_int64_t index = zip_file_add(za, member.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes over the source only when it succeeds; after a failure it must be freed
    // here.
    if (index < 0) {
        zip_source_free(src);
        fail();
    }
    // On Unix the upper 16 bits of the external attributes hold the file mode: 0120000 marks a
    // symbolic link and 0777 its permissions. Without them an unpacker would create a plain file
    // containing the target path.
    if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777u) << 16) != 0)
        fail();
    // The entry is written only now. When zip_close fails the handle stays valid, so fail can
    // still read the error and discard it.
    if (zip_close(za) != 0)
        fail();
}

// Replaces a generation folder with one ZIP beside it: updates/ID becomes updates/update_ID.zip.
// The folder is deleted only once the archive is in place and checked, so a stop at any point
// leaves the folder, the archive or both.
void archive_generation(Kind kind, const QString &var, const QString &folder, qint64 generation_time)
{
    const QString folder_name = QFileInfo(folder).fileName();
    const QString archive_name = kind_name(kind) + QChar(u'_') + folder_name + QStringLiteral(".zip");
    const QString target = join(QFileInfo(folder).absolutePath(), archive_name);
    const std::vector<Member> members = list_members(kind, folder);

    // An earlier run put the archive in place but stopped before the folder
    // was gone: prove the archive holds what is left, then finish.
    if (QFileInfo::exists(target) || is_link(target)) {
        const auto entries = tested_entries(target, QStringLiteral("Existing retention archive is corrupt"));
        // The check runs one way only. An interrupted removal may already have taken files from
        // the folder, so extra entries in the archive are accepted, but each remaining member must
        // be found there. The map points into entries, which must outlive it.
        std::map<QString, const ArchiveEntry *> by_name;
        for (const ArchiveEntry &entry : entries)
            by_name[entry.name] = &entry;
        for (const Member &member : members) {
            const auto found = by_name.find(member.name);
            if (found == by_name.end())
                throw IoError(QStringLiteral("Retention archive lacks member: ") + member.name, target);
            // For a link the checksum is taken over the target text, the same bytes add_link_entry
            // stores. Reading the path as a file would follow the link.
            const quint32 crc = member.link ? quint32(::crc32(0L, reinterpret_cast<const Bytef *>(member.target.constData()),
                                                              uInt(member.target.size())))
                                            : file_crc32(member.path);
            if (found->second->size != member.size || found->second->crc != crc)
                throw IoError(QStringLiteral("Retention archive conflict: ") + member.name, target);
        }
        remove_tree(folder);
        return;
    }
    if (members.empty())
        throw IoError(QStringLiteral("Empty updater generation: ") + folder, folder);

    // A temporary archive of our own in var/.
    QString temp;
    // O_EXCL makes sure the name is new. A name already taken leads to another try, and the 102nd
    // collision in a row is raised as an error; other errors are raised at once.
    for (int attempt = 0; temp.isEmpty(); ++attempt) {
        const QString candidate = join(var, QStringLiteral(".update-storage-") + random_temp_part() + QStringLiteral(".tmp"));
        const int fd = ::open(native(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            temp = candidate;
        } else if (errno != EEXIST || attempt > 100) {
            lf::raise_errno(candidate);
        }
    }
    try {
        std::vector<ZipMember> entries;
        // Records the order in which entries are written: regular files first, links appended
        // after them. Members a, b (a link) and c end up as a, c, b, and the check below compares
        // by position.
        std::vector<const Member *> order;
        for (const Member &member : members)
            if (!member.link) {
                entries.push_back({member.name, member.path, member.name.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)});
                order.push_back(&member);
            }
        write_zip(temp, entries);
        for (const Member &member : members)
            if (member.link) {
                add_link_entry(temp, member);
                order.push_back(&member);
            }

        // Read back from disk before anything is deleted. Names and sizes are compared with the
        // members, while the reading itself tests each CRC.
        const auto written = tested_entries(temp, QStringLiteral("Updater archive CRC failure"));
        bool same = written.size() == order.size();
        for (size_t i = 0; same && i < order.size(); ++i)
            same = written[i].name == order[i]->name && written[i].size == order[i]->size;
        if (!same)
            throw IoError(QStringLiteral("Updater archive member mismatch: ") + temp, temp);

        {
            // Called between writing the archive and checking the sources again, so a change the
            // hook makes to a listed file is caught by the next loop.
            std::function<void(const QString &)> hook;
            {
                std::lock_guard guard(hook_mutex);
                hook = archive_written_hook;
            }
            if (hook)
                hook(folder);
        }
        // Compares each member with what was listed at the start. A file edited meanwhile may be
        // in the archive in a mixed state, so StorageBusy ends the attempt and the folder stays.
        for (const Member &member : members) {
            struct stat st {};
            const bool same_kind = lstat_of(member.path, st) && (member.link ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode));
            const bool unchanged = same_kind && mtime_ns(st) == member.mtime &&
                                   (member.link ? link_target(member.path) == member.target : qint64(st.st_size) == member.size);
            if (!unchanged)
                throw StorageBusy(QStringLiteral("Updater data changed during archiving"), member.path);
        }

        // The contents must be on disk before the rename and the removal of the folder; otherwise
        // a power cut could leave neither in full.
        lf::fsync_file(temp);
        struct timespec times[2];
        // Gives the archive the time of its generation, for example 5000000020 as 5 s and 20 ns.
        // With the time of packing, an old generation would look like the newest one on the next
        // run.
        times[0].tv_sec = time_t(generation_time / 1000000000);
        times[0].tv_nsec = long(generation_time % 1000000000);
        times[1] = times[0];
        if (::utimensat(AT_FDCWD, native(temp).constData(), times, 0) != 0)
            lf::raise_errno(temp);
        lf::replace(temp, target);
        // Tells the handler below that the temporary name no longer exists.
        temp.clear();
    } catch (...) {
        if (!temp.isEmpty())
            QFile::remove(temp);
        throw;
    }
    // If this fails, folder and archive both remain. The next run that keeps this generation then
    // takes the branch for an existing archive and finishes the removal.
    remove_tree(folder);
    diagnostics::event("update", QStringLiteral("Archived updater generation ") + folder_name + QStringLiteral(" -> ") +
                                     archive_name);
}

struct Item {
    QString name;
    QString path;
    bool folder = false;
    qint64 time = 0;
};

// A folder and an archive with the same id form one generation, as after an interrupted removal.
// They count once against the limit, and the newer of their times applies.
struct Generation {
    QString id;
    std::vector<Item> items; // in listing order
    qint64 time = 0;
};

// Keeps the newest limit generations of one kind and removes the rest. A missing folder is no
// error and gives zero for both counts.
Json retain(Kind kind, const QString &var, const QString &folder, int limit)
{
    Json counts = {{"kept", 0}, {"removed", 0}};
    struct stat top {};
    if (!lstat_of(folder, top))
        return counts;
    if (S_ISLNK(top.st_mode))
        throw IoError(QStringLiteral("Linked updater storage: ") + folder, folder);

    // 1. Only owned folders and archives, nothing linked.
    const QString unexpected = QStringLiteral("Unexpected or linked item in ") + folder + QStringLiteral("; retained for inspection");
    std::map<QString, Generation> generations;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<Item> items;
    for (const QString &name : names) {
        const QString path = join(folder, name);
        struct stat st {};
        if (!lstat_of(path, st))
            continue;
        const bool is_folder = S_ISDIR(st.st_mode);
        if (!is_folder && !S_ISREG(st.st_mode))
            throw IoError(unexpected, folder);
        // A single unknown name stops the whole pass, and since this loop only looks, nothing has
        // been deleted by then.
        if (!owned_id(kind, name, is_folder))
            throw IoError(unexpected, folder);
        items.push_back({name, path, is_folder, mtime_ns(st)});
    }

    // 2. A stage still in use holds everything up; every folder must be
    // walkable.
    for (Item &item : items) {
        if (!item.folder)
            continue;
        if (kind == Kind::Update && (owner_protects(item.path) || helper_protects(item.path)))
            throw StorageBusy(QStringLiteral("Prepared/running update is protected"), item.path);
        // Called for its exceptions only. A link or odd item in any folder is reported here,
        // before the first deletion.
        list_members(kind, item.path);
        struct stat st {};
        // The time of request.json replaces that of the folder, which moves whenever an entry is
        // added to the folder or removed from it.
        if (lstat_of(join(item.path, QStringLiteral("request.json")), st) && S_ISREG(st.st_mode))
            item.time = mtime_ns(st);
    }

    // An empty generation folder (a failed update can leave one) holds
    // nothing to keep: it goes, and counts as removed.
    int removed = 0;
    for (auto it = items.begin(); it != items.end();) {
        if (it->folder && list_members(kind, it->path).empty()) {
            const QString id = *owned_id(kind, it->name, true);
            // An empty folder whose archive exists is what an interrupted removal leaves. It is
            // passed over here and handled together with its archive in the steps below.
            const bool archived = std::any_of(items.begin(), items.end(), [&](const Item &other) {
                return !other.folder && owned_id(kind, other.name, false) == id;
            });
            if (!archived) {
                remove_tree(it->path);
                diagnostics::event("update", QStringLiteral("Removed empty updater generation ") + it->path);
                ++removed;
                // erase returns the position after the removed item, so the loop continues without
                // the increment at its end.
                it = items.erase(it);
                continue;
            }
        }
        ++it;
    }

    // 3. Generations, newest first.
    for (const Item &item : items) {
        // The optional can be read without a test, because the first loop threw for each name that
        // has no id.
        const QString id = *owned_id(kind, item.name, item.folder);
        Generation &generation = generations[id];
        generation.id = id;
        generation.items.push_back(item);
        generation.time = std::max(generation.time, item.time);
    }
    std::vector<Generation> ordered;
    for (auto &[id, generation] : generations)
        ordered.push_back(generation);
    // With equal times the larger name comes first. Names within a folder are unique, so the order
    // is the same on every run.
    std::sort(ordered.begin(), ordered.end(), [](const Generation &a, const Generation &b) {
        if (a.time != b.time)
            return a.time > b.time;
        return a.items.front().name > b.items.front().name;
    });

    // 4. The kept ones archived or verified, before anything goes.
    int kept = 0;
    for (const Generation &generation : ordered) {
        if (kept >= limit)
            break;
        ++kept;
        const auto folder_item = std::find_if(generation.items.begin(), generation.items.end(),
                                              [](const Item &item) { return item.folder; });
        if (folder_item != generation.items.end()) {
            // An exception from here or from the check of a kept archive leaves retain before step
            // 5, so older generations stay until the newer ones are proven readable.
            archive_generation(kind, var, folder_item->path, generation.time);
            continue;
        }
        // Without a folder the generation consists of its archive alone, since kind and id allow
        // just one archive name.
        const QString &archive = generation.items.front().path;
        const auto entries = tested_entries(archive, QStringLiteral("Retained archive is invalid"));
        if (entries.empty())
            throw IoError(QStringLiteral("Retained archive is invalid: ") + archive, archive);
    }

    // 5. Then the older ones.
    for (size_t i = size_t(kept); i < ordered.size(); ++i) {
        for (const Item &item : ordered[i].items) {
            if (item.folder)
                remove_tree(item.path);
            else
                lf::remove_file(item.path);
            diagnostics::event("update", QStringLiteral("Removed old updater storage ") + item.path);
            // Counts items, not generations: a folder and its archive add two.
            ++removed;
        }
    }
    counts["kept"] = kept;
    counts["removed"] = removed;
    return counts;
}

} // namespace

// ---- Lease ---------------------------------------------------------------------

StorageLease::StorageLease(const QString &root, double timeout_s)
{
    const QString var = join(root, QStringLiteral("var"));
    const QString path = join(var, QStringLiteral("update-storage.lock"));
    if (is_link(var) || is_link(path))
        throw IoError(QStringLiteral("Linked storage lock"), path);
    lf::make_dirs(var);
    // O_NOFOLLOW refuses a link put at this path after the test above, and O_CLOEXEC keeps
    // programs started later from inheriting the descriptor and with it the lock.
    fd_ = ::open(native(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0)
        lf::raise_errno(path);
    struct stat st {};
    // A new lock file gets one byte. This happens before the lock is held, so two processes
    // starting together may each append one; nothing here reads the content.
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) {
        if (::write(fd_, "0", 1) != 1 || ::fsync(fd_) != 0) {
            // close may overwrite errno, so the cause is kept for raise_errno. The descriptor is
            // closed by hand because a constructor that throws gets no destructor call.
            const int saved = errno;
            ::close(fd_);
            errno = saved;
            lf::raise_errno(path);
        }
    }
    // The steady clock is not affected by changes to the system time. A timeout of 0 means one
    // attempt; with 0.25 s there are about four, at 0, 0.1, 0.2 and 0.3 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        const int error = errno;
        // A lock held elsewhere or an interrupted call is retried until the deadline; any other
        // error ends the wait at once.
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            if (error != EWOULDBLOCK && error != EINTR) {
                errno = error;
                lf::raise_errno(path);
            }
            throw StorageBusy(QStringLiteral("Updater/storage cleanup is running"), path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The lock file itself stays in place. If it were deleted, one process could lock the old file
// while another locked a new one under the same name.
StorageLease::~StorageLease()
{
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// ---- Owner marker and protection tests -----------------------------------------

std::optional<QString> process_start_time(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The command name may itself contain spaces and parentheses, so the last closing parenthesis
    // marks its end.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Fields from the third on follow the command name in parentheses.
    const QList<QByteArray> fields = line.mid(close + 2).trimmed().split(' ');
    // Index 0 here is the third field of the line, so index 19 is the 22nd, the start time in
    // clock ticks since boot.
    if (fields.size() < 20 || fields[19].isEmpty())
        return std::nullopt;
    return QString::fromLatin1(fields[19]);
}

Json owner_marker()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    bool ok = false;
    qint64 pid = 0;
    if (file.open(QIODevice::ReadOnly))
        pid = file.readAll().split(' ').value(0).toLongLong(&ok);
    const auto start = ok ? process_start_time(pid) : std::nullopt;
    if (!start)
        throw IoError(QStringLiteral("Cannot identify update preparation process"));
    // The pair identifies a process better than the pid alone: a later process that is given the
    // same pid has another start time. owner_protects reads these two keys back.
    return Json{{"pid", pid}, {"start", start->toStdString()}};
}

bool owner_protects(const QString &stage)
{
    Json request;
    try {
        // A missing, unreadable or malformed request names no owner, so the stage counts as not
        // protected by this test.
        request = Json::parse(lf::read_all(join(stage, QStringLiteral("request.json"))).toStdString());
    } catch (const std::exception &) {
        return false;
    }
    if (!request.is_object() || !request.contains("owner") || !request["owner"].is_object())
        return false;
    const Json &owner = request["owner"];
    if (!owner.value("start", Json()).is_string() || !owner.value("pid", Json()).is_number_integer())
        return false;
    const QString start = QString::fromStdString(owner["start"].get<std::string>());
    if (start.isEmpty())
        return false;
    // When the process has ended the result is empty, and an empty optional does not equal a
    // string, so the answer is false.
    return process_start_time(owner["pid"].get<qint64>()) == start;
}

bool helper_protects(const QString &stage)
{
    const QString helper = join(stage, release_profile().helper);
    if (!is_regular_file(helper))
        return false;
    // The exe link in /proc holds a resolved path, so the helper's path is resolved too; otherwise
    // a link in a parent folder would hide a match.
    const QString wanted = lf::resolved_path(helper);
    QDir proc(QStringLiteral("/proc"));
    // Without a process list it cannot be known whether the helper runs. That is reported as busy,
    // not as unprotected.
    if (!proc.exists())
        throw StorageBusy(QStringLiteral("Cannot inspect running update helpers"));
    const QStringList pids = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (pids.isEmpty())
        throw StorageBusy(QStringLiteral("Cannot inspect running update helpers"));
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        // Linux cuts the name in comm to 15 characters, so the helper's name is cut likewise. This
        // is only a first filter; the image path decides.
        if (QString::fromUtf8(comm.readAll()).trimmed() != release_profile().helper.left(15))
            continue;
        char image[32768];
        const ssize_t n = ::readlink(native(QStringLiteral("/proc/%1/exe").arg(pid)).constData(), image, sizeof image - 1);
        if (n < 0) {
            // The process ended between the two reads. Other errors, such as a denied one, leave
            // open whose image it is, so they count as busy.
            if (errno == ENOENT || errno == ESRCH)
                continue;
            throw StorageBusy(QStringLiteral("Cannot inspect update helper image"));
        }
        if (QFile::decodeName(QByteArray(image, int(n))) == wanted)
            return true;
    }
    return false;
}

// An empty function switches the hook off.
void set_archive_written_hook(std::function<void(const QString &)> hook)
{
    std::lock_guard guard(hook_mutex);
    archive_written_hook = std::move(hook);
}

// ---- Retention -------------------------------------------------------------------

Json maintain_storage(const QString &root)
{
    const QString var = join(root, QStringLiteral("var"));
    const QString updates = join(var, QStringLiteral("updates"));
    const QString backups = join(var, QStringLiteral("backups"));
    for (const QString &path : {var, updates, backups})
        if (is_link(path))
            throw IoError(QStringLiteral("Linked updater storage: ") + path, path);

    // Both the product name and the program file are required before anything under root is
    // deleted, so a wrong root is refused.
    const Json manifest = read_json_file(join(root, QString::fromLatin1(MANIFEST)));
    if (!manifest.is_object() || manifest.value("product", Json()) != "RAVELK" ||
        !is_regular_file(join(root, release_profile().executable)))
        throw IoError(QStringLiteral("Not an installed RAVELK folder"), root);

    Json result;
    {
        // Timeout 0: when another process holds the lease, this run gives up with StorageBusy
        // instead of waiting.
        const StorageLease lease(root, 0);
        const QStringList names = QDir(var).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            const QString path = join(var, name);
            // Done under the lease, because without it the file might belong to a run that is
            // still writing its archive.
            if (temp_form().match(name).hasMatch() && is_regular_file(path)) {
                lf::remove_file(path);
                diagnostics::event("update", QStringLiteral("Removed abandoned retention temporary ") + name);
            }
        }
        // One update generation and two backup generations are kept. An exception from the first
        // call leaves the backups untouched.
        result["updates"] = retain(Kind::Update, var, updates, 1);
        result["backups"] = retain(Kind::Backup, var, backups, 2);
    }
    // Runs after the block has released the lease, so pruning the log backups does not hold up
    // other lease users.
    prune_log_backups(join(root, QStringLiteral("logdata")));
    diagnostics::event("update", QStringLiteral("Updater storage retention completed ") +
                                     QString::fromStdString(result.dump()));
    return result;
}

// ---- Tidying of older releases ---------------------------------------------------

void retire_legacy_manifest(const QString &root, const QString &current_version)
{
    const QString old = join(root, QStringLiteral("ravelk-release.json"));
    struct stat st {};
    if (!lstat_of(old, st))
        return;
    const QString var = join(root, QStringLiteral("var"));
    const QString backups = join(var, QStringLiteral("backups"));
    const QString installed = join(root, QString::fromLatin1(MANIFEST));
    for (const QString &path : {old, var, backups, installed})
        if (is_link(path))
            throw IoError(QStringLiteral("旧版情報の移動先にリンクは使用できません"), path);

    const Json old_manifest = read_json_file(old);
    const Json manifest = read_json_file(installed);
    const char UNVERIFIED[] = "旧版JSONと現在のEXEを確認できません。旧JSONを保持しました";
    // Every refusal is raised before the first change to the disk, so the old manifest stays where
    // it is.
    const auto refuse = [&] { throw ValueError(QString::fromUtf8(UNVERIFIED)); };
    if (!old_manifest.is_object() || !manifest.is_object() || old_manifest.value("product", Json()) != "RAVELK" ||
        manifest.value("product", Json()) != "RAVELK" ||
        manifest.value("version", Json()) != current_version.toStdString())
        refuse();
    // The old version must be strictly lower. The fraction is padded to six digits, so 1.25 counts
    // as 250000 and is lower than 1.5 with 500000.
    if (!(version_key(old_manifest.value("version", Json())) < version_key(current_version)))
        refuse();
    const Json files = manifest.value("files", Json());
    const std::string exe = release_profile().executable.toStdString();
    if (!files.is_object() || !files.value(exe, Json()).is_string())
        refuse();
    // The installed program must have the hash its own manifest states; only then is the old
    // manifest taken as superseded.
    if (sha256(join(root, release_profile().executable)) != QString::fromStdString(files[exe].get<std::string>()))
        refuse();

    // The name follows the second shape of backup_form, so retain treats the folder as an ordinary
    // backup generation and later archives or removes it.
    const QString folder = join(backups, QStringLiteral("legacy_manifest_") + lf::random_hex(32));
    lf::make_dirs(backups);
    // mkdir fails on an existing name, so the moved manifest cannot land in a folder that was
    // already there.
    if (::mkdir(native(folder).constData(), 0755) != 0)
        lf::raise_errno(folder);
    lf::replace(old, join(folder, QStringLiteral("ravelk-release.json")));
}

void retire_compatibility_terms(const QString &root)
{
    const QString top = join(root, QStringLiteral("DISTRIBUTION_TERMS.txt"));
    const QString docs = join(root, QStringLiteral("docs/DISTRIBUTION_TERMS.txt"));
    if (!is_regular_file(top) || !is_regular_file(docs))
        return;
    // The copy at the top goes only when docs holds the same content. If either is missing or they
    // differ, both are left alone.
    if (sha256(top) == sha256(docs))
        lf::remove_file(top);
}

} // namespace ravelk::updater
