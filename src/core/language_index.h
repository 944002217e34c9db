#pragma once
// The map from the Japanese texts written in the program to their catalogue
// keys, in the fixed order that template matching walks, and the page list
// of the initial-setup guide.
#include <QHash>
#include <QString>
#include <array>
#include <utility>
#include <vector>

namespace ravelk::i18n {

struct AliasTable {
    std::vector<std::pair<QString, QString>> entries; // source, key, in order
    QHash<QString, QString> by_source;
};

// ALIASES: built once from the catalogue data embedded in the executable.
const AliasTable &ALIASES();

// The initial-setup guide's pages in tab order: (title key, body key).
inline constexpr std::array<std::pair<const char *, const char *>, 11> GUIDE_KEYS = {{
    {"guide.0.title", "guide.0.body"},
    {"guide.1.title", "guide.1.body"},
    {"guide.2.title", "guide.2.body"},
    {"guide.3.title", "guide.3.body"},
    {"guide.4.title", "guide.4.body"},
    {"guide.5.title", "guide.5.body"},
    {"guide.6.title", "guide.6.body"},
    {"guide.7.title", "guide.7.body"},
    {"guide.8.title", "guide.8.body"},
    {"guide.9.title", "guide.9.body"},
    {"guide.fsk.title", "guide.fsk.body"},
}};

} // namespace ravelk::i18n
