#include "logbook/adif.h"

#include "core/error.h"
#include "logbook/adif_scan.h"
#include "logbook/digits.h"
#include "logbook/log_files.h"

#include <QTimeZone>
#include <algorithm>
#include <limits>

namespace ravelk {
namespace {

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

namespace scan = adif_scan;

std::vector<AdifSpan> record_spans(std::u32string_view text, qsizetype *after_last_delimiter)
{
    std::vector<AdifSpan> records;
    qsizetype record_start = 0;
    std::vector<AdifToken> tokens;
    tokens.reserve(16);
    std::vector<std::pair<std::u32string, QString>> names; // upper-case name → shared text
    names.reserve(64);
    QString scratch;
    scan::scan_tags(text, [&](const scan::Tag &tag) {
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
            tokens.push_back({tag.open, tag.value_end, name,
                              from_u32(text.substr(size_t(tag.tag_end), size_t(tag.value_end - tag.tag_end))),
                              tag.by_bytes});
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

AdifBytes read_adif_bytes(std::string_view utf8)
{
    AdifBytes out;
    out.records.reserve(utf8.size() / 128 + 1);
    out.fields.reserve(utf8.size() / 16 + 1);
    std::size_t first = 0; // the current record's first field
    qsizetype record_start = 0;
    scan::scan_tags(utf8, [&](const scan::Tag &tag) {
        const std::string_view name = utf8.substr(size_t(tag.open + 1), size_t(tag.name_end - tag.open - 1));
        if (tag.has_length) {
            out.fields.push_back({tag.open, tag.value_end, name,
                                  utf8.substr(size_t(tag.tag_end), size_t(tag.value_end - tag.tag_end)),
                                  tag.by_bytes});
        } else if (scan::is_tag(utf8, tag, "EOH")) {
            out.fields.resize(first);
            record_start = tag.tag_end;
        } else if (scan::is_tag(utf8, tag, "EOR")) {
            out.records.push_back({record_start, tag.tag_end, first, out.fields.size() - first});
            first = out.fields.size();
            record_start = tag.tag_end;
        }
    });
    out.fields.resize(first); // fields after the last <EOR> belong to no record
    out.after_last_delimiter = record_start;
    return out;
}

bool same_name(std::string_view name, std::string_view upper)
{
    if (name.size() != upper.size())
        return false;
    for (size_t k = 0; k < name.size(); ++k) {
        char c = name[k];
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        if (c != upper[k])
            return false;
    }
    return true;
}

namespace {

template <typename Unit>
qsizetype count_qsos_in(std::basic_string_view<Unit> text)
{
    qsizetype qsos = 0;
    bool call = false; // the record's last CALL so far has a value
    scan::scan_tags(text, [&](const scan::Tag &tag) {
        if (tag.has_length) {
            if (scan::is_tag(text, tag, "CALL"))
                call = tag.value_end > tag.tag_end;
        } else if (scan::is_tag(text, tag, "EOR")) {
            qsos += call ? 1 : 0;
            call = false;
        } else if (scan::is_tag(text, tag, "EOH")) {
            call = false;
        }
    });
    return qsos;
}

} // namespace

qsizetype count_qsos(std::u32string_view text) { return count_qsos_in(text); }

qsizetype count_qsos_in_file(QByteArrayView bytes)
{
    std::string_view text(bytes.data(), size_t(bytes.size()));
    if (text.starts_with(log_files::BOM))
        text.remove_prefix(log_files::BOM.size());
    log_files::check_utf8(text);
    return count_qsos_in(text);
}

qsizetype count_records(std::u32string_view text, qsizetype *after_last_delimiter)
{
    qsizetype records = 0;
    qsizetype after = 0;
    scan::scan_tags(text, [&](const scan::Tag &tag) {
        if (tag.has_length)
            return;
        if (scan::is_tag(text, tag, "EOR")) {
            ++records;
            after = tag.tag_end;
        } else if (scan::is_tag(text, tag, "EOH")) {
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
