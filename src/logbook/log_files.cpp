/*
 * Reads, writes, renames and removes files through POSIX calls, and checks or converts their text
 * as UTF-8. A failing call sets errno, and raise_errno turns it into an IoError, so nothing may
 * disturb errno between the two. Data is fsynced before a file is closed; a new or changed name
 * becomes durable only when its folder is fsynced too, which is why atomic_write pairs write_temp
 * with replace. The fault hook is the one piece of shared state and has its own mutex. The UTF-8
 * readers rest on walk_utf8, which either counts code points or stores them.
 */
#include "logbook/log_files.h"

#include "core/error.h"
#include "platform/memory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ravelk::log_files {
namespace {

std::mutex hook_mutex;
FaultHook hook;

void fault(std::string_view op, const QString &path)
{
    FaultHook h;
    {
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // call set_fault_hook without a deadlock.
        std::lock_guard guard(hook_mutex);
        h = hook;
    }
    if (h)
        h(op, path);
}

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Sole owner of a file descriptor; a negative number means that there is nothing to close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The source is left at -1, otherwise both destructors would close the same number, which by
    // then could belong to another file.
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes and reports the error of close itself.
    int close()
    {
        const int r = ::close(fd_);
        // Cleared even when close failed, so that the destructor does not close the number a
        // second time.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

void write_all(int fd, const QByteArray &bytes, const QString &path)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    // write may take only part of the bytes: of 10000, a first call may store 4096, and the loop
    // goes on with the other 5904. An interrupted call stored nothing and is repeated from the
    // same place.
    while (left > 0) {
        fault("write", path);
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_errno(path);
        }
        p += n;
        left -= n;
    }
}

void sync_fd(int fd, const QString &path)
{
    fault("fsync", path);
    if (::fsync(fd) != 0)
        raise_errno(path);
}

} // namespace

void set_fault_hook(FaultHook h)
{
    std::lock_guard guard(hook_mutex);
    hook = std::move(h);
}

void raise_errno(const QString &path)
{
    // Saved first, because building the message may overwrite errno.
    const int e = errno;
    throw IoError(QString::fromLocal8Bit(std::strerror(e)) + QStringLiteral(": ") + path, path);
}

namespace {

void stamp_of(const struct stat &st, FileStamp *stamp)
{
    // The time is joined into one number: 2 s and 5 ns become 2000000005. A null stamp means that
    // the caller does not want it.
    if (stamp)
        *stamp = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), qint64(st.st_size),
                  qint64(st.st_mtim.tv_sec) * 1'000'000'000 + qint64(st.st_mtim.tv_nsec)};
}

// Opens a file for reading (not a folder), with its status.
Fd open_for_read(const QString &path, struct stat &st)
{
    fault("read", path);
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        raise_errno(path);
    // Asked of the descriptor, not the path, so the status belongs to the file being read even if
    // the name is given to another one meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        raise_errno(path);
    // Opening a folder read-only succeeds, so the error has to be set by hand.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        raise_errno(path);
    }
    return fd;
}

} // namespace

QByteArray read_all(const QString &path, FileStamp *stamp)
{
    struct stat st {};
    const Fd fd = open_for_read(path, st);
    stamp_of(st, stamp);
    // Read straight into the result, one byte more than the size so that
    // a file that grew meanwhile is seen and read to its end too.
    QByteArray out(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    platform::advise_large_pages(out.data(), size_t(out.size()));
    qsizetype got = 0;
    for (;;) {
        // Room must be made before reading, since a read into zero bytes returns 0 and would pass
        // for the end of the file. A file of 1000 bytes starts with 1001, and the spare byte lets
        // the final read return 0 without growing. If that byte is filled too, the buffer grows by
        // 65536 to 66537.
        if (got == out.size())
            out.resize(out.size() + std::max<qsizetype>(65536, out.size() / 2));
        const ssize_t n = ::read(fd.get(), out.data() + got, size_t(out.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_errno(path);
        }
        if (n == 0)
            break;
        got += n;
    }
    // Cuts off the part of the buffer that was never filled.
    out.truncate(got);
    return out;
}

QByteArray read_tail(const QString &path, qint64 max_bytes, qint64 *offset, FileStamp *stamp)
{
    struct stat st {};
    const Fd fd = open_for_read(path, st);
    stamp_of(st, stamp);
    const qint64 size = qint64(st.st_size);
    // For 1000 bytes and max_bytes 300 this is 700; for max_bytes 4000 it is 0, the whole file. A
    // negative max_bytes counts as 0 and gives an empty result.
    const qint64 from = std::max<qint64>(0, size - std::max<qint64>(0, max_bytes));
    QByteArray out(qsizetype(size - from), Qt::Uninitialized);
    qsizetype got = 0;
    // Stops at the size seen on opening, so bytes appended meanwhile are not returned.
    while (got < out.size()) {
        const ssize_t n = ::pread(fd.get(), out.data() + got, size_t(out.size() - got), off_t(from + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise_errno(path);
        }
        if (n == 0)
            break; // the file was cut short meanwhile
        got += n;
    }
    out.truncate(got);
    if (offset)
        *offset = from;
    return out;
}

void write_exclusive(const QString &path, const QByteArray &bytes)
{
    fault("open", path);
    Fd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        raise_errno(path);
    // Starts only after the open has succeeded: a name that already existed fails above and is not
    // unlinked by the handler.
    try {
        write_all(fd.get(), bytes, path);
        sync_fd(fd.get(), path);
        if (fd.close() != 0)
            raise_errno(path);
        fsync_dir(QFileInfo(path).absolutePath());
    } catch (...) {
        ::unlink(native(path).constData());
        throw;
    }
}

QString write_temp(const QString &dir, const QString &prefix, const QString &suffix, const QByteArray &bytes)
{
    // Only a name already taken leads to another try, with new random digits; after 100 such
    // retries, or on a different error, the call gives up.
    for (int attempt = 0;; ++attempt) {
        const QString path = QDir(dir).filePath(prefix + random_hex(12) + suffix);
        fault("open", path);
        Fd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            raise_errno(path);
        }
        try {
            write_all(fd.get(), bytes, path);
            // The contents reach the disk before the caller can rename the file, so the final name
            // does not come to stand for unwritten data. The folder is left to replace.
            sync_fd(fd.get(), path);
            if (fd.close() != 0)
                raise_errno(path);
        } catch (...) {
            ::unlink(native(path).constData());
            throw;
        }
        return path;
    }
}

void replace(const QString &from, const QString &to)
{
    fault("rename", to);
    // rename swaps an existing target in one step: a reader opening the name finds the old file or
    // the new one, not a mixture.
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        raise_errno(to);
    fsync_dir(QFileInfo(to).absolutePath());
}

void atomic_write(const QString &path, const QByteArray &bytes)
{
    // For 202401.adi the temporary file is .202401.adi, twelve hex digits and .tmp.
    atomic_write(path, bytes, QLatin1Char('.') + QFileInfo(path).fileName());
}

void atomic_write(const QString &path, const QByteArray &bytes, const QString &temp_prefix)
{
    const QFileInfo info(path);
    // Made in the target's own folder, because rename cannot cross file systems.
    const QString temp = write_temp(info.absolutePath(), temp_prefix, QStringLiteral(".tmp"), bytes);
    try {
        // If this fails before the rename, the handler removes the temporary file; after the
        // rename that name is gone and the unlink has no effect.
        replace(temp, path);
    } catch (...) {
        ::unlink(native(temp).constData());
        throw;
    }
}

qint64 append_durably(const QString &path, const QByteArray &bytes, FileStamp *stamp)
{
    fault("open", path);
    const QByteArray name = native(path);
    bool created = false;
    int raw = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Creation is a separate, exclusive open so that created is true only for a file this call
    // made. If another process makes the file between the two opens, the second fails with EEXIST.
    if (raw < 0 && errno == ENOENT) {
        raw = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = raw >= 0;
    }
    Fd fd(raw);
    if (fd.get() < 0)
        raise_errno(path);
    off_t end = 0;
    try {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            raise_errno(path);
        const off_t old_size = st.st_size;
        try {
            // One write, so that the record reaches the file whole or not at
            // all as far as the process is concerned.
            fault("write", path);
            ssize_t n;
            do {
                n = ::write(fd.get(), bytes.constData(), size_t(bytes.size()));
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                raise_errno(path);
            // A short write does not set errno, so a full disk is reported for it.
            if (n != bytes.size()) {
                errno = ENOSPC;
                raise_errno(path);
            }
            // With O_APPEND the write leaves the offset just after its own bytes: 120 bytes added
            // at 500 give 620.
            end = ::lseek(fd.get(), 0, SEEK_CUR);
            sync_fd(fd.get(), path);
            // The bytes are already on disk here, so a failing fstat leaves stamp as it was and is
            // no error.
            if (stamp && ::fstat(fd.get(), &st) == 0)
                stamp_of(st, stamp);
        } catch (...) {
            const int e = errno;
            if (::ftruncate(fd.get(), old_size) == 0)
                ::fsync(fd.get());
            errno = e;
            throw;
        }
        if (fd.close() != 0)
            raise_errno(path);
        // Appending to an existing file adds no name, so the folder needs no fsync then.
        if (created)
            fsync_dir(QFileInfo(path).absolutePath());
    } catch (...) {
        // A file made for these bytes alone goes with them: no empty month
        // file is left behind.
        if (created) {
            const int e = errno;
            struct stat st {};
            // Looks at the size again, so a file that still holds bytes is kept.
            if (::stat(name.constData(), &st) == 0 && st.st_size == 0)
                ::unlink(name.constData());
            errno = e;
        }
        throw;
    }
    return qint64(end);
}

void fsync_dir(const QString &dir)
{
    fault("fsync", dir);
    Fd fd(::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        raise_errno(dir);
    // Flushes the folder's entries, which makes created and renamed names durable.
    if (::fsync(fd.get()) != 0)
        raise_errno(dir);
}

void fsync_file(const QString &path)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        raise_errno(path);
    sync_fd(fd.get(), path);
}

void remove_file(const QString &path)
{
    fault("remove", path);
    // A missing file is an error too; for a link, the link itself is removed and not its target.
    if (::unlink(native(path).constData()) != 0)
        raise_errno(path);
}

void make_dirs(const QString &dir)
{
    fault("mkdir", dir);
    const QFileInfo info(dir);
    // Follows links, so a link to a folder is accepted.
    if (info.isDir())
        return;
    // exists() is false for a link whose target is missing, hence the second test.
    if (info.exists() || info.isSymLink()) {
        errno = ENOTDIR;
        raise_errno(dir);
    }
    // mkpath returns only a bool, so errno is set by hand for raise_errno.
    if (!QDir().mkpath(dir)) {
        errno = EACCES;
        raise_errno(dir);
    }
}

bool is_link(const QString &path)
{
    struct stat st {};
    // lstat examines the link itself, where stat would examine its target. A path that cannot be
    // examined counts as no link.
    return ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString resolved_path(const QString &path)
{
    const QFileInfo info(path);
    // The canonical path is empty for a file that does not exist. If /log links to /data/log, a
    // new /log/a.adi then becomes /data/log/a.adi through its folder.
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Without the folder there is nothing to resolve, and the path is only tidied as text.
    if (dir.isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return QDir(dir).filePath(info.fileName());
}

QString random_hex(int digits)
{
    QString out;
    out.reserve(digits);
    auto *rng = QRandomGenerator::system();
    // Each digit carries 4 random bits, so 16 digits give 64.
    for (int i = 0; i < digits; ++i)
        out += QLatin1Char("0123456789abcdef"[rng->bounded(16)]);
    return out;
}

QString sha256_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool has_bom(const QByteArray &bytes) { return bytes.startsWith(QByteArray(BOM.data(), qsizetype(BOM.size()))); }

namespace {

// Walks strict UTF-8, storing each code point when out is given; returns
// the number of code points. Throws the ValueError naming the first bad byte.
std::size_t walk_utf8(std::string_view bytes, char32_t *out)
{
    size_t o = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    // i still stands on the first byte of the sequence, so the error names that byte even when a
    // later one is wrong: 41 E3 41 42 reports 0xe3 at position 1. It must throw, since the code
    // after each call relies on not being reached.
    const auto fail = [&](const char *why) {
        throw Utf8Error(QStringLiteral("invalid UTF-8 byte 0x%1 at position %2: %3")
                            .arg(unsigned(p[i]), 2, 16, QLatin1Char('0'))
                            .arg(qulonglong(i))
                            .arg(QLatin1String(why)),
                        unsigned(p[i]), qint64(i));
    };
    while (i < n) {
        if (!out) {
            // Plain ASCII eight bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t word;
                std::memcpy(&word, p + i, 8);
                // Tests the top bit of all eight bytes at once, in whatever byte order; one set
                // bit sends the walk to the byte-wise path below.
                if (word & 0x8080808080808080ULL)
                    break;
                i += 8;
                o += 8;
            }
            if (i >= n)
                break;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (out)
                out[o] = c;
            ++o;
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5 and
        // above would pass U+10FFFF. min is the smallest value that needs the given length.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            fail("invalid start byte");
        }
        // Checked before the continuation bytes are read, which keeps the loop inside the text.
        if (i + size_t(len) > n)
            fail("unexpected end of data");
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = p[i + size_t(k)];
            if ((cc & 0xC0) != 0x80)
                fail("invalid continuation byte");
            // Each byte adds six bits: E3 81 82 goes from 3 to 193 to 12354, which is U+3042.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Catches what the start byte cannot show: E0 80 80 gives 0, below its min; ED A0 80 gives
        // the surrogate D800; F4 90 80 80 gives 110000, above the limit.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("invalid sequence");
        if (out)
            out[o] = cp;
        ++o;
        i += size_t(len);
    }
    return o;
}

} // namespace

std::u32string decode_utf8(std::string_view bytes)
{
    // A code point takes at least one byte, so this size is enough for the walk to write into; the
    // surplus is cut afterwards.
    std::u32string out(bytes.size(), U'\0');
    out.resize(walk_utf8(bytes, out.data()));
    return out;
}

void check_utf8(std::string_view bytes) { walk_utf8(bytes, nullptr); }

namespace {

// The same error with its position counted from the file's first byte, a
// byte-order mark before the text included.
[[noreturn]] void raise_after_bom(const Utf8Error &e)
{
    const qint64 at = e.position() + qint64(BOM.size());
    // Finds the number by the wording used in walk_utf8, so the two texts must change together.
    // Position 5 becomes 8.
    throw Utf8Error(QString::fromUtf8(e.what()).replace(QStringLiteral("at position %1").arg(e.position()),
                                                        QStringLiteral("at position %1").arg(at)),
                    e.byte(), at);
}

} // namespace

std::u32string decode_file_text(const QByteArray &bytes)
{
    std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (!has_bom(bytes))
        return decode_utf8(view);
    // Only one mark is dropped; a second one would be decoded as U+FEFF.
    view.remove_prefix(BOM.size());
    try {
        return decode_utf8(view);
    } catch (const Utf8Error &e) {
        raise_after_bom(e);
    }
}

std::string_view checked_file_text(const QByteArray &bytes)
{
    std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (!has_bom(bytes)) {
        check_utf8(view);
        return view;
    }
    view.remove_prefix(BOM.size());
    try {
        check_utf8(view);
    } catch (const Utf8Error &e) {
        raise_after_bom(e);
    }
    return view;
}

// Inverse of decode_utf8. The values are not checked, so text must hold valid code points, as
// decode_utf8 returns them. U+3042 becomes E3 81 82.
QByteArray encode_utf8(std::u32string_view text)
{
    QByteArray out;
    out.reserve(qsizetype(text.size()));
    for (char32_t c : text) {
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace ravelk::log_files
