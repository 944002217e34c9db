/*
 * Proves that the log folder accepts writes, and packs its logs into a ZIP that is read back
 * before it gets its final name. create_log_backup holds the process-wide lock from listing the
 * sources to pruning, and takes a temporary file through writing, verifying, flushing and renaming
 * in that order. Verification looks at the archive twice: libzip decompresses the members and
 * compares CRCs, then zip_headers_agree walks the raw bytes and compares the records with each
 * other. Failures raised here are IoError or a class derived from it.
 */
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
#include <zlib.h>

namespace ravelk {
namespace {

namespace lf = log_files;

// Takes the error number by value, so a caller has to read errno before another call can change
// it.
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
    // Each round adds eight digits, zero-padded so that 0xAB gives 000000ab and not two digits. A
    // request for 16 takes two rounds; one for 10 also takes two and is cut to 10.
    while (text.size() < digits)
        text += QString::number(random->generate(), 16).rightJustified(8, QChar(u'0'));
    return text.left(digits);
}


// Shared by verify_zip's own checks, so the text is the same whichever of them failed; a failure
// to open the archive carries libzip's message instead.
const char VERIFY_FAILED[] = "バックアップZIPの検証に失敗しました。";

QString zip_error_text(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// Owns a read-only libzip handle for one scope, so an exception thrown during verification still
// releases it. Copying is deleted because two owners would discard the same handle twice.
struct ZipReader {
    zip_t *za = nullptr;
    explicit ZipReader(const QString &path)
    {
        int code = 0;
        // ZIP_CHECKCONS asks libzip for stricter consistency checks while opening, so some damaged
        // archives fail here as plain IoError and not later as ZipChecksumError.
        za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        // Without a handle there is no archive to ask for the error, so the text is rebuilt from
        // the code zip_open stored. It must be copied before zip_error_fini releases the
        // structure.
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
        // zip_discard frees the handle without writing anything back.
        if (za)
            zip_discard(za);
    }
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;
};

bool is_source(const QFileInfo &info)
{
    // isFile follows symbolic links, so a link to a regular file would pass without the second
    // test.
    if (!info.isFile() || info.isSymLink())
        return false;
    const QString name = info.fileName();
    // The two endings treat case differently: LOG.ADI is accepted, day_ALL.txt is not.
    return name.endsWith(QStringLiteral(".adi"), Qt::CaseInsensitive) || name.endsWith(QStringLiteral("_all.txt"));
}

} // namespace

// The write probe of the log folder (start-up refuses to run without it).
void check_log_writable(const QString &log_dir)
{
    std::error_code error;
    const std::filesystem::path folder(log_dir.toStdString());
    std::filesystem::create_directories(folder, error);
    // is_directory also returns false when the query itself fails. The last test keeps that error
    // instead of replacing it with not_a_directory.
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        fail(error.value(), log_dir);

    static constexpr char CONTENT[] = "RAVELK write check\n";
    const QString probe = QDir(log_dir).filePath(QStringLiteral(".ravelk-write-") + random_hex(16));
    const QByteArray native = QFile::encodeName(probe);
    // O_EXCL makes the open fail when the name already exists, so the unlink below concerns a file
    // created here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(errno, probe);

    int failure = 0;
    const char *data = CONTENT;
    // The terminating NUL is left out, which makes 19 bytes.
    size_t left = sizeof CONTENT - 1;
    // write may take fewer bytes than asked: after 12 of 19, data moves on by 12 and left becomes
    // 7. A call interrupted by a signal (EINTR) is repeated; another error ends the loop.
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
    // From here on an error is recorded only if none came before, so the exception names the first
    // cause. Closing and unlinking still run after a failed write, and the throw waits until both
    // are done.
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
    // A function-local static is created on first use, and C++ makes that creation thread-safe, so
    // the lock also works during static initialisation.
    static std::recursive_mutex m;
    return m;
}

namespace {

// Little-endian fields of a ZIP's records, bounds-checked.
struct ZipBytes {
    // Held by reference: the byte array must outlive this view.
    const QByteArray &b;
    bool has(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at + n <= b.size(); }
    // Does no range test itself, so has must succeed first or the caller's loop limits must
    // guarantee the range. It starts at the highest byte: 50 4B 05 06 in the file is read as
    // 0x06054b50.
    quint64 u(qint64 at, int n) const
    {
        quint64 v = 0;
        for (int k = n - 1; k >= 0; --k)
            v = (v << 8) | quint8(b[at + k]);
        return v;
    }
};

struct ZipEntryInfo {
    // All numbers are 64 bits wide so that a 16- or 32-bit header field and its ZIP64 replacement
    // fit the same place. zip_headers_agree fills one object from the directory and one from the
    // local header, then compares them.
    quint64 crc = 0, csize = 0, usize = 0, offset = 0;
    quint64 method = 0, flags = 0, version = 0;
    QByteArray name;
};

// Reads the ZIP64 extra field of a record: the values that stand at their
// 32-bit maximum are replaced, in the order size, compressed size, offset.
bool apply_zip64(const ZipBytes &z, qint64 extra, qint64 extra_len, ZipEntryInfo &e, bool with_offset)
{
    // The ZIP64 block holds only the values whose 32-bit field is full, so the position advances
    // just for those. With usize and offset full but csize normal, the first 8 bytes go to usize
    // and the next 8 to offset.
    const bool need_u = e.usize == 0xFFFFFFFFu, need_c = e.csize == 0xFFFFFFFFu,
               need_o = with_offset && e.offset == 0xFFFFFFFFu;
    if (!need_u && !need_c && !need_o)
        return true;
    for (qint64 at = extra; at + 4 <= extra + extra_len;) {
        const quint64 id = z.u(at, 2), len = z.u(at + 2, 2);
        if (at + 4 + qint64(len) > extra + extra_len)
            return false;
        if (id == 1) {
            qint64 p = at + 4;
            const qint64 stop = p + qint64(len);
            for (auto [need, value] : {std::pair{need_u, &e.usize}, {need_c, &e.csize}, {need_o, &e.offset}}) {
                if (!need)
                    continue;
                if (p + 8 > stop)
                    return false;
                *value = z.u(p, 8);
                p += 8;
            }
            return true;
        }
        at += 4 + qint64(len);
    }
    // A field was full, but no ZIP64 block supplied its real value.
    return false;
}

// A deflated member's data must end exactly where its compressed size
// says, holding exactly its stated size: some readers stop at the end of
// the stream, others insist on the stated size.
bool deflate_ends_exactly(const QByteArray &bytes, qint64 at, qint64 csize, quint64 usize)
{
    z_stream zs{};
    // Negative window bits select raw deflate, because ZIP members carry no zlib header or
    // trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData() + at));
    zs.avail_in = uInt(csize);
    std::vector<Bytef> out(1 << 16);
    quint64 total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        // The same 64 KiB buffer is overwritten each round, since only the number of bytes
        // produced matters here.
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        total += out.size() - zs.avail_out;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;
    }
    // Each condition catches a different mismatch. If csize says 1000 but the stream ends after
    // 990 bytes, avail_in is still 10 and the member fails; a stream cut short does not reach
    // Z_STREAM_END.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && total == usize;
    inflateEnd(&zs);
    return ok;
}

// The archive's own records must agree with each other: the central
// directory ends exactly where its end record says, and every member's
// local header names the same file with the same method, CRC and sizes
// (or its data descriptor does), its data lying before the directory.
// Readers differ in which copy they trust, so a disagreement is damage.
bool zip_headers_agree(const QByteArray &bytes, zip_int64_t expected_count)
{
    const ZipBytes z{bytes};
    qint64 eocd = -1;
    // The end record is 22 bytes plus a comment of at most 65535, so the search goes backwards
    // over that span. The comment length must reach exactly to the end of the file, which rejects
    // a signature that merely occurs inside other data. A file under 22 bytes skips the loop and
    // fails.
    for (qint64 at = bytes.size() - 22; at >= 0 && at >= bytes.size() - 22 - 65535; --at)
        if (z.u(at, 4) == 0x06054b50u && at + 22 + qint64(z.u(at + 20, 2)) == bytes.size()) {
            eocd = at;
            break;
        }
    if (eocd < 0)
        return false;
    quint64 count = z.u(eocd + 10, 2), cd_size = z.u(eocd + 12, 4), cd_offset = z.u(eocd + 16, 4);
    // Both disk numbers must be zero and the two entry counts equal, so split archives are
    // refused.
    if (z.u(eocd + 4, 2) != 0 || z.u(eocd + 6, 2) != 0 || z.u(eocd + 8, 2) != count)
        return false;
    qint64 cd_end = eocd;
    // One full field is enough to require the ZIP64 end record, found through the 20-byte locator
    // directly before the ordinary one. Its size field excludes its first 12 bytes: a value of 44
    // means 56 bytes, which must end where the locator starts.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
        const qint64 locator = eocd - 20;
        if (!z.has(locator, 20) || z.u(locator, 4) != 0x07064b50u)
            return false;
        const qint64 z64 = qint64(z.u(locator + 8, 8));
        if (!z.has(z64, 56) || z.u(z64, 4) != 0x06064b50u || z64 + 12 + qint64(z.u(z64 + 4, 8)) != locator)
            return false;
        count = z.u(z64 + 32, 8);
        cd_size = z.u(z64 + 40, 8);
        cd_offset = z.u(z64 + 48, 8);
        cd_end = z64;
    }
    // The count must also match what libzip reported, so both parsers have to see the same number
    // of members.
    if (qint64(count) != expected_count || qint64(cd_offset + cd_size) != cd_end || !z.has(qint64(cd_offset), qint64(cd_size)))
        return false;
    qint64 at = qint64(cd_offset);
    for (quint64 i = 0; i < count; ++i) {
        if (!z.has(at, 46) || z.u(at, 4) != 0x02014b50u)
            return false;
        ZipEntryInfo c;
        c.version = z.u(at + 6, 2);
        c.flags = z.u(at + 8, 2);
        c.method = z.u(at + 10, 2);
        c.crc = z.u(at + 16, 4);
        c.csize = z.u(at + 20, 4);
        c.usize = z.u(at + 24, 4);
        const qint64 name_len = qint64(z.u(at + 28, 2)), extra_len = qint64(z.u(at + 30, 2)),
                     comment_len = qint64(z.u(at + 32, 2));
        c.offset = z.u(at + 42, 4);
        if (!z.has(at + 46, name_len + extra_len + comment_len) || at + 46 + name_len + extra_len + comment_len > cd_end)
            return false;
        c.name = bytes.mid(at + 46, name_len);
        if (!apply_zip64(z, at + 46 + name_len, extra_len, c, true))
            return false;
        // Moves to the next directory record now, as the rest of the round works from the local
        // header offset in c.
        at += 46 + name_len + extra_len + comment_len;

        // The member's local header.
        const qint64 lh = qint64(c.offset);
        if (!z.has(lh, 30) || z.u(lh, 4) != 0x04034b50u)
            return false;
        ZipEntryInfo l;
        l.version = z.u(lh + 4, 2);
        l.flags = z.u(lh + 6, 2);
        l.method = z.u(lh + 8, 2);
        l.crc = z.u(lh + 14, 4);
        l.csize = z.u(lh + 18, 4);
        l.usize = z.u(lh + 22, 4);
        // Of the flags, only encryption (0x0001) and the data descriptor (0x0008) are compared,
        // and encryption is then refused. The methods let through are 0 (stored) and 8 (deflated).
        const qint64 lname = qint64(z.u(lh + 26, 2)), lextra = qint64(z.u(lh + 28, 2));
        // Version 4.5 (ZIP64) is the newest feature set a member here may need.
        if (!z.has(lh + 30, lname + lextra) || bytes.mid(lh + 30, lname) != c.name || l.method != c.method ||
            l.version != c.version || (c.version & 0xFF) > 45 || (c.method != 0 && c.method != 8) ||
            (l.flags & 0x0009) != (c.flags & 0x0009) || (c.flags & 0x0001) != 0)
            return false;
        if (!apply_zip64(z, lh + 30 + lname, lextra, l, false))
            return false;
        const qint64 data = lh + 30 + lname + lextra;
        if (data + qint64(c.csize) > qint64(cd_offset))
            return false;
        if (l.flags & 0x0008) {
            // Sizes and CRC follow the data in a descriptor.
            qint64 d = data + qint64(c.csize);
            // The descriptor's signature is optional in ZIP files, so it is skipped only when
            // present. Without it, the CRC comes first.
            if (z.has(d, 4) && z.u(d, 4) == 0x08074b50u)
                d += 4;
            // Sizes in the descriptor take 8 bytes for a ZIP64 member and 4 otherwise, so the part
            // read after the signature is 20 or 12 bytes long.
            const bool wide = c.csize >= 0xFFFFFFFFu || c.usize >= 0xFFFFFFFFu;
            const int w = wide ? 8 : 4;
            if (!z.has(d, 4 + 2 * w) || d + 4 + 2 * w > qint64(cd_offset))
                return false;
            l.crc = z.u(d, 4);
            l.csize = z.u(d + 4, w);
            l.usize = z.u(d + 4 + w, w);
        }
        if (l.crc != c.crc || l.csize != c.csize || l.usize != c.usize)
            return false;
        if (c.method == 8 && !deflate_ends_exactly(bytes, data, qint64(c.csize), c.usize))
            return false;
        if (c.method == 0 && c.csize != c.usize)
            return false;
    }
    // The last record has to end at the directory's end, so leftover bytes after it count as a
    // mismatch.
    return at == cd_end;
}

} // namespace

std::vector<std::pair<QString, QString>> verify_zip(const QString &zip_path)
{
    ZipReader reader(zip_path);
    std::vector<std::pair<QString, QString>> members;
    const zip_int64_t count = zip_get_num_entries(reader.za, 0);
    std::vector<char> buf(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The strict flag makes libzip follow the ZIP rules for name encoding and return UTF-8,
        // which the fromUtf8 below relies on.
        const char *name = zip_get_name(reader.za, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        zip_file_t *file = zip_fopen_index(reader.za, zip_uint64_t(i), 0);
        if (!name || !file)
            throw ZipChecksumError(VERIFY_FAILED, zip_path);
        // Read every member to its end: only then is its CRC compared.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        bool ok = true;
        zip_int64_t read = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            hash.addData(QByteArrayView(buf.data(), qsizetype(n)));
            read += n;
        }
        zip_fclose(file);
        // The bytes read must be the size the directory states.
        zip_stat_t st;
        zip_stat_init(&st);
        if (!ok || zip_stat_index(reader.za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            zip_uint64_t(read) != st.size)
            throw ZipChecksumError(VERIFY_FAILED, zip_path);
        members.emplace_back(QString::fromUtf8(name), QString::fromLatin1(hash.result().toHex()));
    }
    // Runs after the libzip pass and loads the whole archive into memory.
    if (!zip_headers_agree(lf::read_all(zip_path), count))
        throw ZipChecksumError(VERIFY_FAILED, zip_path);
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
    // Hides the file-level fail inside this function. The message is taken first, because
    // zip_discard frees the archive that holds it.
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
            // zip_discard may change errno, so the value from stat is kept and restored for
            // raise_errno.
            const int error = errno;
            zip_discard(za);
            errno = error;
            lf::raise_errno(member.source);
        }
        // This only registers the path; libzip reads the content in zip_close. The source must
        // therefore stay in place until then, and read errors can surface there.
        zip_source_t *src = zip_source_file(za, QFile::encodeName(member.source).constData(), 0, -1);
        if (!src)
            fail(member.source);
        const zip_int64_t index = zip_file_add(za, member.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // After a successful add the archive owns the source. A failed add leaves it with the
            // caller, so it is freed here.
            zip_source_free(src);
            fail(member.source);
        }
        const zip_int32_t method = member.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(za, zip_uint64_t(index), method, member.store ? 0 : 6) != 0)
            fail(member.source);
        if (zip_file_set_mtime(za, zip_uint64_t(index), std::max<std::time_t>(st.st_mtime, earliest), 0) != 0)
            fail(member.source);
    }
    // A failed close leaves the handle open, so fail can still read its error and discard it.
    if (zip_close(za) != 0)
        fail(zip_path);
}

std::optional<QString> create_log_backup(const QString &log_dir)
{
    std::lock_guard storage(log_storage_mutex());

    // 1. Sources.
    const QDir dir(log_dir);
    QStringList sources;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (is_source(info))
            sources << info.fileName();
    // Sorts by code unit, independent of locale: B.adi comes before a.adi.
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
        // An empty name tells the handler below that there is no temporary file left to remove.
        temp.clear();
    } catch (...) {
        // 6. No temporary file is left.
        if (!temp.isEmpty())
            QFile::remove(temp);
        throw;
    }
    diagnostics::event("update", QStringLiteral("Log backup created ") + QFileInfo(target).fileName());
    // Runs with the lock still held, and only once the new backup is in place.
    prune_after_success(log_dir);
    return target;
}

} // namespace ravelk
