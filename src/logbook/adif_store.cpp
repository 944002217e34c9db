// The monthly log store (ADIFLog).
#include "logbook/adif.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/format.h"
#include "logbook/digits.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "logbook/backup.h"
#include "logbook/log_files.h"
#include "logbook/log_retention.h"
#include "logbook/month_reader.h"
#include "platform/memory.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <exception>
#include <future>
#include <iterator>
#include <mutex>
#include <span>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace ravelk {
namespace {

namespace lf = log_files;

const char MINIMAL_HEADER[] = "<ADIF_VER:5>3.1.7 <EOH>\r\n";

bool ends_with_adi(const QString &name) { return name.endsWith(QStringLiteral(".adi"), Qt::CaseInsensitive); }

bool is_month_name(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{6}\\.adi$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}



QString month_name(const QDateTime &utc) { return utc.toString(QStringLiteral("yyyyMM")) + QStringLiteral(".adi"); }

const char INCOMPLETE_END[] = "{file} は完全な記録で終わっていないため、追記できません。ファイルを修復してから、もう一度QSOを記録してください。";
const char LOCK_FAILED[] = "ログフォルダ {folder} にロックファイル {file} を作れません: {error}";

[[noreturn]] void raise_incomplete_end(const QString &path)
{
    throw IoError(format(tr(INCOMPLETE_END), arg(QStringLiteral("file"), QDir::toNativeSeparators(path))), path);
}

// A file whose end would not read back a record written after it (a torn
// record left by a crash, or a field that runs on) must not take another
// record: it would merge with the torn one or vanish inside its value.
void check_complete_end(const QString &path, const QByteArray &bytes)
{
    if (adif_end_state(bytes) != AdifEnd::Complete)
        raise_incomplete_end(path);
}

// How many bytes before a remembered record boundary must still be the
// same for the boundary to hold.
constexpr qsizetype END_PROOF = 256;

// A record boundary found in a month file: the file as it stood then, the
// offset just after a real <EOR> or <EOH>, and the bytes just before it.
struct EndMark {
    lf::FileStamp file;
    qint64 boundary = 0;
    QByteArray before;
};

} // namespace

struct EndMarks {
    std::mutex mutex;
    QHash<QString, EndMark> marks;

    std::optional<EndMark> find(const QString &key)
    {
        std::lock_guard guard(mutex);
        const auto it = marks.constFind(key);
        return it == marks.constEnd() ? std::nullopt : std::optional(*it);
    }
    void put(const QString &key, EndMark mark)
    {
        std::lock_guard guard(mutex);
        marks.insert(key, std::move(mark));
    }
    void forget(const QString &key)
    {
        std::lock_guard guard(mutex);
        marks.remove(key);
    }
};

namespace {

QString mark_key(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

// The mark for a boundary at file position `boundary`, given bytes of the
// file that start at file position `offset` and reach at least to it.
EndMark end_mark(const lf::FileStamp &file, qint64 boundary, const QByteArray &bytes, qint64 offset)
{
    const qsizetype at = qsizetype(boundary - offset);
    const qsizetype from = std::max<qsizetype>(0, at - END_PROOF);
    return {file, boundary, bytes.sliced(from, at - from)};
}

// UTF-8 length of decoded text.
qsizetype utf8_length(std::u32string_view text)
{
    qsizetype n = 0;
    for (const char32_t c : text)
        n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return n;
}

struct FileEnd {
    bool empty = false;   // no bytes at all
    bool newline = false; // the last byte is a line feed
};

// The end of an existing month file, checked for another record. The last
// `window` bytes are read first; they are judged alone only when they hold
// a record boundary remembered for this very file, which nothing has
// written since (same file, size and modification time, and the same bytes
// before the boundary). Anything else is judged on the whole file.
FileEnd checked_file_end(const QString &path, qint64 window, EndMarks &marks)
{
    const QString key = mark_key(path);
    const std::optional<EndMark> mark = marks.find(key);
    lf::FileStamp stamp;
    qint64 offset = 0;
    QByteArray bytes = lf::read_tail(path, window, &offset, &stamp);
    AdifEndCheck check;
    qint64 base = 0; // file position of the bytes judged
    bool judged = false;
    if (mark && offset > 0 && mark->file == stamp && bytes.size() == stamp.size - offset &&
        mark->boundary - mark->before.size() >= offset && mark->boundary <= stamp.size) {
        const qsizetype at = qsizetype(mark->boundary - offset);
        if (QByteArrayView(bytes).sliced(at - mark->before.size(), mark->before.size()) == mark->before) {
            check = adif_end_check(QByteArrayView(bytes).sliced(at), false);
            base = mark->boundary;
            judged = true;
        }
    }
    if (!judged) {
        if (offset > 0) {
            bytes = lf::read_all(path, &stamp);
            offset = 0;
        }
        check = adif_end_check(bytes, true);
    }
    if (check.state != AdifEnd::Complete) {
        marks.forget(key);
        raise_incomplete_end(path);
    }
    if (check.boundary >= 0)
        marks.put(key, end_mark(stamp, base + check.boundary, bytes, offset));
    else
        marks.forget(key);
    return {offset == 0 && bytes.isEmpty(), bytes.endsWith('\n')};
}

// An empty lock file whose creator holds no lock on it: the creator died
// between creating the file and taking its lock (a live locker takes the
// lock at once, so an age of a moment rules out one that is still starting).
bool abandoned_lock_file(const QString &lock_path)
{
    const QFileInfo info(lock_path);
    if (!info.exists() || info.size() != 0 ||
        info.lastModified().msecsTo(QDateTime::currentDateTime()) < 200)
        return false;
    const int fd = ::open(QFile::encodeName(lock_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// One attempt at a log file's lock, no wait. A lock whose owner is gone is
// broken at once: Qt clears one of a dead process itself; an empty file left
// by a kill is cleared here.
bool try_file_lock(QLockFile &lock, const QString &path)
{
    if (lock.tryLock(0))
        return true;
    const QString lock_path = path + QStringLiteral(".lock");
    return lock.error() == QLockFile::LockFailedError && abandoned_lock_file(lock_path) &&
           QFile::remove(lock_path) && lock.tryLock(0);
}

class EditLock {
public:
    EditLock(const QString &path, const char *busy_message) : lock_(path + QStringLiteral(".lock"))
    {
        if (try_file_lock(lock_, path))
            return;
        if (lock_.error() == QLockFile::LockFailedError)
            throw Error(busy_message);
        // The lock file could not be made (a full disk, a read-only folder):
        // report what the file system says about the log folder, not a busy
        // log nor the name of the probe that asked it.
        const QString dir = QFileInfo(path).absolutePath();
        QString system_error;
        try {
            QFile::remove(lf::write_temp(dir, QStringLiteral(".ravelk-lock-"), QStringLiteral(".tmp"), "x"));
        } catch (const IoError &e) {
            system_error = e.text();
            const QString where = QStringLiteral(": ") + e.path();
            if (system_error.endsWith(where))
                system_error.chop(where.size());
        }
        if (system_error.isEmpty())
            system_error = lock_.error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                        : QStringLiteral("unknown error");
        throw IoError(format(tr(LOCK_FAILED), arg(QStringLiteral("folder"), QDir::toNativeSeparators(dir)),
                             arg(QStringLiteral("file"), QFileInfo(path).fileName() + QStringLiteral(".lock")),
                             arg(QStringLiteral("error"), system_error)),
                      path);
    }

private:
    QLockFile lock_;
};

// The store's own temporary files (".<month file><12 hex>.tmp") left by an
// interrupted write; one is removed only while its file's lock can be had,
// so a running edit keeps its own.
void remove_leftover_temporaries(const QString &log_dir)
{
    static const QRegularExpression temp(QStringLiteral("^\\.(.+\\.adi)[0-9a-f]{12}\\.tmp$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QDir dir(log_dir);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = temp.match(name);
        if (!m.hasMatch())
            continue;
        QLockFile lock(dir.filePath(m.captured(1)) + QStringLiteral(".lock"));
        if (lock.tryLock(0))
            QFile::remove(dir.filePath(name));
    }
}

void remove_quietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

// The fields of one record, as read from its text.
using Fields = std::span<const AdifByteField>;

Fields fields_of(const AdifBytes &text, const AdifByteRecord &record)
{
    return Fields(text.fields.data() + record.first_field, record.field_count);
}

// The fields of every record of a text, in order.
std::vector<Fields> fields_of_records(const AdifBytes &text)
{
    std::vector<Fields> out;
    out.reserve(text.records.size());
    for (const AdifByteRecord &record : text.records)
        out.push_back(fields_of(text, record));
    return out;
}

bool names_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const char x = a[k] >= 'a' && a[k] <= 'z' ? char(a[k] - 32) : a[k];
        const char y = b[k] >= 'a' && b[k] <= 'z' ? char(b[k] - 32) : b[k];
        if (x != y)
            return false;
    }
    return true;
}

const char REWRITE_REFUSED[] = "編集するとADIFの記録の区切りが変わるため、保存しませんでした。";

// A rewritten text (after any byte-order mark) must read back as exactly
// the records meant: an edit that let the text around a removed field join
// into a tag (a stray "<" before it and "EOR>" after it) would cut a record
// short. The records meant are given as read from the old text.
void check_rewrite(std::string_view text, const std::vector<Fields> &expected)
{
    AdifBytes read;
    try {
        read = read_adif_bytes(text);
    } catch (const ValueError &) {
        throw ValueError(REWRITE_REFUSED);
    }
    if (read.records.size() != expected.size())
        throw ValueError(REWRITE_REFUSED);
    for (size_t r = 0; r < expected.size(); ++r) {
        const Fields got = fields_of(read, read.records[r]);
        const Fields &want = expected[r];
        if (got.size() != want.size())
            throw ValueError(REWRITE_REFUSED);
        for (size_t f = 0; f < got.size(); ++f)
            if (got[f].value != want[f].value || !names_equal(got[f].name, want[f].name))
                throw ValueError(REWRITE_REFUSED);
    }
}

std::string_view text_of(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }

const char HIDDEN_FIELD[] = "この記録の別の値の中に同じ項目が書かれているため、保存しませんでした。ファイルを確認してください。";

// The fields an edit writes for a QSO, by name, in the order new ones are
// added to a record.
std::vector<std::pair<QString, QString>> edit_values(const QSORecord &q)
{
    const std::optional<QDateTime> utc = q.when_utc ? std::optional(utc_time(*q.when_utc)) : std::nullopt;
    return {
        {"CALL", q.call.trimmed().toUpper()},
        {"QSO_DATE", utc ? utc->date().toString(QStringLiteral("yyyyMMdd")) : QString()},
        {"TIME_ON", utc ? utc->time().toString(QStringLiteral("HHmmss")) : QString()},
        {"RST_SENT", q.rst_sent},
        {"RST_RCVD", q.rst_rcvd},
        {"FREQ", q.freq_mhz()},
        {"BAND", q.band()},
        {"STX_STRING", q.sent},
        {"SRX_STRING", q.rcvd},
        {"STX", digits::all_ascii(q.sent) ? digits::integer_text(q.sent) : QString()},
        {"SRX", digits::all_ascii(q.rcvd) ? digits::integer_text(q.rcvd) : QString()},
    };
}

const QString *value_named(const std::vector<std::pair<QString, QString>> &values, QStringView name)
{
    for (const auto &v : values)
        if (v.first == name)
            return &v.second;
    return nullptr;
}

// Whether a record's text holds a tag of this name anywhere, also inside
// another field's value, where a length that does not fit its value can
// hide it from the reader.
bool text_holds_tag(std::string_view record, std::string_view upper)
{
    for (size_t at = record.find('<'); at != std::string_view::npos; at = record.find('<', at + 1)) {
        const std::string_view rest = record.substr(at + 1);
        if (rest.size() > upper.size() && names_equal(rest.substr(0, upper.size()), upper) &&
            (rest[upper.size()] == ':' || rest[upper.size()] == '>'))
            return true;
    }
    return false;
}

// Whether an edit writes a field: the reports are written even when
// empty, as a new record writes them; a missing report reads back as
// "599", so leaving it out would put back a value the operator cleared.
bool kept(const QString &name, const QString &value)
{
    return !value.isEmpty() || name == u"RST_SENT" || name == u"RST_RCVD";
}

// A record's text (from its span's start to just after its <EOR>) with the
// values written: a field the record has is rewritten where it stands (its
// first occurrence; later duplicates go), one it lacks is added before the
// <EOR>, and one with an empty value goes (the reports excepted); every other byte stays. A field
// the record lacks to the reader but holds in its text (inside another
// value) is never written a second time: left as it is while its value is
// what the record showed (`shown`), else the edit is refused. emitted
// receives the fields of the result, names in upper case.
QByteArray edited_record(std::string_view record, Fields fields, size_t record_start,
                         const std::vector<std::pair<QString, QString>> &values,
                         const std::vector<std::pair<QString, QString>> &shown,
                         std::vector<std::pair<QByteArray, QByteArray>> &emitted)
{
    QByteArray out;
    out.reserve(qsizetype(record.size()) + 128);
    std::vector<QString> written;
    size_t at = 0;
    for (const AdifByteField &field : fields) {
        const size_t field_start = size_t(field.start) - record_start, field_end = size_t(field.end) - record_start;
        out.append(record.substr(at, field_start - at));
        const QString name = QString::fromLatin1(field.name.data(), qsizetype(field.name.size())).toUpper();
        if (const QString *value = value_named(values, name)) {
            if (std::find(written.begin(), written.end(), name) == written.end()) {
                written.push_back(name);
                if (kept(name, *value)) {
                    out += _field(name, *value).toUtf8();
                    emitted.emplace_back(name.toLatin1(), value->toUtf8());
                }
            }
        } else {
            out.append(record.substr(field_start, field_end - field_start));
            emitted.emplace_back(name.toLatin1(), QByteArray(field.value.data(), qsizetype(field.value.size())));
        }
        at = field_end;
    }
    const size_t eor = record.size() - 5; // "<EOR>" in any letter case
    out.append(record.substr(at, eor - at));
    for (const auto &[name, value] : values) {
        if (!kept(name, value) || std::find(written.begin(), written.end(), name) != written.end())
            continue;
        const QByteArray name_bytes = name.toLatin1();
        if (text_holds_tag(record, text_of(name_bytes))) {
            const QString *was = value_named(shown, name);
            if (was && *was == value)
                continue;
            throw ValueError(HIDDEN_FIELD);
        }
        out += (u' ' + _field(name, value)).toUtf8();
        emitted.emplace_back(name_bytes, value.toUtf8());
    }
    out += "<EOR>";
    return out;
}

} // namespace

AdifEndCheck adif_end_check(QByteArrayView bytes, bool file_start)
{
    const QByteArrayView bom(lf::BOM.data(), qsizetype(lf::BOM.size()));
    const qsizetype skip = file_start && bytes.startsWith(bom) ? bom.size() : 0;
    const std::string_view view(bytes.data() + skip, size_t(bytes.size() - skip));
    std::u32string text;
    bool strict = true;
    try {
        text = lf::decode_utf8(view);
    } catch (const ValueError &) {
        // Bad bytes elsewhere do not hide the end: each one counts as a
        // character, as near as the reader would come.
        strict = false;
        const QList<uint> ucs4 = QString::fromUtf8(view.data(), qsizetype(view.size())).toUcs4();
        text.assign(ucs4.begin(), ucs4.end());
    }
    qsizetype after = 0;
    try {
        count_records(text, &after);
    } catch (const ValueError &) {
        return {}; // a field whose length runs past the end
    }
    // What follows the last delimiter must let a record written after it
    // read back as that record alone, the way an append writes it.
    const std::u32string_view rest = std::u32string_view(text).substr(size_t(after));
    static const std::u32string probe_record = U"<CALL:5>QZ0ZZ <EOR>";
    std::u32string probe(rest);
    if (probe.empty() || probe.back() != U'\n')
        probe += U"\r\n";
    probe += probe_record;
    std::vector<AdifSpan> spans;
    try {
        spans = record_spans(probe);
    } catch (const ValueError &) {
        return {};
    }
    if (spans.size() != 1 || spans[0].tokens.size() != 1 || spans[0].tokens[0].name != u"CALL" ||
        spans[0].tokens[0].value != u"QZ0ZZ")
        return {};
    return {AdifEnd::Complete, strict ? bytes.size() - utf8_length(rest) : -1};
}

ADIFLog::ADIFLog(const QString &log_dir) : end_marks_(std::make_shared<EndMarks>())
{
    log_dir_ = log_dir.isEmpty() ? QDir(paths::app_root()).filePath(QStringLiteral("logdata"))
                                 : QDir(log_dir).absolutePath();
    lf::make_dirs(log_dir_);
    recover_month_moves();
    remove_leftover_temporaries(log_dir_);
}

void ADIFLog::set_tail_window(qint64 bytes) { tail_window_ = std::max<qint64>(1, bytes); }

QString ADIFLog::month_file(const QString &file_name) const
{
    const QDir dir(log_dir_);
    const QString exact = dir.filePath(file_name);
    if (QFileInfo::exists(exact))
        return exact;
    // The platform the logs come from ignores letter case in file names.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names)
        if (name.compare(file_name, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    return exact;
}

QString ADIFLog::path_for(const std::optional<QDateTime> &now_local) const
{
    const QDateTime utc = now_local ? utc_time(*now_local) : QDateTime::currentDateTimeUtc();
    return month_file(month_name(utc));
}

QString ADIFLog::ensure_file(const std::optional<QDateTime> &now_local)
{
    const QString path = path_for(now_local);
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        lf::append_durably(path, adif_header().toUtf8());
    return path;
}

QString ADIFLog::append(const QSORecord &qso, const std::optional<QDateTime> &now_local)
{
    QDateTime utc;
    if (qso.when_utc)
        utc = utc_time(*qso.when_utc);
    else if (now_local)
        utc = utc_time(*now_local);
    else
        utc = QDateTime::currentDateTimeUtc();
    QSORecord copy = qso;
    copy.when_utc = utc;
    const QByteArray record = adif_record(copy).toUtf8();
    const QString path = path_for(utc);
    QByteArray bytes;
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0) {
        bytes = adif_header().toUtf8() + record;
    } else {
        // Mostly only the file's end is read: what the check needs.
        const FileEnd existing = checked_file_end(path, tail_window_, *end_marks_);
        if (!existing.empty && !existing.newline)
            bytes = "\r\n";
        bytes += existing.empty ? adif_header().toUtf8() + record : record;
    }
    lf::FileStamp stamp;
    const qint64 end = lf::append_durably(path, bytes, &stamp);
    // The record just written ends on a boundary (before its CR LF) that
    // the next append can start from.
    if (end >= bytes.size())
        end_marks_->put(mark_key(path), end_mark(stamp, end - 2, bytes, end - bytes.size()));
    return path;
}

namespace {

// Runs work(0) … work(n - 1), several at once when there are many.
template <typename Work>
void for_each_in_parallel(std::size_t n, const Work &work)
{
    const std::size_t workers = std::min<std::size_t>(n, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    if (workers <= 1) {
        for (std::size_t i = 0; i < n; ++i)
            work(i);
        return;
    }
    std::atomic<std::size_t> next {0};
    std::vector<std::thread> threads;
    const auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;)
            work(i);
    };
    for (std::size_t i = 1; i < workers; ++i)
        threads.emplace_back(run);
    run();
    for (std::thread &t : threads)
        t.join();
}

struct ParsedFile {
    std::vector<QSORecord> records;
    QString error;
    std::optional<EndMark> end; // the record boundary after the last delimiter
};

// One month file read as the log store loads it, with the record boundary
// its last delimiter leaves for the next append's check.
ParsedFile parse_month_file(const QString &file)
{
    month_reader::MonthFile read = month_reader::read_month_file(file);
    ParsedFile parsed {std::move(read.records), std::move(read.error), std::nullopt};
    if (read.boundary >= 0)
        parsed.end = end_mark(read.stamp, read.boundary, read.bytes, 0);
    return parsed;
}

// The number of records parse_month_file gives for the file, counted
// without building them: records with a CALL that is not empty, none for a
// file that cannot be read.
std::size_t count_month_file(const QString &file)
{
    if (!QFileInfo::exists(file))
        return 0;
    try {
        return std::size_t(count_qsos_in_file(lf::read_all(file)));
    } catch (const std::exception &) {
        return 0;
    }
}

} // namespace

QStringList ADIFLog::month_files() const
{
    QStringList files;
    const QDir dir(log_dir_);
    for (const QString &name : dir.entryList(QDir::Files | QDir::System, QDir::NoSort))
        if (ends_with_adi(name))
            files << dir.filePath(name);
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

// Each file is read and parsed on its own; the records and the errors are
// then taken in file order. marks (when given) learn each file's boundary.
LogFiles read_files(const QStringList &files, EndMarks *marks)
{
    std::vector<ParsedFile> parsed(std::size_t(files.size()));
    for_each_in_parallel(parsed.size(), [&](std::size_t f) { parsed[f] = parse_month_file(files[qsizetype(f)]); });
    if (marks)
        for (std::size_t f = 0; f < parsed.size(); ++f)
            if (parsed[f].end)
                marks->put(mark_key(files[qsizetype(f)]), *parsed[f].end);
    std::size_t total = 0;
    for (const ParsedFile &p : parsed)
        total += p.records.size();
    LogFiles out;
    if (parsed.size() == 1) { // one file: its records as they are
        out.records = std::move(parsed.front().records);
        if (!parsed.front().error.isEmpty())
            out.errors << parsed.front().error;
        return out;
    }
    out.records.reserve(total);
    platform::advise_large_pages(out.records.data(), out.records.capacity() * sizeof(QSORecord));
    for (ParsedFile &p : parsed) {
        if (!p.error.isEmpty())
            out.errors << p.error;
        std::move(p.records.begin(), p.records.end(), std::back_inserter(out.records));
    }
    return out;
}

} // namespace

LogFiles read_log_files(const QStringList &files) { return read_files(files, nullptr); }

LogHead ADIFLog::load_head(qsizetype latest)
{
    read_errors_.clear();
    recover_month_moves();
    LogHead head;
    QStringList files = month_files();
    // The newest files, read whole, until they hold `latest` records.
    std::vector<ParsedFile> newest;
    std::size_t held = 0;
    while (!files.isEmpty() && held < std::size_t(std::max<qsizetype>(0, latest))) {
        const QString file = files.takeLast();
        newest.push_back(parse_month_file(file));
        if (newest.back().end)
            end_marks_->put(mark_key(file), *newest.back().end);
        held += newest.back().records.size();
    }
    if (newest.size() == 1) // one file: its records as they are
        head.newest = std::move(newest.front().records);
    else {
        head.newest.reserve(held);
        platform::advise_large_pages(head.newest.data(), head.newest.capacity() * sizeof(QSORecord));
    }
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
        if (!it->error.isEmpty())
            head.newest_errors << it->error;
        if (newest.size() > 1)
            std::move(it->records.begin(), it->records.end(), std::back_inserter(head.newest));
    }
    read_errors_ = head.newest_errors;
    // The older ones only counted.
    std::vector<std::size_t> counts(std::size_t(files.size()));
    for_each_in_parallel(counts.size(), [&](std::size_t f) { counts[f] = count_month_file(files[qsizetype(f)]); });
    for (std::size_t n : counts)
        head.older_records += n;
    head.older = files;
    return head;
}

std::vector<QSORecord> ADIFLog::load_recent(const QString &path, std::optional<qsizetype> limit,
                                            bool record_order)
{
    read_errors_.clear();
    recover_month_moves();
    LogFiles loaded = read_files(path.isEmpty() ? month_files() : QStringList {path}, end_marks_.get());
    read_errors_ = loaded.errors;
    std::vector<QSORecord> records = std::move(loaded.records);
    if (!record_order)
        std::stable_sort(records.begin(), records.end(), [](const QSORecord &a, const QSORecord &b) {
            if (!b.when_utc)
                return false;
            if (!a.when_utc)
                return true;
            return *a.when_utc < *b.when_utc;
        });
    if (limit) {
        const qsizetype keep = std::max<qsizetype>(0, *limit);
        if (qsizetype(records.size()) > keep)
            records.erase(records.begin(), records.end() - keep);
    }
    return records;
}

QString ADIFLog::modify(const QSORecord &original, const std::optional<QSORecord> &replacement)
{
    std::lock_guard storage(log_storage_mutex());
    recover_month_moves();

    // 1. The record's file must lie directly in the log folder.
    const QFileInfo source_info(original.source_path);
    const QString path = source_info.canonicalFilePath();
    const QString dir = QFileInfo(log_dir_).canonicalFilePath();
    if (original.source_path.isEmpty() || path.isEmpty() || dir.isEmpty() ||
        QFileInfo(path).absolutePath() != dir || !ends_with_adi(path))
        throw Error("ログの保存先を確認できません。一覧を開き直してください。");
    const QString file_name = QFileInfo(path).fileName();

    // 2. One attempt at the file's lock, no wait.
    EditLock lock(path, "ログを使用中です。しばらくして再試行してください。");

    // 3. The file must be exactly as it was read.
    // The hash is made beside the parse; the hash decides first.
    const QByteArray before = lf::read_all(path);
    auto hash = std::async(std::launch::async, [&before] { return lf::sha256_hex(before); });
    std::string_view view;
    AdifBytes parsed;
    std::exception_ptr unreadable;
    try {
        view = lf::checked_file_text(before);
        parsed = read_adif_bytes(view);
    } catch (...) {
        unreadable = std::current_exception();
    }
    if (hash.get() != original.source_hash)
        throw Error("ログが変更されています。一覧を更新してから再操作してください。");
    if (unreadable)
        std::rethrow_exception(unreadable);
    const bool bom = lf::has_bom(before);

    // 4. The record.
    if (original.source_index < 0 || original.source_index >= std::int64_t(parsed.records.size()))
        throw Error("対象QSOが見つかりません。");
    const AdifByteRecord &span = parsed.records[size_t(original.source_index)];
    const auto start = size_t(span.start), end = size_t(span.end);
    // What the rewritten text must read back as: every other record as it
    // was read, and the edited one as written.
    std::vector<Fields> expected = fields_of_records(parsed);
    expected.erase(expected.begin() + original.source_index);
    // The new bytes: a byte-order mark kept, then the text.
    const auto start_text = [&](qsizetype extra) {
        QByteArray out;
        out.reserve(before.size() + extra);
        if (bom)
            out.append(lf::BOM.data(), qsizetype(lf::BOM.size()));
        return out;
    };

    QByteArray new_bytes;
    std::vector<std::pair<QByteArray, QByteArray>> emitted; // the edited record's fields: name, value
    std::vector<AdifByteField> edited_fields;                // the same, viewing emitted
    if (!replacement) {
        // 5. Delete: the span goes, the line end after it stays.
        new_bytes = start_text(0);
        new_bytes.append(view.substr(0, start)).append(view.substr(end));
    } else {
        // 6. The new values.
        if (replacement->call.trimmed().isEmpty() || !replacement->when_utc)
            throw ValueError("CALLと日時を入力してください。");
        const QDateTime utc = utc_time(*replacement->when_utc);
        std::vector<std::pair<QString, QString>> values = edit_values(*replacement);
        if (replacement->freq_hz == original.freq_hz)
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [](const auto &v) { return v.first == u"FREQ" || v.first == u"BAND"; }),
                         values.end());

        // 7. Rewrite in place.
        const QByteArray record =
            edited_record(view.substr(start, end - start), fields_of(parsed, span), start, values,
                          edit_values(original), emitted);
        for (const auto &[name, value] : emitted)
            edited_fields.push_back({0, 0, text_of(name), text_of(value), false});

        // 8. Another UTC month: move the record between the two files.
        const QString target_name = month_name(utc);
        if (target_name.compare(file_name, Qt::CaseInsensitive) != 0 && is_month_name(file_name)) {
            QByteArray new_source = start_text(0);
            new_source.append(view.substr(0, start)).append(view.substr(end));
            check_rewrite(text_of(new_source).substr(bom ? lf::BOM.size() : 0), expected);
            return move_month(path, before, new_source, record, edited_fields, month_file(target_name));
        }
        new_bytes = start_text(record.size());
        new_bytes.append(view.substr(0, start)).append(record).append(view.substr(end));
        expected.insert(expected.begin() + original.source_index, Fields(edited_fields));
    }
    // 9. The new bytes must read back as meant.
    check_rewrite(text_of(new_bytes).substr(bom ? lf::BOM.size() : 0), expected);

    // 10. The edit copy.
    const QString backups = QDir(log_dir_).filePath(QStringLiteral("backups"));
    lf::make_dirs(backups);
    const QString bak = QDir(backups).filePath(
        file_name + u'.' + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + u'_' +
        lf::random_hex(8) + QStringLiteral(".bak"));
    lf::write_exclusive(bak, before);

    // 11. Replace, after a last comparison.
    QString temp;
    try {
        temp = lf::write_temp(QFileInfo(path).absolutePath(), u'.' + file_name, QStringLiteral(".tmp"), new_bytes);
        if (lf::read_all(path) != before)
            throw Error("保存直前にログが変更されました。一覧を更新してください。");
        lf::replace(temp, path);
        temp.clear();
    } catch (...) {
        remove_quietly(temp);
        throw;
    }

    // 12. Prune; a failure is only logged.
    prune_after_success(log_dir_);
    return bak;
}

QString ADIFLog::move_month(const QString &source, const QByteArray &source_bytes, const QByteArray &new_source,
                            const QByteArray &record_text, std::span<const AdifByteField> record_fields,
                            const QString &target_path)
{
    // 1. The target's lock.
    const QFileInfo target_info(target_path);
    const QString target = target_info.exists() ? target_info.canonicalFilePath() : target_info.absoluteFilePath();
    EditLock lock(target, "移動先ログを使用中です。再試行してください。");

    // 2. The target as it is.
    std::optional<QByteArray> before;
    if (QFileInfo::exists(target)) {
        before = lf::read_all(target);
        lf::checked_file_text(*before);
        // Like an append, the record must not land on a torn end.
        check_complete_end(target, *before);
    }

    // 3. The recovery folder with both files as they were.
    const QString backups = QDir(log_dir_).filePath(QStringLiteral("backups"));
    lf::make_dirs(backups);
    QString folder;
    for (;;) {
        folder = QDir(backups).filePath(QStringLiteral("month_move_") + lf::random_hex(32));
        if (!QFileInfo::exists(folder))
            break;
    }
    const QDir journal(folder);
    // Until the journal's names are written the folder holds nothing a
    // later start could use: a failure before then takes it away again.
    const auto journal_step = [&folder](const auto &step) {
        try {
            step();
        } catch (...) {
            QDir(folder).removeRecursively();
            throw;
        }
    };
    journal_step([&] {
        lf::make_dirs(folder);
        lf::fsync_dir(backups);
        lf::write_exclusive(journal.filePath(QFileInfo(source).fileName()), source_bytes);
        if (before)
            lf::write_exclusive(journal.filePath(QFileInfo(target).fileName()), *before);
    });

    // 4. New bytes of both files.
    QByteArray new_target = before ? *before : QByteArray(MINIMAL_HEADER);
    new_target += "\r\n";
    new_target += record_text;
    new_target += "\r\n";
    // The moved record must read back as written in its new file.
    journal_step([&] {
        AdifBytes old_target;
        std::vector<Fields> expected;
        if (before) {
            old_target = read_adif_bytes(lf::checked_file_text(*before));
            expected = fields_of_records(old_target);
        }
        expected.push_back(record_fields);
        check_rewrite(lf::checked_file_text(new_target), expected);
    });

    // The move's journal: the new bytes of both files, then the names,
    // written last, so that a move cut short can be finished at the next
    // start (see recover_month_moves).
    journal_step([&] {
        lf::write_exclusive(journal.filePath(QStringLiteral("move.target.new")), new_target);
        lf::write_exclusive(journal.filePath(QStringLiteral("move.source.new")), new_source);
        lf::write_exclusive(journal.filePath(QStringLiteral("move.names")),
                            (QFileInfo(source).fileName() + u'\n' + QFileInfo(target).fileName() + u'\n' +
                             (before ? u'1' : u'0') + u'\n')
                                .toUtf8());
    });
    const auto finished = [&journal] {
        try {
            lf::write_exclusive(journal.filePath(QStringLiteral("move.done")), "done\n");
        } catch (const std::exception &) {
            // The next start finds both files as the journal says and ends it then.
        }
    };
    const auto unchanged = [](const QString &file, const std::optional<QByteArray> &bytes) {
        return bytes ? QFileInfo::exists(file) && lf::read_all(file) == *bytes : !QFileInfo::exists(file);
    };

    // 5. Both new files are written aside first, so that each replaces its
    // file right after the check that the file is still as it was read (an
    // append of another program meanwhile must not be lost).
    const QString dir = QFileInfo(target).absolutePath();
    QString target_temp, source_temp;
    try {
        target_temp = lf::write_temp(dir, u'.' + QFileInfo(target).fileName(), QStringLiteral(".tmp"), new_target);
        source_temp = lf::write_temp(dir, u'.' + QFileInfo(source).fileName(), QStringLiteral(".tmp"), new_source);
        // 6. Neither file may have changed. Target first, then the source.
        if (!unchanged(source, source_bytes) || !unchanged(target, before)) {
            finished();
            throw Error("ログが変更されています。一覧を更新してください。");
        }
        lf::replace(target_temp, target);
        target_temp.clear();
    } catch (...) {
        remove_quietly(target_temp);
        remove_quietly(source_temp);
        throw;
    }
    try {
        if (!unchanged(source, source_bytes))
            throw Error("ログが変更されています。一覧を更新してください。");
        lf::replace(source_temp, source);
        source_temp.clear();
    } catch (...) {
        // A failed source puts the target back, with whatever was appended
        // to it since.
        remove_quietly(source_temp);
        try {
            const std::optional<QByteArray> now =
                QFileInfo::exists(target) ? std::optional(lf::read_all(target)) : std::nullopt;
            if (now && now->startsWith(new_target) && now->size() > new_target.size())
                lf::atomic_write(target, (before ? *before : QByteArray(MINIMAL_HEADER)) + now->mid(new_target.size()));
            else if (before)
                lf::atomic_write(target, *before);
            else
                lf::remove_file(target);
            finished();
        } catch (...) {
            // The recovery folder still holds the target as it was.
        }
        throw;
    }
    finished();

    // 7. Prune; a failure is only logged.
    prune_after_success(log_dir_);
    return folder;
}

namespace {

const char MOVE_IN_BOTH[] =
    "{call}（{time} UTC）のQSOが {source} と {target} の両方にあります。月をまたぐ移動が中断した後、ファイルが変更されたため、自動では直せません。"
    "どちらか一方から削除してください（移動前のファイル: {folder}）。";
const char MOVE_IN_NEITHER[] =
    "{call}（{time} UTC）のQSOが {source} にも {target} にもありません。月をまたぐ移動が中断した後、ファイルが変更されました。"
    "移動前のファイルが {folder} にあります。";

// A record as the reader reads it: each field's name (upper case) and value.
using RecordFields = std::vector<std::pair<QByteArray, QByteArray>>;

// The records of a month file's bytes (an optional byte-order mark, then
// strict UTF-8).
std::vector<RecordFields> records_of(const QByteArray &bytes)
{
    const AdifBytes read = read_adif_bytes(lf::checked_file_text(bytes));
    std::vector<RecordFields> out;
    out.reserve(read.records.size());
    for (const AdifByteRecord &record : read.records) {
        RecordFields &fields = out.emplace_back();
        fields.reserve(record.field_count);
        for (const AdifByteField &field : fields_of(read, record))
            fields.emplace_back(QByteArray(field.name.data(), qsizetype(field.name.size())).toUpper(),
                                QByteArray(field.value.data(), qsizetype(field.value.size())));
    }
    return out;
}

qsizetype occurrences(const std::vector<RecordFields> &records, const RecordFields &record)
{
    return qsizetype(std::count(records.begin(), records.end(), record));
}

// The QSO a moved record holds, as the operator knows it: call and time.
QString qso_label(const RecordFields &record, QString *time)
{
    QString call;
    std::string_view date, time_on;
    for (const auto &[name, value] : record) {
        if (name == "CALL")
            call = QString::fromUtf8(value);
        else if (name == "QSO_DATE")
            date = text_of(value);
        else if (name == "TIME_ON")
            time_on = text_of(value);
    }
    const std::optional<QDateTime> when = month_reader::qso_time(&date, &time_on);
    *time = when ? when->toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                 : QString::fromUtf8(date.data(), qsizetype(date.size())) + u' ' +
                       QString::fromUtf8(time_on.data(), qsizetype(time_on.size()));
    return call;
}

} // namespace

void ADIFLog::recover_month_moves()
{
    move_notices_.clear();
    const QDir backups(QDir(log_dir_).filePath(QStringLiteral("backups")));
    if (!backups.exists())
        return;
    const QStringList folders =
        backups.entryList({QStringLiteral("month_move_*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : folders) {
        const QDir folder(backups.filePath(name));
        if (folder.exists(QStringLiteral("move.done")) || !folder.exists(QStringLiteral("move.names")))
            continue; // ended, or from before journals were kept, or cut short before any log was written
        try {
            const QStringList names =
                QString::fromUtf8(lf::read_all(folder.filePath(QStringLiteral("move.names")))).split(u'\n');
            if (names.size() < 3 || !is_month_name(names[0]) || !is_month_name(names[1]))
                continue;
            const QString source = QDir(log_dir_).filePath(names[0]);
            const QString target = QDir(log_dir_).filePath(names[1]);
            const bool target_existed = names[2] == u"1";
            // Both months stay locked while the files are checked against
            // the journal and the move is ended: no edit, move or other
            // recovery can change them meanwhile.
            QLockFile source_lock(source + QStringLiteral(".lock"));
            QLockFile target_lock(target + QStringLiteral(".lock"));
            if (!try_file_lock(source_lock, source) || !try_file_lock(target_lock, target)) {
                diagnostics::event("app", QStringLiteral("Month move ") + name + QStringLiteral(" waits: its logs are in use"));
                continue;
            }
            const QByteArray old_source = lf::read_all(folder.filePath(names[0]));
            const QByteArray new_source = lf::read_all(folder.filePath(QStringLiteral("move.source.new")));
            const QByteArray new_target = lf::read_all(folder.filePath(QStringLiteral("move.target.new")));
            const QByteArray old_target = target_existed ? lf::read_all(folder.filePath(names[1])) : QByteArray();
            const std::vector<RecordFields> old_source_records = records_of(old_source);
            const std::vector<RecordFields> new_source_records = records_of(new_source);
            const std::vector<RecordFields> old_target_records =
                target_existed ? records_of(old_target) : std::vector<RecordFields>();
            const std::vector<RecordFields> new_target_records = records_of(new_target);
            if (new_target_records.empty() || old_source_records.size() != new_source_records.size() + 1)
                throw ValueError(QStringLiteral("the journal does not describe one moved record"));
            // The record as it was (the first one the source lost) and as moved.
            std::size_t index = 0;
            while (index < new_source_records.size() && old_source_records[index] == new_source_records[index])
                ++index;
            const RecordFields &original = old_source_records[index];
            const RecordFields &moved = new_target_records.back();

            const bool source_exists = QFileInfo::exists(source);
            const QByteArray source_now = source_exists ? lf::read_all(source) : QByteArray();
            const bool target_exists = QFileInfo::exists(target);
            const QByteArray target_now = target_exists ? lf::read_all(target) : QByteArray();
            // Where the QSO is now, by the records the files hold (a file
            // may have taken other records meanwhile).
            const std::vector<RecordFields> source_now_records =
                source_exists ? records_of(source_now) : std::vector<RecordFields>();
            const std::vector<RecordFields> target_now_records =
                target_exists ? records_of(target_now) : std::vector<RecordFields>();
            const bool in_source =
                occurrences(source_now_records, original) >= occurrences(old_source_records, original);
            const bool in_target = occurrences(target_now_records, moved) > occurrences(old_target_records, moved);

            QString outcome;
            bool done = true;
            if (in_target && !in_source) {
                outcome = QStringLiteral("was complete");
            } else if (!in_target && in_source) {
                outcome = QStringLiteral("had not started");
            } else if (in_target && source_exists && source_now.startsWith(old_source)) {
                // Cut short between the two writes: the record is in both
                // months. The source as the move meant it, with whatever
                // was appended to it since.
                const QByteArray appended = source_now.mid(old_source.size());
                const QByteArray finished = new_source + appended;
                std::vector<RecordFields> expected = new_source_records;
                expected.insert(expected.end(), source_now_records.begin() + qsizetype(old_source_records.size()),
                                source_now_records.end());
                if (records_of(finished) != expected)
                    throw ValueError(QStringLiteral("the records appended since would not read back"));
                QString temp = lf::write_temp(log_dir_, u'.' + names[0], QStringLiteral(".tmp"), finished);
                try {
                    if (lf::read_all(source) != source_now)
                        throw ValueError(QStringLiteral("the source changed while the move was being ended"));
                    lf::replace(temp, source);
                } catch (...) {
                    remove_quietly(temp);
                    throw;
                }
                outcome = appended.isEmpty() ? QStringLiteral("finished")
                                             : QStringLiteral("finished, keeping the records appended since");
            } else {
                // The files changed in a way the journal cannot account
                // for: the journal stays, and the operator is told.
                done = false;
                QString time;
                const QString call = qso_label(moved, &time);
                move_notices_ << format(tr(in_target ? MOVE_IN_BOTH : MOVE_IN_NEITHER), arg(QStringLiteral("call"), call),
                                        arg(QStringLiteral("time"), time), arg(QStringLiteral("source"), names[0]),
                                        arg(QStringLiteral("target"), names[1]),
                                        arg(QStringLiteral("folder"), QDir::toNativeSeparators(folder.path())));
                outcome = in_target ? QStringLiteral("left for the operator: the QSO is in both months")
                                    : QStringLiteral("left for the operator: the QSO is in neither month");
            }
            if (done)
                lf::write_exclusive(folder.filePath(QStringLiteral("move.done")), "done\n");
            diagnostics::event("app", QStringLiteral("Month move ") + name + u' ' + outcome);
        } catch (const std::exception &e) {
            diagnostics::event("app", QStringLiteral("Month move ") + name + QStringLiteral(" could not be ended: ") +
                                          QString::fromLocal8Bit(e.what()));
        }
    }
}

} // namespace ravelk
