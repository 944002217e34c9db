#include "logbook/adif.h"

#include "core/error.h"
#include "logbook/digits.h"

#include <QTimeZone>
#include <algorithm>
#include <limits>

namespace ravelk {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_name_char(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || is_ascii_digit(c) || c == U'_';
}



QString from_u32(std::u32string_view text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString band_from_hz(std::optional<std::int64_t> freq_hz)
{
    if (!freq_hz || *freq_hz == 0)
        return {};
    for (const BandRow &row : BANDS)
        if (*freq_hz >= row.low_hz && *freq_hz <= row.high_hz)
            return QString::fromLatin1(row.name);
    return {};
}

QString mhz_text(std::optional<std::int64_t> freq_hz)
{
    if (!freq_hz || *freq_hz == 0)
        return {};
    const std::int64_t hz = *freq_hz;
    // Work on the magnitude as unsigned so that the lowest value cannot overflow.
    const std::uint64_t mag = hz < 0 ? std::uint64_t(0) - std::uint64_t(hz) : std::uint64_t(hz);
    QString text = QString::number(mag / 1'000'000u);
    QString frac = QString::number(mag % 1'000'000u).rightJustified(6, u'0');
    while (!frac.isEmpty() && frac.back() == u'0')
        frac.chop(1);
    if (!frac.isEmpty())
        text += u'.' + frac;
    return hz < 0 ? u'-' + text : text;
}

std::optional<std::int64_t> hz_from_mhz_text(QStringView text)
{
    // The one exact decimal core: sign, integer digits, fraction digits and
    // a decimal exponent, scaled by 10^6 and truncated toward zero.
    const QStringView t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    std::string digits; // significant digits, integer and fraction run together
    digits.reserve(size_t(t.size()));
    qsizetype fraction_digits = 0;
    bool any_digit = false;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
        digits += char(t[i++].unicode());
        any_digit = true;
    }
    if (i < t.size() && t[i] == u'.') {
        ++i;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
            digits += char(t[i++].unicode());
            ++fraction_digits;
            any_digit = true;
        }
    }
    if (!any_digit)
        return std::nullopt;
    long long exponent = 0;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        bool exp_negative = false;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
            exp_negative = t[i] == u'-';
            ++i;
        }
        if (i >= t.size() || t[i] < u'0' || t[i] > u'9')
            return std::nullopt;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (t[i].unicode() - u'0');
            ++i;
        }
        if (exp_negative)
            exponent = -exponent;
    }
    if (i != t.size())
        return std::nullopt;
    // value = digits * 10^(exponent - fraction_digits) MHz
    //       = digits * 10^(exponent - fraction_digits + 6) Hz
    const long long shift = exponent - static_cast<long long>(fraction_digits) + 6;
    qsizetype first = 0;
    while (first < qsizetype(digits.size()) && digits[size_t(first)] == '0')
        ++first;
    qsizetype keep = qsizetype(digits.size()) - first; // significant digits
    if (keep == 0)
        return std::int64_t(0);
    long long integer_len = static_cast<long long>(keep) + shift;
    if (integer_len <= 0)
        return std::int64_t(0); // below 1 Hz: truncates to zero
    if (integer_len > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (long long k = 0; k < integer_len; ++k) {
        const unsigned d = k < keep ? unsigned(digits[size_t(first + k)] - '0') : 0u;
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (value > limit)
        return std::nullopt;
    if (negative)
        return value == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(value);
    return std::int64_t(value);
}

QDateTime utc_time(const QDateTime &when)
{
    if (when.timeSpec() == Qt::LocalTime)
        return QDateTime(when.date(), when.time(), Qt::UTC);
    return when.toUTC();
}

QString QSORecord::band() const
{
    const QString name = band_from_hz(freq_hz);
    return name.isEmpty() ? stored_band : name;
}

QString QSORecord::freq_mhz() const { return mhz_text(freq_hz); }

bool QSORecord::operator==(const QSORecord &o) const
{
    const auto same_time = [](const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
        if (a.has_value() != b.has_value())
            return false;
        return !a || utc_time(*a) == utc_time(*b);
    };
    return call == o.call && rst_sent == o.rst_sent && rst_rcvd == o.rst_rcvd && sent == o.sent &&
           rcvd == o.rcvd && station_callsign == o.station_callsign && freq_hz == o.freq_hz &&
           same_time(when_utc, o.when_utc);
}

qsizetype code_points(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QString _field(const QString &name, const QString &value)
{
    return u'<' + name + u':' + QString::number(code_points(value)) + u'>' + value;
}

QString adif_header()
{
    return _field(QStringLiteral("ADIF_VER"), QStringLiteral("3.1.7")) + u' ' +
           _field(QStringLiteral("PROGRAMID"), QStringLiteral("RAVELK")) + u' ' +
           _field(QStringLiteral("PROGRAMVERSION"), QStringLiteral("1.29")) + QStringLiteral(" <EOH>\r\n");
}

QString adif_record(const QSORecord &qso)
{
    if (!qso.when_utc)
        throw ValueError("日時のないQSOはADIF出力できません。");
    const QDateTime utc = utc_time(*qso.when_utc);
    QStringList fields;
    fields << _field(QStringLiteral("CALL"), qso.call.toUpper());
    fields << _field(QStringLiteral("QSO_DATE"), utc.date().toString(QStringLiteral("yyyyMMdd")));
    fields << _field(QStringLiteral("TIME_ON"), utc.time().toString(QStringLiteral("HHmmss")));
    fields << _field(QStringLiteral("MODE"), QStringLiteral("RTTY"));
    fields << _field(QStringLiteral("RST_SENT"), qso.rst_sent);
    fields << _field(QStringLiteral("RST_RCVD"), qso.rst_rcvd);
    if (const QString band = qso.band(); !band.isEmpty())
        fields << _field(QStringLiteral("BAND"), band);
    if (const QString mhz = qso.freq_mhz(); !mhz.isEmpty())
        fields << _field(QStringLiteral("FREQ"), mhz);
    if (!qso.sent.isEmpty()) {
        fields << _field(QStringLiteral("STX_STRING"), qso.sent);
        if (digits::all_ascii(qso.sent))
            fields << _field(QStringLiteral("STX"), digits::integer_text(qso.sent));
    }
    if (!qso.rcvd.isEmpty()) {
        fields << _field(QStringLiteral("SRX_STRING"), qso.rcvd);
        if (digits::all_ascii(qso.rcvd))
            fields << _field(QStringLiteral("SRX"), digits::integer_text(qso.rcvd));
    }
    if (!qso.station_callsign.isEmpty())
        fields << _field(QStringLiteral("STATION_CALLSIGN"), qso.station_callsign.toUpper());
    return fields.join(u' ') + QStringLiteral(" <EOR>\r\n");
}

namespace {

// One well-formed tag found by scan_tags.
struct ScannedTag {
    qsizetype open;     // offset of its "<"
    qsizetype name_end; // offset just after its name
    qsizetype tag_end;  // offset just after its ">"
    bool has_length;
    qsizetype length;   // of the value that follows (has_length)
};

bool is_tag(std::u32string_view text, const ScannedTag &tag, const char32_t (&upper)[4])
{
    if (tag.name_end - tag.open - 1 != 3)
        return false;
    for (qsizetype k = 0; k < 3; ++k) {
        char32_t c = text[size_t(tag.open + 1 + k)];
        if (c >= U'a' && c <= U'z')
            c -= 32;
        if (c != upper[k])
            return false;
    }
    return true;
}

// Walks the tags of decoded ADI text in reading order, stepping over every
// value, and calls on_tag for each. Throws ValueError when a declared
// length runs past the end of the text.
template <typename OnTag>
void scan_tags(std::u32string_view text, OnTag &&on_tag)
{
    const qsizetype n = static_cast<qsizetype>(text.size());
    qsizetype pos = 0;
    qsizetype next_gt = -1; // cached position of the next '>' at or after a point
    const auto find_gt = [&](qsizetype from) {
        if (next_gt >= from || next_gt == n)
            return next_gt;
        next_gt = from;
        while (next_gt < n && text[next_gt] != U'>')
            ++next_gt;
        return next_gt;
    };
    while (pos < n) {
        // Next "<" that opens a well-formed tag.
        if (text[pos] != U'<') {
            ++pos;
            continue;
        }
        const qsizetype open = pos;
        qsizetype i = open + 1;
        while (i < n && is_name_char(text[i]))
            ++i;
        if (i == open + 1 || i >= n) {
            pos = open + 1;
            continue;
        }
        const qsizetype name_end = i;
        bool has_length = false;
        qsizetype length = 0;
        qsizetype tag_end = -1; // offset just after '>'
        if (text[i] == U'>') {
            tag_end = i + 1;
        } else if (text[i] == U':') {
            qsizetype j = i + 1;
            const qsizetype digits_start = j;
            bool too_big = false;
            while (j < n && is_ascii_digit(text[j])) {
                if (!too_big) {
                    length = length * 10 + qsizetype(text[j] - U'0');
                    if (length > n)
                        too_big = true; // runs past any text: truncated
                }
                ++j;
            }
            if (j > digits_start && j < n) {
                if (text[j] == U'>') {
                    tag_end = j + 1;
                    has_length = true;
                } else if (text[j] == U':') {
                    const qsizetype gt = find_gt(j + 1);
                    if (gt < n) {
                        tag_end = gt + 1;
                        has_length = true;
                    }
                }
                if (has_length && too_big)
                    throw ValueError("ADIFフィールドが途中で切れています。");
            }
        }
        if (tag_end < 0) {
            pos = open + 1;
            continue;
        }
        if (has_length && length > n - tag_end)
            throw ValueError("ADIFフィールドが途中で切れています。");
        on_tag(ScannedTag {open, name_end, tag_end, has_length, length});
        pos = has_length ? tag_end + length : tag_end;
    }
}

} // namespace

std::vector<AdifSpan> record_spans(std::u32string_view text, qsizetype *after_last_delimiter)
{
    std::vector<AdifSpan> records;
    qsizetype record_start = 0;
    std::vector<AdifToken> tokens;
    tokens.reserve(16);
    std::vector<std::pair<std::u32string, QString>> names; // upper-case name → shared text
    names.reserve(64);
    QString scratch;
    scan_tags(text, [&](const ScannedTag &tag) {
        // Field names repeat from record to record: share one text per name.
        const std::u32string_view raw = text.substr(size_t(tag.open + 1), size_t(tag.name_end - tag.open - 1));
        const QString *name_ptr = nullptr;
        for (const auto &[key, shared] : names)
            if (key.size() == raw.size() && std::equal(key.begin(), key.end(), raw.begin(), [](char32_t a, char32_t b) {
                    return a == ((b >= U'a' && b <= U'z') ? b - 32 : b);
                })) {
                name_ptr = &shared;
                break;
            }
        if (!name_ptr) {
            std::u32string key(raw);
            QString upper(qsizetype(raw.size()), Qt::Uninitialized);
            for (size_t k = 0; k < raw.size(); ++k) {
                char32_t c = raw[k];
                if (c >= U'a' && c <= U'z')
                    c -= 32;
                key[k] = c;
                upper[qsizetype(k)] = QChar(char16_t(c));
            }
            if (names.size() < names.capacity()) { // never reallocates: pointers stay valid
                names.emplace_back(std::move(key), upper);
                name_ptr = &names.back().second;
            } else {
                scratch = upper;
                name_ptr = &scratch;
            }
        }
        const QString &name = *name_ptr;
        if (tag.has_length) {
            tokens.push_back({tag.open, tag.tag_end + tag.length, name, from_u32(text.substr(tag.tag_end, tag.length))});
        } else if (name == u"EOH") {
            tokens.clear();
            record_start = tag.tag_end;
        } else if (name == u"EOR") {
            records.push_back({record_start, tag.tag_end, std::move(tokens)});
            tokens = {};
            tokens.reserve(16);
            record_start = tag.tag_end;
        }
    });
    if (after_last_delimiter)
        *after_last_delimiter = record_start;
    return records;
}

qsizetype count_records(std::u32string_view text, qsizetype *after_last_delimiter)
{
    static constexpr char32_t EOH[4] = U"EOH";
    static constexpr char32_t EOR[4] = U"EOR";
    qsizetype records = 0;
    qsizetype after = 0;
    scan_tags(text, [&](const ScannedTag &tag) {
        if (tag.has_length)
            return;
        if (is_tag(text, tag, EOR)) {
            ++records;
            after = tag.tag_end;
        } else if (is_tag(text, tag, EOH)) {
            after = tag.tag_end;
        }
    });
    if (after_last_delimiter)
        *after_last_delimiter = after;
    return records;
}

std::vector<AdifSpan> record_spans(QStringView text)
{
    const QList<uint> ucs4 = text.toUcs4();
    std::u32string u(ucs4.begin(), ucs4.end());
    return record_spans(std::u32string_view(u));
}

} // namespace ravelk
