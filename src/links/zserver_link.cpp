/*
 * Turns a logged QSO into the text record a Z-Server takes, and decides whether a record read back
 * is the same one. Settings pass options_checked() first; qso_fields() then runs the same check
 * again, validates the QSO, lays out the 31 fields and tries serialize() on them, so a record that
 * cannot be sent is refused before anyone stores it. On the way back same_record() splits the
 * server's text with parse_record() and compares it field by field with tolerances. The functions
 * keep no state between calls and report bad input as a LinkError, or as an empty or false result
 * when reading.
 */
#include "links/zserver_link.h"

#include "core/cp932.h"
#include "links/link_settings.h"
#include "logbook/adif.h"

#include <cmath>

namespace ravelk::zserver_link {
namespace {

[[noreturn]] void refuse()
{
    throw LinkError(QStringLiteral("zlink.bad_options"));
}

// Code points, not UTF-16 units.
qsizetype length(const QString &text)
{
    return text.toUcs4().size();
}

// Stricter than line_safe(): "~" is refused as well, since the client name and operator are also
// sent in commands of their own, where nothing quotes the separator.
bool sendable(const QString &text)
{
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0) || c == u'~')
            return false;
    return cp932::can_encode(text);
}

} // namespace

Json default_options()
{
    // Written from a default-constructed record, so the default values are kept in one place.
    Json options = Json::object();
    ZServerLinkSettings().to_json(options);
    return options;
}

Json options_checked(const Json &options)
{
    const std::optional<ZServerLinkSettings> stored = ZServerLinkSettings::strictly_from_json(options);
    if (!stored)
        refuse();
    using Z = ZServerLinkSettings;
    Z z = *stored;
    // Trimming comes before the checks, so a host or client name of blanks only counts as empty
    // and the length limit applies to what is really sent. An empty operator is allowed.
    z.host = z.host.trimmed();
    z.pc_name = z.pc_name.trimmed();
    z.operator_name = z.operator_name.trimmed().toUpper();
    if (z.host.isEmpty() || z.port < Z::MIN_PORT || z.port > Z::MAX_PORT || z.tx < 0 || z.tx > Z::MAX_TX)
        refuse();
    if (z.pc_name.isEmpty() || length(z.pc_name) > 20 || length(z.operator_name) > 20)
        refuse();
    if (!sendable(z.host) || !sendable(z.pc_name) || !sendable(z.operator_name))
        refuse();

    // The stored keys over a new file's section, the record's values over
    // them: keys the record does not own are kept.
    Json checked = default_options();
    for (auto it = options.begin(); it != options.end(); ++it)
        checked[it.key()] = *it;
    z.to_json(checked);
    return checked;
}

namespace {

[[noreturn]] void bad_qso()
{
    throw LinkError(QStringLiteral("zlink.bad_qso"));
}

bool line_safe(const QString &text)
{
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return false;
    return cp932::can_encode(text);
}

// A text of ASCII digits only (blanks around it allowed), as a number.
std::optional<std::int64_t> digits_value(const QString &text, int max_digits)
{
    // Limits are tested on the trimmed text. The callers pass at most 9 digits, so the sum cannot
    // overflow. " 599 " gives 599; "5NN", "-1" and an empty text give no value.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > max_digits)
        return std::nullopt;
    std::int64_t value = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Days since 1899-12-30 00:00 with exactly ten decimals, from milliseconds
// since 1970-01-01 00:00 in the chosen basis; computed in whole numbers so
// that no binary rounding reaches the text.
QString ole_date(std::int64_t msecs)
{
    constexpr std::int64_t DAY_MS = 86'400'000;
    constexpr std::int64_t EPOCH_DAYS = 25569;  // 1899-12-30 to 1970-01-01
    std::int64_t days = msecs / DAY_MS;
    std::int64_t rest = msecs % DAY_MS;
    // Division truncates toward zero, so times before 1970 need a borrow to keep the fraction
    // positive: -1 ms becomes day -1 with 86,399,999 ms left, written as 25568.9999999884.
    if (rest < 0) {
        rest += DAY_MS;
        --days;
    }
    // rest / DAY_MS in units of 1e-10 days, rounded half up.
    std::int64_t fraction = (rest * 100000 * 2 + 864) / (2 * 864);
    if (fraction >= 10'000'000'000) {
        fraction -= 10'000'000'000;
        ++days;
    }
    // The fraction is padded with zeros to ten digits. Noon on 1970-01-01 has 43,200,000 ms left,
    // which makes 5,000,000,000 units and the text 25569.5000000000.
    return QStringLiteral("%1.%2").arg(days + EPOCH_DAYS).arg(fraction, 10, 10, QChar(u'0'));
}

// Hertz as kilohertz with one decimal, rounded half up.
QString khz_text(std::int64_t hz)
{
    // 14,074,050 Hz gives 140,741 tenths and the text 14074.1; 14,074,049 Hz gives 14074.0.
    const std::int64_t tenths = (hz + 50) / 100;
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

std::optional<double> decimal_value(QString text, bool empty_is_zero)
{
    text = text.trimmed();
    if (text.isEmpty())
        return empty_is_zero ? std::optional<double>(0.0) : std::nullopt;
    // Either decimal sign is read, so the comparison does not depend on the `decimal` setting of
    // the sender or the server.
    text.replace(u',', u'.');
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

Json target_of(const Json &checked)
{
    Json target = Json::object();
    // `enabled` is left out on purpose of the comparison: turning the link on or off does not make
    // waiting entries belong to another target.
    for (const char *key : {"host", "port", "pc_name", "operator", "tx", "time_basis", "decimal"})
        target[key] = checked.at(key);
    return target;
}

std::int64_t id_base(std::int64_t id)
{
    // Integer division alone would round negative values up. 1512345678 gives 15123456, -1 gives
    // -1 and -101 gives -2.
    return id >= 0 ? id / 100 : -((-id + 99) / 100);
}

QStringList qso_fields(const QSORecord &qso, const Json &options, std::int64_t qso_id)
{
    // The options are checked again here, so the caller need not have done it; the operator and
    // client name used below are the trimmed ones.
    const ZServerLinkSettings checked = ZServerLinkSettings::from_json(options_checked(options));
    if (!qso.when_utc || !qso.when_utc->isValid())
        bad_qso();
    const QString band = qso.band();
    int band_index = -1;
    for (std::size_t i = 0; i < BANDS.size(); ++i)
        if (band == QLatin1String(BANDS[i]))
            band_index = static_cast<int>(i);
    if (band_index < 0)
        bad_qso();
    const QString call = qso.call.trimmed().toUpper();
    if (call.isEmpty())
        bad_qso();
    const auto rst_sent = digits_value(qso.rst_sent, 9);
    const auto rst_rcvd = digits_value(qso.rst_rcvd, 9);
    // A two-digit report such as "59" is below 111 and refuses the QSO, as does an empty one.
    for (const auto &rst : {rst_sent, rst_rcvd})
        if (!rst || *rst < 111 || *rst > 599)
            bad_qso();
    const QString &op = checked.operator_name;
    const QString &pc_name = checked.pc_name;
    for (const QString &text : {qso.call, qso.sent, qso.rcvd, op, pc_name})
        if (!line_safe(text))
            bad_qso();

    const bool jst = checked.jst();
    // The offset for JST is nine hours added to the UTC instant; the resulting text carries no
    // mark of its basis.
    const std::int64_t msecs = utc_time(*qso.when_utc).toMSecsSinceEpoch() + (jst ? 9 * 3'600'000 : 0);
    const auto number = digits_value(qso.sent, 8);
    const bool comma = checked.comma();
    QString date = ole_date(msecs);
    QString freq = qso.freq_hz ? khz_text(*qso.freq_hz) : QString();
    // Only the date and the frequency hold a decimal sign, so only they follow the setting.
    if (comma) {
        date.replace(u'.', u',');
        freq.replace(u'.', u',');
    }
    const QString zero = QStringLiteral("0");
    QStringList fields;
    // Positions matter: other code reads the date at 1, the band index at 9, tx at 21, the
    // identifier at 24, the frequency at 25 and the client name at 27. Field 7 is the sent
    // exchange as a number, so "001" gives 1, while "12A" or " 12" gives 0.
    fields << QStringLiteral("ZLOGQSODATA:") << date << call << qso.sent << qso.rcvd
           << QString::number(*rst_sent) << QString::number(*rst_rcvd)
           << (number && qso.sent.trimmed() == qso.sent ? QString::number(*number) : zero)  // 7
           << QStringLiteral("4") << QString::number(band_index) << QStringLiteral("3")    // 8-10
           << QString() << QString() << zero << zero << zero                                // 11-15
           << op << QString() << zero << zero << zero                                      // 16-20
           << QString::number(checked.tx) << zero << zero           // 21-23
           << QString::number(qso_id) << freq << zero << pc_name << zero << zero << zero;  // 24-30
    // Called for its checks alone; the text is dropped and built again when the record is sent.
    serialize(fields);
    return fields;
}

QString serialize(const QStringList &fields)
{
    QStringList parts;
    parts.reserve(fields.size());
    for (const QString &field : fields) {
        if (field.contains(u'~') || field.contains(u'"')) {
            QString quoted = field;
            quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            parts << QChar(u'"') + quoted + QChar(u'"');
        } else {
            parts << field;
        }
    }
    const QString text = parts.join(u'~');
    const auto bytes = cp932::encode(QStringLiteral("PUTQSO ") + text);
    if (!bytes)
        throw LinkError(QStringLiteral("zlink.bad_qso"));
    // "PUTQSO " takes 7 of the 255 bytes, which leaves 248 for the record. A double-byte character
    // counts as two, and added quotes count too.
    if (bytes->size() > MAX_COMMAND_BYTES)
        throw LinkError(QStringLiteral("zlink.too_long"));
    return text;
}

std::optional<QStringList> parse_record(const QString &text)
{
    // Walks the text once, one field per outer round. A quote is special only as the first
    // character of a field: "a""b"~c gives a"b and c, while x"y stays as it is. A trailing "~"
    // yields a last empty field, and an empty text yields one empty field.
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        QString field;
        if (i < n && text[i] == u'"') {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;  // no closing quote
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            if (i < n && text[i] != u'~')
                return std::nullopt;  // text after the closing quote
        } else {
            const qsizetype end = text.indexOf(u'~', i);
            field = text.mid(i, end < 0 ? -1 : end - i);
            i = end < 0 ? n : end;
        }
        fields << field;
        if (i >= n)
            return fields;
        ++i;  // the separator
    }
}

bool same_record(const QStringList &expected, const QString &received)
{
    if (expected.size() < FIELD_COUNT)
        return false;
    const auto got = parse_record(received);
    if (!got || got->size() < FIELD_COUNT || (*got)[0] != QStringLiteral("ZLOGQSODATA:"))
        return false;
    const auto date_a = decimal_value(expected[1], false);
    const auto date_b = decimal_value((*got)[1], false);
    // One second is 1/86400 of a day; the extra 1e-9 absorbs the error of the binary values at
    // exactly one second.
    if (!date_a || !date_b || std::fabs(*date_a - *date_b) > 1.0 / 86400.0 + 1e-9)
        return false;
    // The identifier (24) is not compared, because the record was looked up by its base and the
    // last two digits may differ on the server.
    for (int i : {2, 3, 4, 5, 6, 8, 9, 27})
        if (expected[i] != (*got)[i])
            return false;
    const auto freq_a = decimal_value(expected[25], true);
    const auto freq_b = decimal_value((*got)[25], true);
    // Allows a difference of one step in the last decimal: 7012.3 and 7012.4 match, 7012.3 and
    // 7012.5 do not.
    return freq_a && freq_b && std::fabs(*freq_a - *freq_b) < 0.11;
}

} // namespace ravelk::zserver_link
