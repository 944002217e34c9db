// The monthly log store (ADIFLog).
#include "logbook/adif.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "logbook/digits.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "logbook/backup.h"
#include "logbook/log_files.h"
#include "logbook/log_retention.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <iterator>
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

std::optional<QDateTime> qso_time(const QString *date, const QString *time)
{
    if (!date || !time || date->size() != 8)
        return std::nullopt;
    // QSO_DATE YYYYMMDD, TIME_ON's first six characters padded with "0".
    int digits[14];
    for (int k = 0; k < 14; ++k) {
        const QChar c = k < 8 ? date->at(k) : (k - 8 < time->size() ? time->at(k - 8) : QChar(u'0'));
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits[k] = c.unicode() - u'0';
    }
    const auto number = [&](int at, int len) {
        int v = 0;
        for (int k = at; k < at + len; ++k)
            v = v * 10 + digits[k];
        return v;
    };
    const QDate qd(number(0, 4), number(4, 2), number(6, 2));
    const int h = number(8, 2), m = number(10, 2), s = number(12, 2);
    if (!qd.isValid() || h > 23 || m > 59 || s > 59)
        return std::nullopt;
    return QDateTime(qd, QTime(h, m, s), Qt::UTC);
}

QString display_error(const std::exception &e)
{
    if (const auto *err = dynamic_cast<const Error *>(&e))
        return tr(err->text());
    return QString::fromLocal8Bit(e.what());
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void raise_incomplete_end(const QString &path)
{
    throw IoError(QStringLiteral("Cannot append to %1: the file does not end with a complete record; "
                                 "repair the file, then log the QSO again.")
                      .arg(QDir::toNativeSeparators(path)),
                  path);
}

// A file that does not end in a complete <EOR> or <EOH> (a torn record left
// by a crash, or a field that runs on) must not take another record: it
// would merge with the torn one or vanish inside its value.
void check_complete_end(const QString &path, const QByteArray &bytes)
{
    if (adif_end_state(bytes, true) != AdifEnd::Complete)
        raise_incomplete_end(path);
}

struct FileEnd {
    bool empty = false;   // no bytes at all
    bool newline = false; // the last byte is a line feed
};

// The end of an existing month file, checked for another record.
FileEnd checked_file_end(const QString &path)
{
    for (qint64 window = ADIFLog::TAIL_WINDOW;; window *= 8) {
        qint64 offset = 0;
        const QByteArray tail = lf::read_tail(path, window, &offset);
        switch (adif_end_state(tail, offset == 0)) {
        case AdifEnd::Complete:
            return {offset == 0 && tail.isEmpty(), tail.endsWith('\n')};
        case AdifEnd::Incomplete:
            raise_incomplete_end(path);
        case AdifEnd::Unknown:
            break;
        }
    }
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
        // report what the file system says, not a busy log.
        const QString dir = QFileInfo(path).absolutePath();
        QFile::remove(lf::write_temp(dir, QStringLiteral(".ravelk-lock-"), QStringLiteral(".tmp"), "x"));
        throw IoError(QStringLiteral("Cannot create the lock file %1").arg(QDir::toNativeSeparators(path + QStringLiteral(".lock"))),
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

// The fields of each record of a text, in order.
using TokenList = std::vector<std::pair<QString, QString>>;
std::vector<TokenList> token_lists(const std::vector<AdifSpan> &spans)
{
    std::vector<TokenList> lists;
    for (const AdifSpan &span : spans) {
        TokenList list;
        for (const AdifToken &t : span.tokens)
            list.emplace_back(t.name, t.value);
        lists.push_back(std::move(list));
    }
    return lists;
}

const char REWRITE_REFUSED[] = "編集するとADIFの記録の区切りが変わるため、保存しませんでした。";

// A rewritten text must read back as exactly the records meant: an edit
// that let the text around a removed field join into a tag (a stray "<"
// before it and "EOR>" after it) would cut a record short.
void check_rewrite(const std::u32string &text, const std::vector<TokenList> &expected)
{
    std::vector<AdifSpan> spans;
    try {
        spans = record_spans(text);
    } catch (const ValueError &) {
        throw ValueError(REWRITE_REFUSED);
    }
    if (token_lists(spans) != expected)
        throw ValueError(REWRITE_REFUSED);
}

} // namespace

AdifEnd adif_end_state(QByteArrayView bytes, bool whole_file)
{
    qsizetype end = bytes.size();
    while (end > 0 && is_blank(bytes[end - 1]))
        --end;
    const qsizetype trailing = bytes.size() - end; // ASCII blanks: one code point each
    const QByteArrayView bom(lf::BOM.data(), qsizetype(lf::BOM.size()));
    const qsizetype start = whole_file && bytes.startsWith(bom) ? bom.size() : 0;
    if (end <= start)
        return whole_file ? AdifEnd::Complete : AdifEnd::Unknown; // nothing but blanks (so far)
    if (end - start < 5)
        return whole_file ? AdifEnd::Incomplete : AdifEnd::Unknown;
    const QByteArray last = bytes.sliced(end - 5, 5).toByteArray().toUpper();
    if (last != "<EOR>" && last != "<EOH>")
        return AdifEnd::Incomplete; // the last bytes alone say so
    // The tag must be a real delimiter, not text inside a value.
    if (whole_file) {
        std::optional<std::u32string> text;
        try {
            text = lf::decode_utf8(std::string_view(bytes.data() + start, size_t(bytes.size() - start)));
        } catch (const ValueError &) {
            return AdifEnd::Complete; // bad bytes elsewhere leave the byte check standing
        }
        try {
            qsizetype after = 0;
            count_records(*text, &after);
            return after == qsizetype(text->size()) - trailing ? AdifEnd::Complete : AdifEnd::Incomplete;
        } catch (const ValueError &) {
            return AdifEnd::Incomplete; // a field whose length runs past the end
        }
    }
    // A part may begin inside a value. Reading from a line start (or the
    // first whole character) and asking for a record before the last one
    // puts the parse on a record boundary before the last record; what
    // does not settle that way is left to a larger part.
    qsizetype from = bytes.indexOf('\n');
    if (from >= 0 && from < end) {
        ++from;
    } else {
        from = 0;
        while (from < 3 && from < end && (uchar(bytes[from]) & 0xC0) == 0x80)
            ++from; // the rest of a character cut by the part's start
    }
    std::u32string text;
    try {
        text = lf::decode_utf8(std::string_view(bytes.data() + from, size_t(bytes.size() - from)));
    } catch (const ValueError &) {
        return AdifEnd::Unknown;
    }
    try {
        qsizetype after = 0;
        if (count_records(text, &after) >= 2 && after == qsizetype(text.size()) - trailing)
            return AdifEnd::Complete;
    } catch (const ValueError &) {
    }
    return AdifEnd::Unknown;
}

ADIFLog::ADIFLog(const QString &log_dir)
{
    log_dir_ = log_dir.isEmpty() ? QDir(paths::app_root()).filePath(QStringLiteral("logdata"))
                                 : QDir(log_dir).absolutePath();
    lf::make_dirs(log_dir_);
    recover_month_moves();
    remove_leftover_temporaries(log_dir_);
}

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
        // Only the file's end is read: what the check needs.
        const FileEnd existing = checked_file_end(path);
        if (!existing.empty && !existing.newline)
            bytes = "\r\n";
        bytes += existing.empty ? adif_header().toUtf8() + record : record;
    }
    lf::append_durably(path, bytes);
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
};

ParsedFile parse_month_file(const QString &file)
{
    ParsedFile parsed;
    const QFileInfo info(file);
    if (!info.exists())
        return parsed;
    QByteArray bytes;
    std::u32string text;
    std::vector<AdifSpan> spans;
    try {
        bytes = lf::read_all(file);
        text = lf::decode_file_text(bytes);
        spans = record_spans(text);
    } catch (const std::exception &e) {
        parsed.error = info.fileName() + QStringLiteral(": ") + display_error(e);
        return parsed;
    }
    const QString hash = lf::sha256_hex(bytes);
    const QString source = info.canonicalFilePath();
    std::vector<QSORecord> &records = parsed.records;
    records.reserve(spans.size());
    for (size_t index = 0; index < spans.size(); ++index) {
        enum Slot { CALL, RST_SENT, RST_RCVD, STX_STRING, STX, SRX_STRING, SRX, STATION, FREQ, DATE, TIME, BAND, N };
        static const QHash<QString, int> known = {
            {"CALL", CALL}, {"RST_SENT", RST_SENT}, {"RST_RCVD", RST_RCVD}, {"STX_STRING", STX_STRING},
            {"STX", STX}, {"SRX_STRING", SRX_STRING}, {"SRX", SRX}, {"STATION_CALLSIGN", STATION},
            {"FREQ", FREQ}, {"QSO_DATE", DATE}, {"TIME_ON", TIME}, {"BAND", BAND}};
        const QString *slot[N] = {};
        for (const AdifToken &token : spans[index].tokens)
            if (const auto it = known.constFind(token.name); it != known.constEnd())
                slot[*it] = &token.value; // a later duplicate wins
        if (!slot[CALL] || slot[CALL]->isEmpty())
            continue;
        QSORecord q;
        q.call = *slot[CALL];
        q.rst_sent = slot[RST_SENT] ? *slot[RST_SENT] : QStringLiteral("599");
        q.rst_rcvd = slot[RST_RCVD] ? *slot[RST_RCVD] : QStringLiteral("599");
        q.sent = slot[STX_STRING] ? *slot[STX_STRING] : slot[STX] ? *slot[STX] : QString();
        q.rcvd = slot[SRX_STRING] ? *slot[SRX_STRING] : slot[SRX] ? *slot[SRX] : QString();
        q.station_callsign = slot[STATION] ? *slot[STATION] : QString();
        if (slot[FREQ] && !slot[FREQ]->isEmpty())
            q.freq_hz = hz_from_mhz_text(*slot[FREQ]);
        q.when_utc = qso_time(slot[DATE], slot[TIME]);
        q.stored_band = slot[BAND] ? slot[BAND]->toLower() : QString();
        q.source_path = source;
        q.source_index = std::int64_t(index);
        q.source_hash = hash;
        records.push_back(std::move(q));
    }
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

LogFiles read_log_files(const QStringList &files)
{
    // Each file is read and parsed on its own; the records and the errors
    // are then taken in file order.
    std::vector<ParsedFile> parsed(std::size_t(files.size()));
    for_each_in_parallel(parsed.size(), [&](std::size_t f) { parsed[f] = parse_month_file(files[qsizetype(f)]); });
    std::size_t total = 0;
    for (const ParsedFile &p : parsed)
        total += p.records.size();
    LogFiles out;
    out.records.reserve(total);
    for (ParsedFile &p : parsed) {
        if (!p.error.isEmpty())
            out.errors << p.error;
        std::move(p.records.begin(), p.records.end(), std::back_inserter(out.records));
    }
    return out;
}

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
        newest.push_back(parse_month_file(files.takeLast()));
        held += newest.back().records.size();
    }
    head.newest.reserve(held);
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
        if (!it->error.isEmpty())
            head.newest_errors << it->error;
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
    LogFiles loaded = read_log_files(path.isEmpty() ? month_files() : QStringList {path});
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
    const QByteArray before = lf::read_all(path);
    if (lf::sha256_hex(before) != original.source_hash)
        throw Error("ログが変更されています。一覧を更新してから再操作してください。");
    const bool bom = lf::has_bom(before);
    const std::u32string text = lf::decode_file_text(before);
    const std::vector<AdifSpan> spans = record_spans(text);

    // 4. The record.
    if (original.source_index < 0 || original.source_index >= std::int64_t(spans.size()))
        throw Error("対象QSOが見つかりません。");
    const AdifSpan &span = spans[size_t(original.source_index)];
    const std::u32string_view view(text);
    const auto start = size_t(span.start), end = size_t(span.end);

    std::u32string new_text;
    std::optional<TokenList> edited_tokens; // none: a delete
    std::vector<TokenList> others = token_lists(spans);
    others.erase(others.begin() + original.source_index);
    if (!replacement) {
        // 5. Delete: the span goes, the line end after it stays.
        new_text.append(view.substr(0, start)).append(view.substr(end));
    } else {
        // 6. The new values.
        const QString call = replacement->call.trimmed();
        if (call.isEmpty() || !replacement->when_utc)
            throw ValueError("CALLと日時を入力してください。");
        const QDateTime utc = utc_time(*replacement->when_utc);
        std::vector<std::pair<QString, QString>> values = {
            {"CALL", call.toUpper()},
            {"QSO_DATE", utc.date().toString(QStringLiteral("yyyyMMdd"))},
            {"TIME_ON", utc.time().toString(QStringLiteral("HHmmss"))},
            {"RST_SENT", replacement->rst_sent},
            {"RST_RCVD", replacement->rst_rcvd},
            {"FREQ", replacement->freq_mhz()},
            {"BAND", replacement->band()},
            {"STX_STRING", replacement->sent},
            {"SRX_STRING", replacement->rcvd},
            {"STX", digits::all_ascii(replacement->sent) ? digits::integer_text(replacement->sent) : QString()},
            {"SRX", digits::all_ascii(replacement->rcvd) ? digits::integer_text(replacement->rcvd) : QString()},
        };
        if (replacement->freq_hz == original.freq_hz)
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [](const auto &v) { return v.first == u"FREQ" || v.first == u"BAND"; }),
                         values.end());
        // The reports are written even when empty, as a new record writes
        // them: a missing report reads back as "599", so leaving it out
        // would put back a value the operator cleared.
        const auto kept = [](const std::pair<QString, QString> &v) {
            return !v.second.isEmpty() || v.first == u"RST_SENT" || v.first == u"RST_RCVD";
        };
        const auto find_value = [&](const QString &name) -> const std::pair<QString, QString> * {
            for (const auto &v : values)
                if (v.first == name)
                    return &v;
            return nullptr;
        };

        // 7. Rewrite in place.
        std::u32string record;
        TokenList emitted;
        QStringList written;
        size_t at = start;
        for (const AdifToken &token : span.tokens) {
            record.append(view.substr(at, size_t(token.start) - at));
            if (const auto *v = find_value(token.name)) {
                if (!written.contains(token.name)) {
                    written << token.name;
                    if (kept(*v)) {
                        record += _field(v->first, v->second).toStdU32String();
                        emitted.emplace_back(v->first, v->second);
                    }
                }
            } else {
                record.append(view.substr(size_t(token.start), size_t(token.end - token.start)));
                emitted.emplace_back(token.name, token.value);
            }
            at = size_t(token.end);
        }
        const size_t eor = end - 5; // "<EOR>" in any letter case
        record.append(view.substr(at, eor - at));
        for (const auto &v : values)
            if (!written.contains(v.first) && kept(v)) {
                record += (u' ' + _field(v.first, v.second)).toStdU32String();
                emitted.emplace_back(v.first, v.second);
            }
        record += U"<EOR>";
        edited_tokens = std::move(emitted);

        // 8. Another UTC month: move the record between the two files.
        const QString target_name = month_name(utc);
        if (target_name.compare(file_name, Qt::CaseInsensitive) != 0 && is_month_name(file_name)) {
            std::u32string without;
            without.append(view.substr(0, start)).append(view.substr(end));
            check_rewrite(without, others);
            const QString result =
                move_month(path, before, bom, without, record, *edited_tokens, month_file(target_name));
            return result;
        }
        new_text.append(view.substr(0, start)).append(record).append(view.substr(end));
    }
    std::vector<TokenList> expected = others;
    if (edited_tokens)
        expected.insert(expected.begin() + original.source_index, *edited_tokens);
    check_rewrite(new_text, expected);

    // 9. Encode, keeping a byte-order mark.
    QByteArray new_bytes = lf::encode_utf8(new_text);
    if (bom)
        new_bytes.prepend(lf::BOM.data(), qsizetype(lf::BOM.size()));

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

QString ADIFLog::move_month(const QString &source, const QByteArray &source_bytes, bool source_bom,
                            const std::u32string &without_record, const std::u32string &record_text,
                            const std::vector<std::pair<QString, QString>> &record_tokens, const QString &target_path)
{
    // 1. The target's lock.
    const QFileInfo target_info(target_path);
    const QString target = target_info.exists() ? target_info.canonicalFilePath() : target_info.absoluteFilePath();
    EditLock lock(target, "移動先ログを使用中です。再試行してください。");

    // 2. The target as it is.
    std::optional<QByteArray> before;
    if (QFileInfo::exists(target)) {
        before = lf::read_all(target);
        lf::decode_file_text(*before);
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
    lf::make_dirs(folder);
    lf::fsync_dir(backups);
    lf::write_exclusive(QDir(folder).filePath(QFileInfo(source).fileName()), source_bytes);
    if (before)
        lf::write_exclusive(QDir(folder).filePath(QFileInfo(target).fileName()), *before);

    // 4. New bytes of both files.
    QByteArray new_target = before ? *before : QByteArray(MINIMAL_HEADER);
    new_target += "\r\n";
    new_target += lf::encode_utf8(record_text);
    new_target += "\r\n";
    // The moved record must read back as written in its new file.
    {
        std::vector<TokenList> expected;
        if (before)
            expected = token_lists(record_spans(lf::decode_file_text(*before)));
        expected.push_back(record_tokens);
        check_rewrite(lf::decode_file_text(new_target), expected);
    }
    QByteArray new_source = lf::encode_utf8(without_record);
    if (source_bom)
        new_source.prepend(lf::BOM.data(), qsizetype(lf::BOM.size()));

    // The move's journal: the new bytes of both files, then the names,
    // written last, so that a move cut short can be finished at the next
    // start (see recover_month_moves).
    const QDir journal(folder);
    lf::write_exclusive(journal.filePath(QStringLiteral("move.target.new")), new_target);
    lf::write_exclusive(journal.filePath(QStringLiteral("move.source.new")), new_source);
    lf::write_exclusive(journal.filePath(QStringLiteral("move.names")),
                        (QFileInfo(source).fileName() + u'\n' + QFileInfo(target).fileName() + u'\n' +
                         (before ? u'1' : u'0') + u'\n')
                            .toUtf8());
    const auto finished = [&journal] {
        try {
            lf::write_exclusive(journal.filePath(QStringLiteral("move.done")), "done\n");
        } catch (const std::exception &) {
            // The next start finds both files as the journal says and ends it then.
        }
    };

    // 5. Neither file may have changed.
    const bool source_same = lf::read_all(source) == source_bytes;
    const bool target_same = before ? (QFileInfo::exists(target) && lf::read_all(target) == *before)
                                    : !QFileInfo::exists(target);
    if (!source_same || !target_same) {
        finished();
        throw Error("ログが変更されています。一覧を更新してください。");
    }

    // 6. Target first, then the source; a failed source puts the target back.
    lf::atomic_write(target, new_target);
    try {
        lf::atomic_write(source, new_source);
    } catch (...) {
        try {
            if (before)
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

void ADIFLog::recover_month_moves()
{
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
            // A move still running in another program holds these locks.
            QLockFile source_lock(source + QStringLiteral(".lock"));
            QLockFile target_lock(target + QStringLiteral(".lock"));
            if (!try_file_lock(source_lock, source) || !try_file_lock(target_lock, target)) {
                diagnostics::event("app", QStringLiteral("Month move ") + name + QStringLiteral(" waits: its logs are in use"));
                continue;
            }
            const QByteArray old_source = lf::read_all(folder.filePath(names[0]));
            const QByteArray new_source = lf::read_all(folder.filePath(QStringLiteral("move.source.new")));
            const QByteArray new_target = lf::read_all(folder.filePath(QStringLiteral("move.target.new")));
            const std::optional<QByteArray> old_target =
                target_existed ? std::optional(lf::read_all(folder.filePath(names[1]))) : std::nullopt;
            const bool source_exists = QFileInfo::exists(source);
            const QByteArray source_now = source_exists ? lf::read_all(source) : QByteArray();
            const bool target_exists = QFileInfo::exists(target);
            const std::optional<QByteArray> target_now =
                target_exists ? std::optional(lf::read_all(target)) : std::nullopt;
            QString outcome;
            if (target_now == new_target && source_exists && source_now == old_source) {
                // Cut short between the two writes: the record is in both months.
                lf::atomic_write(source, new_source);
                outcome = QStringLiteral("finished");
            } else if (target_now == new_target && source_exists && source_now == new_source) {
                outcome = QStringLiteral("was complete");
            } else if (target_now == old_target && source_exists && source_now == old_source) {
                outcome = QStringLiteral("had not started");
            } else {
                outcome = QStringLiteral("left as found: the files changed since");
            }
            lf::write_exclusive(folder.filePath(QStringLiteral("move.done")), "done\n");
            diagnostics::event("app", QStringLiteral("Month move ") + name + u' ' + outcome);
        } catch (const std::exception &e) {
            diagnostics::event("app", QStringLiteral("Month move ") + name + QStringLiteral(" could not be ended: ") +
                                          QString::fromLocal8Bit(e.what()));
        }
    }
}

} // namespace ravelk
