#pragma once
// The JARL registered-club list offered for the CLUB line of a JARL log:
// the user's copy in config/, copies left by older releases moved in from
// the installation root without ever losing one, defaults seeded from the
// program's own data, and a forgiving row-by-row reader.
#include <QString>
#include <utility>
#include <vector>

namespace ravelk {

// Moves root/club_db.csv and root/club_db_meta.json into root/config/
// (a differing config/ copy is kept as <name>.pre-128-<12 hex> first) and
// seeds missing config/ files from the defaults. Throws IoError; the root
// copy is deleted only after its verified replace.
void migrate_clubs(const QString &root);

struct ClubList {
    std::vector<std::pair<QString, QString>> rows; // (number, name) in file order
    QString checked_at;   // empty when not known to apply to this list
    bool problem = false; // a row was skipped or the list could not be read
};

// Runs the migration (a failure is only logged), then reads the list in
// use. Never throws. root empty: the installation root.
ClubList load_clubs(const QString &root = {});

} // namespace ravelk
