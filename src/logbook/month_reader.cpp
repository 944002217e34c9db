#include "logbook/month_reader.h"


#include "core/diagnostics.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "logbook/adif_scan.h"
#include "logbook/log_files.h"
#include "platform/memory.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>

namespace ravelk::month_reader {
namespace {

namespace lf = log_files;
namespace scan = adif_scan;

const char NOT_UTF8[] = "このファイルはUTF-8のテキストではありません（位置 {position} のバイト 0x{byte}）。UTF-8に変換するか、ログフォルダ {folder} の外へ移してください。";

// "<file name>: <error text>" for a month file that cannot be read.
QString read_error(const QFileInfo &info, const std::exception &e)
{
    QString text;
    if (const auto *bad = dynamic_cast<const lf::Utf8Error *>(&e))
        text = format(tr(NOT_UTF8),
                      arg(QStringLiteral("byte"), QStringLiteral("%1").arg(bad->byte(), 2, 16, QLatin1Char('0')).toUpper()),
                      arg(QStringLiteral("position"), bad->position()),
                      arg(QStringLiteral("folder"), QDir::toNativeSeparators(info.absolutePath())));
    else
        text = error_text(e, ForeignText::Verbatim);
    return info.fileName() + QStringLiteral(": ") + text;
}

bool all_ascii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Values that repeat from record to record (reports, bands, the own call,
// often the other station's call and the exchange) share one text: fewer
// allocations and a smaller log in memory. A bounded table of the last text
// made for each hash of the bytes.
class SharedTexts {
public:
    explicit SharedTexts(std::size_t capacity)
    {
        std::size_t n = 64;
        while (n < capacity && n < 8192)
            n *= 2;
        slots_.resize(n);
    }

    // The text of the bytes (valid UTF-8); lower: in lower case.
    QString get(std::string_view bytes, bool lower = false)
    {
        if (bytes.size() > KEY)
            return make(bytes, lower);
        std::uint64_t h = 1469598103934665603ULL ^ (lower ? 1 : 0);
        for (const char c : bytes)
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        Slot &slot = slots_[std::size_t(h ^ (h >> 29)) & (slots_.size() - 1)];
        if (slot.hash == h && slot.size == bytes.size() + 1 && std::memcmp(slot.key, bytes.data(), bytes.size()) == 0)
            return slot.text;
        slot.hash = h;
        slot.size = std::uint8_t(bytes.size() + 1);
        std::memcpy(slot.key, bytes.data(), bytes.size());
        slot.text = make(bytes, lower);
        return slot.text;
    }

private:
    static constexpr std::size_t KEY = 22;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint8_t size = 0; // key bytes + 1; 0: empty
        char key[KEY] = {};
        QString text;
    };

    static QString make(std::string_view bytes, bool lower)
    {
        QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        return lower ? std::move(text).toLower() : text;
    }

    std::vector<Slot> slots_;
};

// The frequency of a FREQ value, through the one decimal reader.
std::optional<std::int64_t> freq_hz(std::string_view bytes)
{
    char16_t wide[64];
    if (bytes.size() <= std::size(wide) && all_ascii(bytes)) {
        for (size_t k = 0; k < bytes.size(); ++k)
            wide[k] = char16_t(static_cast<unsigned char>(bytes[k]));
        return hz_from_mhz_text(QStringView(wide, qsizetype(bytes.size())));
    }
    return hz_from_mhz_text(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

enum Slot { CALL, RST_SENT, RST_RCVD, STX_STRING, STX, SRX_STRING, SRX, STATION, FREQ, DATE, TIME, BAND, SLOTS };

// Up to 16 bytes of a name, upper case, as two words (zero beyond its end).
struct Packed {
    std::uint64_t low = 0, high = 0;
    bool operator==(const Packed &) const = default;
};

constexpr Packed pack(std::string_view name)
{
    Packed p;
    for (size_t k = 0; k < name.size() && k < 16; ++k) {
        auto c = std::uint64_t(static_cast<unsigned char>(name[k]));
        if (c >= 'a' && c <= 'z')
            c -= 32;
        (k < 8 ? p.low : p.high) |= c << (8 * (k % 8));
    }
    return p;
}

// The slot of a field the log keeps, or -1.
int slot_of(std::string_view name)
{
    static constexpr std::pair<Packed, int> KNOWN[] = {
        {pack("CALL"), CALL},         {pack("RST_SENT"), RST_SENT}, {pack("RST_RCVD"), RST_RCVD},
        {pack("STX_STRING"), STX_STRING}, {pack("STX"), STX},     {pack("SRX_STRING"), SRX_STRING},
        {pack("SRX"), SRX},           {pack("STATION_CALLSIGN"), STATION}, {pack("FREQ"), FREQ},
        {pack("QSO_DATE"), DATE},     {pack("TIME_ON"), TIME},      {pack("BAND"), BAND},
    };
    if (name.size() > 16)
        return -1;
    const Packed p = pack(name);
    for (const auto &[key, slot] : KNOWN)
        if (key == p)
            return slot;
    return -1;
}

struct ByteCounted {
    qsizetype count = 0;
    qsizetype first_record = -1;
    QString first_field;
};

// The records of a file's text (strict UTF-8, no byte-order mark), without
// provenance. after_last_delimiter receives the offset in the text just
// after the last <EOR> or <EOH> (0 without one). Throws ValueError as
// record_spans does.
std::vector<QSORecord> qso_records(std::string_view text, const QString &source, ByteCounted &byte_counted,
                                   qsizetype &after_last_delimiter)
{
    after_last_delimiter = 0;
    std::vector<QSORecord> records;
    records.reserve(text.size() / 160 + 1);
    platform::advise_large_pages(records.data(), records.capacity() * sizeof(QSORecord));
    SharedTexts shared(text.size() / 64);
    const QString default_report = QStringLiteral("599");
    std::string_view value[SLOTS];
    unsigned present = 0; // one bit per slot: a later duplicate wins
    qsizetype index = 0;
    scan::scan_tags(text, [&](const scan::Tag &tag) {
        const std::string_view name = text.substr(size_t(tag.open + 1), size_t(tag.name_end - tag.open - 1));
        if (tag.has_length) {
            if (tag.by_bytes && byte_counted.count++ == 0) {
                byte_counted.first_record = index;
                byte_counted.first_field = QString::fromLatin1(name.data(), qsizetype(name.size())).toUpper();
            }
            if (const int slot = slot_of(name); slot >= 0) {
                value[slot] = text.substr(size_t(tag.tag_end), size_t(tag.value_end - tag.tag_end));
                present |= 1u << slot;
            }
            return;
        }
        if (scan::is_tag(text, tag, "EOH")) {
            present = 0;
            after_last_delimiter = tag.tag_end;
            return;
        }
        if (!scan::is_tag(text, tag, "EOR"))
            return;
        after_last_delimiter = tag.tag_end;
        const qsizetype record_index = index++;
        const auto has = [&](int slot) { return (present >> slot) & 1u; };
        const auto get = [&](int slot) { return has(slot) ? shared.get(value[slot]) : QString(); };
        if (has(CALL) && !value[CALL].empty()) {
            QSORecord &q = records.emplace_back();
            q.call = shared.get(value[CALL]);
            q.rst_sent = has(RST_SENT) ? shared.get(value[RST_SENT]) : default_report;
            q.rst_rcvd = has(RST_RCVD) ? shared.get(value[RST_RCVD]) : default_report;
            q.sent = has(STX_STRING) ? get(STX_STRING) : get(STX);
            q.rcvd = has(SRX_STRING) ? get(SRX_STRING) : get(SRX);
            q.station_callsign = get(STATION);
            if (has(FREQ) && !value[FREQ].empty())
                q.freq_hz = freq_hz(value[FREQ]);
            q.when_utc = qso_time(has(DATE) ? &value[DATE] : nullptr, has(TIME) ? &value[TIME] : nullptr);
            if (has(BAND))
                q.stored_band = shared.get(value[BAND], true);
            q.source_path = source;
            q.source_index = record_index;
        }
        present = 0;
    });
    return records;
}

// Files whose byte-counted lengths were already reported, by path and content.
bool first_report(const QString &key)
{
    static std::mutex mutex;
    static QSet<QString> reported;
    std::lock_guard lock(mutex);
    if (reported.contains(key))
        return false;
    reported.insert(key);
    return true;
}

} // namespace

// QSO_DATE YYYYMMDD and TIME_ON's first six characters padded with "0", as
// UTC; none when they are missing or no valid time. Only ASCII digits count,
// so the bytes can be read as they are.
std::optional<QDateTime> qso_time(const std::string_view *date, const std::string_view *time)
{
    if (!date || !time || date->size() != 8)
        return std::nullopt;
    int digits[14];
    for (int k = 0; k < 14; ++k) {
        const char c = k < 8 ? (*date)[size_t(k)] : (size_t(k - 8) < time->size() ? (*time)[size_t(k - 8)] : '0');
        if (c < '0' || c > '9')
            return std::nullopt;
        digits[k] = c - '0';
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

MonthFile read_month_file(const QString &file)
{
    MonthFile out;
    const QFileInfo info(file);
    if (!info.exists())
        return out;
    QByteArray bytes;
    lf::FileStamp stamp;
    try {
        bytes = lf::read_all(file, &stamp);
    } catch (const std::exception &e) {
        out.error = read_error(info, e);
        return out;
    }
    // The hash of a large file is made beside the parse.
    std::future<QString> hash_job;
    QString hash;
    if (bytes.size() >= 1024 * 1024)
        hash_job = std::async(std::launch::async, [&bytes] { return lf::sha256_hex(bytes); });
    else
        hash = lf::sha256_hex(bytes);
    const QString source = info.canonicalFilePath();
    ByteCounted byte_counted;
    qsizetype after = 0;
    try {
        const std::string_view text = lf::checked_file_text(bytes);
        out.records = qso_records(text, source, byte_counted, after);
        // The text's offsets count from after the byte-order mark.
        after += bytes.size() - qsizetype(text.size());
    } catch (const std::exception &e) {
        if (hash_job.valid())
            hash_job.wait();
        out.records.clear();
        out.error = read_error(info, e);
        return out;
    }
    if (hash_job.valid())
        hash = hash_job.get();
    for (QSORecord &q : out.records)
        q.source_hash = hash;
    out.bytes = bytes;
    out.stamp = stamp;
    out.boundary = after;
    if (byte_counted.count > 0 && first_report(source + u'\n' + hash))
        diagnostics::event("app", QStringLiteral("%1: %2 field value(s) read with the length counted in bytes, not "
                                                 "characters, as the text shows it was written (first: %4 of record %3)")
                                      .arg(info.fileName())
                                      .arg(byte_counted.count)
                                      .arg(byte_counted.first_record + 1)
                                      .arg(byte_counted.first_field));
    return out;
}

} // namespace ravelk::month_reader
