/*
 * Turns DX cluster telnet lines and J-Cluster XML into RTTY spots, and keeps the newest spot for
 * each call and band. Both parsers share khz_to_hz, which works in integers, and stamp each spot
 * in UTC epoch seconds. They leave the call unchecked: SpotCache::put is where the callsign, band
 * and age are tested. The cache holds rows_ and bands_ as parallel vectors, with index_ mapping a
 * key to its position in both, so whatever moves rows must rebuild the index. The remaining
 * helpers look up bands and format frequencies and ages for display.
 */
#include "skimmer/ry_spots.h"

#include "core/cp932.h"
#include "core/error.h"
#include "logbook/parser.h"
#include "skimmer/ry_ja.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <functional>

namespace ravelk::ry {

// Each range includes its lower edge and excludes its upper one, so 14350000 Hz is in no band. The
// ranges do not overlap, so the first match is the only one. Labels are compared as exact doubles
// elsewhere; take them from this table rather than computing them.
const std::array<Band, 16> BANDS = {{
    {1.8, 1800000, 2000000},
    {3.5, 3500000, 4000000},
    {5, 5000000, 5500000},
    {7, 7000000, 7300000},
    {10, 10100000, 10150000},
    {14, 14000000, 14350000},
    {18, 18068000, 18168000},
    {21, 21000000, 21450000},
    {24, 24890000, 24990000},
    {28, 28000000, 29700000},
    {50, 50000000, 54000000},
    {70, 70000000, 70500000},
    {144, 144000000, 148000000},
    {220, 220000000, 225000000},
    {430, 420000000, 450000000},
    {1200, 1240000000, 1300000000},
}};

std::optional<double> Spot::band() const { return band_for(hz); }

std::optional<double> band_for(std::optional<std::int64_t> hz)
{
    if (!hz)
        return std::nullopt;
    for (const Band &band : BANDS)
        if (band.from_hz <= *hz && *hz < band.below_hz)
            return band.label;
    return std::nullopt;
}

QString band_text(double label) { return QString::number(label, 'g', 6); }

// The part below 1 MHz with trailing zeros cut, but at least three digits: 14080500 gives
// "080500", then ".0805"; 14000000 loses all its digits and is padded back to ".000".
QString short_frequency(std::int64_t hz)
{
    const std::int64_t fraction = ((hz % 1000000) + 1000000) % 1000000;
    QString digits = QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    while (digits.size() < 3)
        digits.append(QLatin1Char('0'));
    return QLatin1Char('.') + digits;
}

// Limits are exclusive: an age of 180 already takes the second colour, and 1800 or more has none.
// A negative age takes the first.
std::optional<QString> age_color(double age)
{
    struct Step {
        double below;
        const char *color;
    };
    static constexpr Step steps[] = {
        {180, "#cf2424"}, {360, "#d44831"}, {720, "#ad557b"}, {1440, "#aa6a2c"}, {1800, "#727272"}};
    for (const Step &step : steps)
        if (age < step.below)
            return QString::fromLatin1(step.color);
    return std::nullopt;
}

bool ja_band(double label)
{
    // A section counts for the band its lower edge lies in. If that edge is in no band, the empty
    // optional equals no label.
    return std::any_of(ry_ja::JA_RTTY_HZ.begin(), ry_ja::JA_RTTY_HZ.end(),
                       [label](const ry_ja::Section &s) { return band_for(s.from_hz) == label; });
}

// ---- cache -------------------------------------------------------------------

std::size_t SpotCache::KeyHash::operator()(const Key &key) const
{
    return qHash(key.call) ^ (std::hash<double>()(key.band) << 1);
}

// Needed after every removal, since the rows behind the removed one move down and their stored
// positions become wrong.
void SpotCache::reindex()
{
    index_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        index_[Key{rows_[i].call, bands_[i]}] = i;
}

// Returns true when the spot was taken as a new row or replaced an older one. A rejected spot
// returns early and leaves the cache untouched, without expiring anything.
bool SpotCache::put(const Spot &spot, double now)
{
    const std::optional<double> band = spot.band();
    if (!band || !is_callsign(spot.call))
        return false;
    const double age = now - spot.stamp;
    // Written as a negated range so that a NaN age, which fails both comparisons, is rejected too.
    if (!(age >= -MAX_AHEAD && age < MAX_AGE))
        return false;
    const Key key{spot.call, *band};
    if (auto found = index_.find(key); found != index_.end()) {
        Spot &stored = rows_[found->second];
        // An equal stamp is refused as well, so the same spot received twice reports no change the
        // second time.
        if (stored.stamp >= spot.stamp)
            return false;
        // The band is part of the key, so bands_ already holds the right value for this row.
        stored = spot;
    } else {
        index_[key] = rows_.size();
        rows_.push_back(spot);
        bands_.push_back(*band);
    }
    expire(now);
    // A call adds at most one row, so removing one is enough to get back to the limit.
    if (rows_.size() > MAX_ROWS) {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < rows_.size(); ++i)
            if (rows_[i].stamp < rows_[oldest].stamp)
                oldest = i;
        rows_.erase(rows_.begin() + std::ptrdiff_t(oldest));
        bands_.erase(bands_.begin() + std::ptrdiff_t(oldest));
        reindex();
    }
    return true;
}

// Compacts both vectors in place, keeping their order. When nothing has expired no row moves, and
// the index stays valid without a rebuild.
void SpotCache::expire(double now)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (now - rows_[i].stamp >= MAX_AGE)
            continue;
        if (kept != i) {
            rows_[kept] = std::move(rows_[i]);
            bands_[kept] = bands_[i];
        }
        ++kept;
    }
    if (kept != rows_.size()) {
        rows_.resize(kept);
        bands_.resize(kept);
        reindex();
    }
}

// Copies in row order, which is not time order: a spot that replaced an older one keeps the older
// one's place.
std::vector<Spot> SpotCache::in_band(double label) const
{
    std::vector<Spot> out;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (bands_[i] == label)
            out.push_back(rows_[i]);
    return out;
}

// ---- spot lines ----------------------------------------------------------------

namespace {

// "14080.5" (kHz) → 14,080,500 Hz, exactly and cut to whole Hz; none for
// anything but digits with an optional decimal part.
std::optional<std::int64_t> khz_to_hz(const QString &text)
{
    // At most nine digits before the point, so the product with 1000 fits easily in 64 bits.
    static const QRegularExpression number(QStringLiteral("^(\\d{1,9})(?:\\.(\\d+))?$"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    std::int64_t hz = m.captured(1).toLongLong() * 1000;
    // The fraction is read as three digits of Hz: "5" becomes "500", and "12345" is cut to "123".
    const QString fraction = m.captured(2).left(3).leftJustified(3, QLatin1Char('0'));
    if (m.hasCaptured(2))
        hz += fraction.toLongLong();
    return hz;
}

} // namespace

std::optional<Spot> parse_telnet(const QString &line, const QString &source, const QDateTime &now)
{
    // The comment is matched lazily and ends at the first four digits followed by Z; whatever
    // follows the time is ignored.
    static const QRegularExpression spot_line(
        QStringLiteral("DX de\\s+(\\S+):\\s*(\\d+(?:\\.\\d+)?)\\s+(\\S+)\\s+(.*?)\\s+(\\d{4})Z\\b"));
    static const QRegularExpression rtty(QStringLiteral("\\bRTTY\\b"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression other(QStringLiteral("\\b(?:FT8|FT4|CW|PSK\\d*)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = spot_line.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QString comment = m.captured(4);
    // The comment must name RTTY and none of the other modes; one that mentions both is dropped as
    // ambiguous.
    if (!rtty.match(comment).hasMatch() || other.match(comment).hasMatch())
        return std::nullopt;
    const QString hhmm = m.captured(5);
    const int hour = hhmm.left(2).toInt();
    const int minute = hhmm.mid(2).toInt();
    if (hour > 23 || minute > 59)
        return std::nullopt;
    const QDateTime utc_now = now.toUTC();
    QDateTime stamp(utc_now.date(), QTime(hour, minute), Qt::UTC);
    // The line carries only hours and minutes, so today's date is tried first. At 00:01 a "2359Z"
    // would lie almost a day ahead and is moved to yesterday; up to 120 s ahead is accepted as
    // clock difference.
    if (stamp.toSecsSinceEpoch() - utc_now.toSecsSinceEpoch() > 120)
        stamp = stamp.addDays(-1);
    // Can still fail here, because the line pattern sets no limit on the number of digits.
    const std::optional<std::int64_t> hz = khz_to_hz(m.captured(2));
    if (!hz)
        return std::nullopt;
    Spot spot;
    spot.call = m.captured(3).toUpper();
    spot.hz = *hz;
    spot.stamp = double(stamp.toSecsSinceEpoch());
    spot.source = source;
    spot.reporter = m.captured(1);
    spot.comment = comment;
    return spot;
}

// ---- J-Cluster XML ---------------------------------------------------------------

namespace {

constexpr qsizetype XML_MAX_BYTES = 2000000;
// Counts the Spot elements examined, including those that yield no spot.
constexpr int XML_MAX_SPOTS = 1000;
constexpr int XML_MAX_DEPTH = 64;

// One element of a Spot row: its own text, all text below it and its
// child elements.
struct Node {
    QString name;
    // Only the text before the first child element.
    QString own;
    QString all;
    std::vector<Node> children;

    const Node *child(QStringView wanted) const
    {
        for (const Node &c : children)
            if (c.name == wanted)
                return &c;
        return nullptr;
    }
    // Follows a path such as "SpotStation/CallSign" through the first child of each name. A
    // missing element and an empty one both give an empty string.
    QString text(QStringView path) const
    {
        const Node *node = this;
        for (QStringView part : path.split(u'/')) {
            node = node->child(part);
            if (!node)
                return {};
        }
        return node->own.trimmed();
    }
};

// Reads the element the reader stands on (a StartElement) to its end.
Node read_node(QXmlStreamReader &xml, int depth)
{
    // Bounds the recursion, and so the stack used on deeply nested input.
    if (depth > XML_MAX_DEPTH)
        throw Error(QStringLiteral("XML: depth"));
    Node node;
    node.name = xml.name().toString();
    // Malformed or truncated input also ends this loop, leaving a partial node; parse_jcluster
    // checks the reader's error afterwards.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            node.children.push_back(read_node(xml, depth + 1));
            node.all += node.children.back().all;
        } else if (token == QXmlStreamReader::Characters) {
            // For "ab", a child holding "c", then "d", own is "ab" and all is "abcd".
            if (node.children.empty())
                node.own += xml.text();
            node.all += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        }
    }
    return node;
}

QString decode_body(const QByteArray &raw)
{
    static const QRegularExpression declared(QStringLiteral("encoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The declaration is plain ASCII at the very start, so a short Latin-1 view finds it whichever
    // supported encoding follows.
    const QString head = QString::fromLatin1(raw.left(160));
    const QRegularExpressionMatch m = declared.match(head);
    QString name = QStringLiteral("utf-8-sig");
    if (m.hasMatch())
        name = (m.hasCaptured(1) ? m.captured(1) : m.captured(2)).trimmed().toLower();
    if (name == u"shift_jis" || name == u"shift-jis" || name == u"sjis" || name == u"cp932"
        || name == u"windows-31j") {
        std::optional<QString> text = cp932::decode_strict(raw);
        if (!text)
            throw Error(QStringLiteral("XML: CP932"));
        return *text;
    }
    if (name != u"utf-8" && name != u"utf8" && name != u"utf-8-sig")
        throw Error(QStringLiteral("XML encoding: ") + name);
    QByteArray body = raw;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily: storing the result in a QString runs the conversion, so hasError()
    // means something only after this line.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw Error(QStringLiteral("XML: UTF-8"));
    return text;
}

// Minutes east of UTC: "-3:30" gives -210, and an empty zone counts as +9:00, or 540. Any other
// form gives none, and the row is dropped.
std::optional<int> zone_minutes(QString zone)
{
    static const QRegularExpression form(QStringLiteral("^([+-])(\\d{1,2}):(\\d{2})$"));
    if (zone.isEmpty())
        zone = QStringLiteral("+9:00");
    const QRegularExpressionMatch m = form.match(zone);
    if (!m.hasMatch())
        return std::nullopt;
    const int minutes = m.captured(2).toInt() * 60 + m.captured(3).toInt();
    return m.captured(1) == u"-" ? -minutes : minutes;
}

std::optional<Spot> spot_of(const Node &row, const QString &source)
{
    if (row.text(u"Mode").toUpper() != u"RTTY")
        return std::nullopt;
    const std::optional<int> offset = zone_minutes(row.text(u"TimeZone"));
    if (!offset)
        return std::nullopt;
    const QString local = row.text(u"Date").replace(u'/', u'-') + u'T' + row.text(u"Time");
    // Fixes the exact shape before Qt parses it, so a time with its own zone suffix is refused;
    // the offset comes only from TimeZone.
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,6})?)?$"));
    if (!iso.match(local).hasMatch())
        return std::nullopt;
    QDateTime when = QDateTime::fromString(local, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    // The clock reading is relabelled as UTC and then shifted, which keeps the computer's own time
    // zone out of it: 08:30 at +9:00 becomes 23:30 UTC of the day before.
    when = QDateTime(when.date(), when.time(), Qt::UTC).addSecs(-std::int64_t(*offset) * 60);
    const std::optional<std::int64_t> hz = khz_to_hz(row.text(u"Freq").remove(u','));
    if (!hz)
        return std::nullopt;
    Spot spot;
    spot.call = row.text(u"SpotStation/CallSign").toUpper();
    spot.hz = *hz;
    spot.stamp = double(when.toMSecsSinceEpoch()) / 1000.0;
    spot.source = source;
    spot.reporter = row.text(u"ReportStation/CallSign");
    // Takes the text at all levels, so words inside nested elements of the message are kept.
    if (const Node *message = row.child(u"Message"))
        spot.comment = message->all;
    return spot;
}

} // namespace

// A fault in the document as a whole throws Error, while an unusable row is merely left out.
std::vector<Spot> parse_jcluster(const QByteArray &raw, const QString &source)
{
    if (raw.size() > XML_MAX_BYTES)
        throw Error(QStringLiteral("XML > 2 MB"));
    // Entity declarations are refused on the raw bytes, before the XML reader sees the text.
    if (raw.toLower().contains("<!entity"))
        throw Error(QStringLiteral("XML ENTITY"));
    const QString text = decode_body(raw);
    QXmlStreamReader xml(text);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (xml.hasError() || xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != u"List")
        throw Error(QStringLiteral("XML: List"));
    std::vector<Spot> spots;
    int rows = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // read_node consumes each child up to its end tag, so an end tag seen here is that of
        // List.
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const Node node = read_node(xml, 1);
        // Other elements and surplus rows have already been read in full, which keeps the reader
        // at the level of List's children.
        if (node.name != u"Spot" || rows >= XML_MAX_SPOTS)
            continue;
        ++rows;
        if (std::optional<Spot> spot = spot_of(node, source))
            spots.push_back(*spot);
    }
    // A late error discards the spots gathered so far; the caller never gets a partial list.
    if (xml.hasError())
        throw Error(QStringLiteral("XML: ") + xml.errorString());
    return spots;
}

} // namespace ravelk::ry
