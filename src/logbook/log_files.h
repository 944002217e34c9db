#pragma once
// The file layer under the log store and its backups: whole-file reads,
// durable writes (flush and fsync, the folder too), exclusive creation,
// atomic replacement, strict UTF-8 and SHA-256. Every primitive first calls
// the fault hook, the seam through which tests make a step fail.
#include "core/error.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ravelk::log_files {

// Called with the operation ("read", "open", "write", "fsync", "rename",
// "remove", "mkdir") and the path before each primitive; may throw.
using FaultHook = std::function<void(std::string_view operation, const QString &path)>;
void set_fault_hook(FaultHook hook);

// Raises the IoError for errno's current value on path.
[[noreturn]] void raise_errno(const QString &path);

// Which file a path named, and how it stood, when it was read: a file
// replaced by a rename is another file even where its bytes agree, and a
// write changes the size or the modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    bool operator==(const FileStamp &) const = default;
};

// stamp (when given) receives the file's identity and size as opened.
QByteArray read_all(const QString &path, FileStamp *stamp = nullptr);
// The last max_bytes of the file (all of it when it is shorter), read with
// positioned reads; *offset receives the file position of the first byte
// returned (0: the whole file).
QByteArray read_tail(const QString &path, qint64 max_bytes, qint64 *offset, FileStamp *stamp = nullptr);
// Creates a new file (an existing name is an error), writes, fsyncs and
// closes it, then fsyncs its folder. Removes the file when a step fails.
void write_exclusive(const QString &path, const QByteArray &bytes);
// Writes bytes to a new temporary file in dir named prefix + random + suffix,
// fsynced; returns its path. Nothing is left behind on failure.
QString write_temp(const QString &dir, const QString &prefix, const QString &suffix, const QByteArray &bytes);
// Renames from over to and fsyncs the target's folder.
void replace(const QString &from, const QString &to);
// "." + name + random + ".tmp" beside path, then replace.
void atomic_write(const QString &path, const QByteArray &bytes);
// The same with the temporary file named temp_prefix + random + ".tmp".
void atomic_write(const QString &path, const QByteArray &bytes, const QString &temp_prefix);
// Appends bytes with one write and fsyncs; the folder too when the file is
// new. On a failed or short write the file is cut back to its old length,
// and a file this call created is removed again. Returns the file position
// just after the bytes written (others may have appended before them);
// stamp (when given) receives the file's stamp after the write.
qint64 append_durably(const QString &path, const QByteArray &bytes, FileStamp *stamp = nullptr);
void fsync_dir(const QString &dir);
// Flushes a file that is already written to the disk.
void fsync_file(const QString &path);
void remove_file(const QString &path);
void make_dirs(const QString &dir);
// A symbolic link (the platform's junctions count as links too).
bool is_link(const QString &path);
// The absolute path with every link resolved; for a file that does not
// exist yet, its folder resolved and the name kept.
QString resolved_path(const QString &path);

QString random_hex(int digits);
QString sha256_hex(const QByteArray &bytes);

inline constexpr std::string_view BOM = "\xEF\xBB\xBF";
bool has_bom(const QByteArray &bytes);
// Bytes that are not UTF-8: the first bad byte and its position.
class Utf8Error : public ValueError {
public:
    Utf8Error(const QString &message, unsigned byte, qint64 position)
        : ValueError(message), byte_(byte), position_(position) {}
    unsigned byte() const { return byte_; }
    qint64 position() const { return position_; }

private:
    unsigned byte_;
    qint64 position_;
};

// Strict UTF-8: overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are refused with a Utf8Error naming the byte.
std::u32string decode_utf8(std::string_view bytes);
// The same checks without decoding.
void check_utf8(std::string_view bytes);
// Decodes a file's bytes with an optional byte-order mark; a Utf8Error
// counts its position from the file's first byte.
std::u32string decode_file_text(const QByteArray &bytes);
// The same checks without decoding: the bytes after an optional
// byte-order mark, valid for as long as bytes is unchanged.
std::string_view checked_file_text(const QByteArray &bytes);
QByteArray encode_utf8(std::u32string_view text);

} // namespace ravelk::log_files
