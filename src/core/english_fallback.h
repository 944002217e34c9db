#pragma once
// The complete built-in English catalogue: key -> English text, in table
// order. Every catalogue is checked entry by entry against it.
#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace ravelk::i18n {

struct StringTable {
    std::vector<std::pair<QString, QString>> entries; // key, English, in order
    QHash<QString, QString> by_key;
};

// STRINGS: built once from the catalogue data embedded in the executable.
const StringTable &STRINGS();

} // namespace ravelk::i18n
