#include "logbook/backup.h"

#include "core/diagnostics.h"
#include "logbook/log_files.h"
#include "logbook/log_retention.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <ctime>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <zip.h>

namespace ravelk {
namespace {

namespace lf = log_files;

[[noreturn]] void fail(int error, const QString &path)
{
    throw IoError(QStringLiteral("%1: '%2'").arg(QString::fromLocal8Bit(std::strerror(error)),
                                                 QDir::toNativeSeparators(path)),
                  path);
}

QString random_hex(int digits)
{
    QString text;
    auto *random = QRandomGenerator::system();
    while (text.size() < digits)
        text += QString::number(random->generate(), 16).rightJustified(8, QChar(u'0'));
    return text.left(digits);
}


const char VERIFY_FAILED[] = "バックアップZIPの検証に失敗しました。";

QString zip_error_text(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

struct ZipReader {
    zip_t *za = nullptr;
    explicit ZipReader(const QString &path)
    {
        int code = 0;
        za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!za) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString text = zip_error_text(&error) + QStringLiteral(": ") + path;
            zip_error_fini(&error);
            throw IoError(text, path);
        }
    }
    ~ZipReader()
    {
        if (za)
            zip_discard(za);
    }
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;
};

bool is_source(const QFileInfo &info)
{
    if (!info.isFile() || info.isSymLink())
        return false;
    const QString name = info.fileName();
    return name.endsWith(QStringLiteral(".adi"), Qt::CaseInsensitive) || name.endsWith(QStringLiteral("_all.txt"));
}

} // namespace

// The write probe of the log folder (start-up refuses to run without it).
void check_log_writable(const QString &log_dir)
{
    std::error_code error;
    const std::filesystem::path folder(log_dir.toStdString());
    std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        fail(error.value(), log_dir);

    static constexpr char CONTENT[] = "RAVELK write check\n";
    const QString probe = QDir(log_dir).filePath(QStringLiteral(".ravelk-write-") + random_hex(16));
    const QByteArray native = QFile::encodeName(probe);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(errno, probe);

    int failure = 0;
    const char *data = CONTENT;
    size_t left = sizeof CONTENT - 1;
    while (left > 0 && failure == 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno != EINTR)
                failure = errno;
            continue;
        }
        data += written;
        left -= size_t(written);
    }
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (::unlink(native.constData()) != 0 && failure == 0)
        failure = errno;
    if (failure != 0)
        fail(failure, probe);
}

std::recursive_mutex &log_storage_mutex()
{
    static std::recursive_mutex m;
    return m;
}

std::vector<std::pair<QString, QString>> verify_zip(const QString &zip_path)
{
    ZipReader reader(zip_path);
    std::vector<std::pair<QString, QString>> members;
    const zip_int64_t count = zip_get_num_entries(reader.za, 0);
    std::vector<char> buf(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(reader.za, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        zip_file_t *file = zip_fopen_index(reader.za, zip_uint64_t(i), 0);
        if (!name || !file)
            throw ZipChecksumError(VERIFY_FAILED, zip_path);
        // Read every member to its end: only then is its CRC compared.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        bool ok = true;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            hash.addData(QByteArrayView(buf.data(), qsizetype(n)));
        }
        zip_fclose(file);
        if (!ok)
            throw ZipChecksumError(VERIFY_FAILED, zip_path);
        members.emplace_back(QString::fromUtf8(name), QString::fromLatin1(hash.result().toHex()));
    }
    return members;
}

void write_zip(const QString &zip_path, const std::vector<ZipMember> &members)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(zip_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        throw IoError(text + QStringLiteral(": ") + zip_path, zip_path);
    }
    const auto fail = [&](const QString &path) {
        const QString text = QString::fromLocal8Bit(zip_strerror(za)) + QStringLiteral(": ") + path;
        zip_discard(za);
        throw IoError(text, path);
    };
    // The earliest time a DOS date can hold: 1980-01-01 00:00 local time.
    std::tm earliest_tm{};
    earliest_tm.tm_year = 80;
    earliest_tm.tm_mday = 1;
    earliest_tm.tm_isdst = -1;
    const std::time_t earliest = std::mktime(&earliest_tm);
    for (const ZipMember &member : members) {
        struct stat st {};
        if (::stat(QFile::encodeName(member.source).constData(), &st) != 0) {
            const int error = errno;
            zip_discard(za);
            errno = error;
            lf::raise_errno(member.source);
        }
        zip_source_t *src = zip_source_file(za, QFile::encodeName(member.source).constData(), 0, -1);
        if (!src)
            fail(member.source);
        const zip_int64_t index = zip_file_add(za, member.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            fail(member.source);
        }
        const zip_int32_t method = member.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(za, zip_uint64_t(index), method, member.store ? 0 : 6) != 0)
            fail(member.source);
        if (zip_file_set_mtime(za, zip_uint64_t(index), std::max<std::time_t>(st.st_mtime, earliest), 0) != 0)
            fail(member.source);
    }
    if (zip_close(za) != 0)
        fail(zip_path);
}

static std::optional<QString> snapshot_logs(const QString &log_dir)
{
    std::lock_guard storage(log_storage_mutex());

    // 1. Sources.
    const QDir dir(log_dir);
    QStringList sources;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (is_source(info))
            sources << info.fileName();
    std::sort(sources.begin(), sources.end());
    if (sources.isEmpty())
        return std::nullopt;

    // 2. Target name.
    const QString backups = dir.filePath(QStringLiteral("backups"));
    lf::make_dirs(backups);
    const QString target = QDir(backups).filePath(
        QStringLiteral("RAVELK_logs_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
        u'_' + lf::random_hex(8) + QStringLiteral(".zip"));

    // 3. The ZIP, written into a temporary file.
    QString temp = lf::write_temp(backups, QStringLiteral(".RAVELK_logs_"), QStringLiteral(".tmp"), {});
    try {
        std::vector<ZipMember> members;
        for (const QString &name : sources)
            members.push_back({name, dir.filePath(name), false});
        write_zip(temp, members);

        // 4. Every member must pass its checksum test.
        verify_zip(temp);

        // 5. To disk, then into place.
        lf::fsync_file(temp);
        lf::replace(temp, target);
        temp.clear();
    } catch (...) {
        // 6. No temporary file is left.
        if (!temp.isEmpty())
            QFile::remove(temp);
        throw;
    }
    diagnostics::event("update", QStringLiteral("Log backup created ") + QFileInfo(target).fileName());
    prune_after_success(log_dir);
    return target;
}

std::optional<QString> create_log_backup(const QString &log_dir)
{
    return diagnostics::trace("update", QStringLiteral("ravelk.backup.create_log_backup"),
                              [&] { return snapshot_logs(log_dir); });
}

} // namespace ravelk
