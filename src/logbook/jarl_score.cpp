/*
 * Places a callsign in an entity, continent and multiplier, and scores a contest log from that.
 * The prefix table is parsed and checked on first use, then shared behind a mutex until another
 * path is set. locate tries overrides, fixed rules, exact calls and finally the longest prefix;
 * calculate and location_label both build on it. calculate walks the entries in order, since an
 * earlier contact decides whether a later one is a duplicate.
 */
#include "logbook/jarl_score.h"

#include "core/error.h"
#include "logbook/digits.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "logbook/resources.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <memory>
#include <mutex>
#include <set>

namespace ravelk {

const std::map<QString, QString> CONTINENT_NAMES = {
    {"AF", "アフリカ"}, {"AN", "南極"}, {"AS", "アジア"}, {"EU", "ヨーロッパ"},
    {"NA", "北アメリカ"}, {"OC", "オセアニア"}, {"SA", "南アメリカ"}};
// Maps the entity to the text placed before the call area digit: K with area 6 gives W6, JA with
// area 1 gives JA1.
const std::map<QString, QString> MAINLAND = {{"JA", "JA"}, {"K", "W"}, {"VE", "VE"}, {"VK", "VK"}};

namespace {

// Both hashes hold indexes into rows, so many keys can share one row. The indexes stay valid
// because the table is const once published.
struct PrefixTable {
    std::vector<Json> rows;
    QHash<QString, int> exact;
    QHash<QString, int> prefixes;
};

// The mutex guards both path and table. Callers receive a shared_ptr, so a table dropped here
// lives on until its last reader is done.
struct TableState {
    std::mutex m;
    QString path; // empty: the release table
    std::shared_ptr<const PrefixTable> table;
};

TableState &state()
{
    static TableState s;
    return s;
}

// Checks every row before the table is returned, so lookups can rely on entity and continent being
// strings. bad() always throws; the code after each call runs only on input that passed.
std::shared_ptr<const PrefixTable> parse_table(const QByteArray &bytes, const QString &path)
{
    const auto bad = [&](const QString &why) { throw ValueError(path + QStringLiteral(": ") + why); };
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bad(QStringLiteral("unexpected byte-order mark"));
    // The plain (sorted-map) document parses a large object in n log n; the
    // rows are then kept in the program's JSON type.
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception &e) {
        bad(QString::fromUtf8(e.what()));
    }
    if (!doc.is_object())
        bad(QStringLiteral("not an object"));
    auto table = std::make_shared<PrefixTable>();
    // Points into doc, which outlives both loops, so the comparison also works from the last exact
    // row to the first prefix row.
    const nlohmann::json *last = nullptr;
    for (const char *member : {"exact", "prefixes"}) {
        const auto it = doc.find(member);
        if (it == doc.end() || !it->is_object())
            bad(QStringLiteral("missing or invalid \"%1\"").arg(QLatin1String(member)));
        QHash<QString, int> &index = std::string_view(member) == "exact" ? table->exact : table->prefixes;
        index.reserve(qsizetype(it->size()));
        for (auto row = it->begin(); row != it->end(); ++row) {
            const nlohmann::json &value = row.value();
            if (!value.is_object() || !value.contains("entity") || !value["entity"].is_string() ||
                !value.contains("continent") || !value["continent"].is_string())
                bad(QStringLiteral("invalid row for \"%1\"").arg(QString::fromStdString(row.key())));
            // Rows equal in content share one copy.
            if (!last || *last != value) {
                // Dumping and parsing again converts between the two JSON types. Only neighbouring
                // rows are compared, so equal rows with a different one between them are stored
                // twice.
                table->rows.push_back(Json::parse(value.dump()));
                last = &value;
            }
            index.insert(QString::fromStdString(row.key()), int(table->rows.size()) - 1);
        }
    }
    return table;
}

// The table, read on first use; a failure is raised and not remembered.
std::shared_ptr<const PrefixTable> prefix_table()
{
    // The lock is held while reading and parsing, so threads that arrive together wait and then
    // share a single table.
    TableState &s = state();
    std::lock_guard guard(s.m);
    if (!s.table) {
        const QString path =
            s.path.isEmpty() ? paths::resource_path(QStringLiteral("ravelk/data/contest_prefixes.json")) : s.path;
        s.table = parse_table(logbook_data::read(path), path);
    }
    return s.table;
}

bool valid_code(const Json &value)
{
    if (!value.is_string())
        return false;
    const std::string &text = value.get_ref<const std::string &>();
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/'))
            return false;
    return true;
}

bool valid_continent(const Json &value)
{
    if (!value.is_string())
        return false;
    // The comparison is case-sensitive: AS passes, as does not.
    for (const char *code : CONTINENTS)
        if (value.get_ref<const std::string &>() == code)
            return true;
    return false;
}


// The digit run followed only by letters to the end ("JA1ABC" gives "1").
QString own_area(const QString &call)
{
    // Anchoring at the end picks the last digit run: 8J1ABC gives 1, not 8. A longer run gives its
    // last digit, and a call with no letters after its digits gives an empty area.
    static const QRegularExpression re(QStringLiteral("([0-9]+)[A-Z]+$"));
    const QRegularExpressionMatch m = re.match(call);
    return m.hasMatch() ? m.captured(1).right(1) : QString();
}

// A numeric last part overrides the call's own digit: JA1ABC/3 gives 3, while JA1ABC/P gives 1.
QString call_area(const QString &call)
{
    const qsizetype slash = call.indexOf(u'/');
    if (slash < 0)
        return own_area(call);
    const QString last = call.mid(call.lastIndexOf(u'/') + 1);
    if (digits::all_ascii(last))
        return last.right(1);
    // "/P", "/QRP" or another suffix: the call's own area digit, where it has one.
    return own_area(call.left(slash));
}

QString text_of(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

namespace jarl_score {
void use_prefix_table(const QString &path)
{
    TableState &s = state();
    std::lock_guard guard(s.m);
    // Nothing is read here, so a bad path shows up as an error at the next lookup.
    s.path = path;
    s.table.reset();
}
} // namespace jarl_score

// The order of the steps decides the result. Overrides come first, so a location given by hand can
// settle calls that the later rules leave without one, such as JD1 calls or those lacking an area
// digit.
std::optional<LocationRow> locate(const QString &call_text, const LocationOverrides &overrides)
{
    // 1.-2. A location given by hand stands as it is.
    const QString call = call_text.trimmed().toUpper();
    if (const auto it = overrides.find(call); it != overrides.end()) {
        const LocationRow &row = it->second;
        // The object test must come first, since value() throws on other JSON types. All three
        // fields must be filled, so an override cannot leave its multiplier empty.
        if (!row.is_object() || !valid_continent(row.value("continent", Json())) ||
            !valid_code(row.value("entity", Json())) || !valid_code(row.value("multiplier", Json())))
            throw ValueError(call + QStringLiteral("：手動指定のエンティティ・大陸・マルチを確認してください。"));
        return row;
    }
    // 3. Groups of letters and digits joined by single "/".
    static const QRegularExpression shape(QStringLiteral("^[A-Z0-9]+(?:/[A-Z0-9]+)*$"));
    // Refuses an empty call, a trailing slash and a doubled one, as in JA1ABC/ or JA1ABC//P.
    if (!shape.match(call).hasMatch())
        return std::nullopt;
    // 4.-5. Maritime and aeronautical mobile, JD1.
    if (call.endsWith(QStringLiteral("/MM")))
        return LocationRow{{"entity", "MM"}, {"continent", ""}, {"multiplier", ""}};
    // These calls return before the table is consulted, so even an exact entry would not apply to
    // them.
    if (call.endsWith(QStringLiteral("/AM")) || call.startsWith(QStringLiteral("JD1")) ||
        call.contains(QStringLiteral("/JD1")))
        return std::nullopt;

    // Holding the pointer keeps this table alive if another thread switches tables during the
    // lookup.
    const auto table = prefix_table();
    std::optional<LocationRow> row;
    // 6. A whole call of the exact table.
    if (const auto it = table->exact.constFind(call); it != table->exact.constEnd()) {
        // A copy, so the multiplier added at the end does not alter the shared row.
        row = table->rows[size_t(*it)];
    } else {
        // 7. The longest prefix of the call (before "/P", "/QRP" or "/digits").
        QString base = call;
        // JA1ABC/P is looked up as JA1ABC. Any other slashed form, such as KH6/JA1ABC, has a
        // location only through the exact table or an override.
        if (const qsizetype slash = call.indexOf(u'/'); slash >= 0) {
            const QString right = call.mid(slash + 1);
            if (right.contains(u'/') ||
                !(right == QStringLiteral("P") || right == QStringLiteral("QRP") || digits::all_ascii(right)))
                return std::nullopt;
            base = call.left(slash);
        }
        // Tries JA1ABC, JA1AB, JA1A and so on down to J, stopping at the first hit, which is
        // therefore the longest.
        for (qsizetype n = base.size(); n > 0 && !row; --n)
            if (const auto it = table->prefixes.constFind(base.left(n)); it != table->prefixes.constEnd())
                row = table->rows[size_t(*it)];
    }
    // 8. No row: no location.
    if (!row)
        return std::nullopt;
    const QString entity = text_of(*row, "entity");
    QString multiplier = entity;
    // Only entities in MAINLAND need an area: JA1ABC/3 with entity JA gets JA3. Others use the
    // entity itself as multiplier.
    if (const auto mainland = MAINLAND.find(entity); mainland != MAINLAND.end()) {
        const QString area = call_area(call);
        if (area.isEmpty())
            return std::nullopt; // the wizard asks for it
        multiplier = mainland->second + area;
    }
    // 9. The row carries its multiplier.
    (*row)["multiplier"] = multiplier.toStdString();
    return row;
}

// Adds exactly one detail per entry, in input order, including entries that earn nothing.
Score calculate(const std::vector<ScoreEntry> &entries, const QString &own_continent,
                const LocationOverrides &overrides)
{
    if (!valid_continent(Json(own_continent.toStdString())))
        throw ValueError("自局の運用大陸を指定してください。");
    Score score;
    // Both sets include the band, so a call may score again on another band and a multiplier
    // counts once per band.
    std::set<std::pair<QString, QString>> seen, multipliers;
    QSet<QString> unknown;
    for (const ScoreEntry &entry : entries) {
        const QString call = entry.qso.call.trimmed().toUpper();
        const QString band = entry.qso.band().toUpper();
        // Handled before the duplicate test, so an X-QSO does not use up its call and band: a
        // later normal contact still scores.
        if (entry.xqso) {
            score.details.push_back({call, band, 0, QStringLiteral("X-QSO")});
            continue;
        }
        // Runs before the lookup, so a repeat of an unlocated call on the same band is noted as a
        // duplicate with 0 points.
        if (!seen.insert({call, band}).second) {
            score.details.push_back({call, band, 0, QStringLiteral("同一バンドの重複")});
            continue;
        }
        const std::optional<LocationRow> location = locate(call, overrides);
        if (!location) {
            unknown.insert(call);
            score.details.push_back({call, band, std::nullopt, QStringLiteral("運用地を指定してください")});
            continue;
        }
        const QString entity = text_of(*location, "entity");
        // Two points for maritime mobile or the own continent, three for another continent.
        const int points = (entity == QStringLiteral("MM") || text_of(*location, "continent") == own_continent) ? 2 : 3;
        score.points += points;
        const QString multiplier = text_of(*location, "multiplier");
        // Without a multiplier the contact still keeps its points.
        if (!multiplier.isEmpty()) {
            multipliers.insert({band, multiplier});
            score.details.push_back({call, band, points, multiplier});
        } else {
            score.details.push_back({call, band, points, QStringLiteral("マルチなし")});
        }
    }
    score.multipliers = int(multipliers.size());
    // Contacts worth 2, 3 and 3 points with two distinct band multipliers give 8 × 2 = 16. With no
    // multiplier at all the total is 0.
    score.total = score.points * score.multipliers;
    score.unknown = QStringList(unknown.begin(), unknown.end());
    // QSet has no defined order, so sorting is what makes the list repeatable.
    score.unknown.sort();
    return score;
}

// Errors from locate pass through to the caller. A maritime mobile call located by the fixed rule
// has neither a name nor a known continent, so its label is empty although it has a location.
QString location_label(const QString &call, const LocationOverrides &overrides)
{
    const std::optional<LocationRow> location = locate(call, overrides);
    if (!location)
        return {};
    QStringList parts;
    if (const QString name = text_of(*location, "name"); !name.isEmpty())
        parts << name;
    if (const auto it = CONTINENT_NAMES.find(text_of(*location, "continent")); it != CONTINENT_NAMES.end())
        parts << tr(it->second);
    return parts.join(QStringLiteral(" / "));
}

} // namespace ravelk
