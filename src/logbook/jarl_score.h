#pragma once
// Callsign location (entity, continent, contest multiplier) from the
// prefix table that travels with the program, and the preliminary score of
// the JARL World Wide RTTY contest.
#include "core/json.h"
#include "logbook/adif.h"

#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk {

inline constexpr std::array<const char *, 7> CONTINENTS = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
// Display names by continent code (Japanese source texts).
extern const std::map<QString, QString> CONTINENT_NAMES;
// Entities scored per call area, with the multiplier's prefix.
extern const std::map<QString, QString> MAINLAND;

// A location row: entity, continent, multiplier and, when the table gives
// one, name; other keys of the table's row ride along.
using LocationRow = Json;
// Locations given by hand, by callsign (trimmed, upper case).
using LocationOverrides = std::map<QString, LocationRow>;

// The call's location, or none. Throws ValueError for a bad override and
// the reading error of an unreadable prefix table.
std::optional<LocationRow> locate(const QString &call, const LocationOverrides &overrides = {});

struct ScoreEntry {
    QSORecord qso;
    bool xqso = false;
};

struct ScoreDetail {
    QString call;
    QString band;              // upper case ("20M")
    std::optional<int> points; // none: the QSO has no location
    QString note;              // multiplier, or a Japanese source text
    bool operator==(const ScoreDetail &) const = default;
};

struct Score {
    int points = 0;
    int multipliers = 0;
    int total = 0;
    std::vector<ScoreDetail> details;
    QStringList unknown; // distinct unlocated calls, sorted
};

// Throws ValueError "自局の運用大陸を指定してください。" for an unknown own
// continent, and the errors of locate.
Score calculate(const std::vector<ScoreEntry> &entries, const QString &own_continent,
                const LocationOverrides &overrides = {});

// "name / continent", either part left out when empty; empty without a location.
QString location_label(const QString &call, const LocationOverrides &overrides = {});

namespace jarl_score {
// The prefix table to read (empty: the embedded release table). The table
// is read again at the next use.
void use_prefix_table(const QString &path);
} // namespace jarl_score

} // namespace ravelk
