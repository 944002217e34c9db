/*
 * Fills one table on the first call and returns that same table afterwards: the list keeps source
 * order and repeated keys, while the hash keeps a repeated key's last text.
 */
#include "core/english_fallback.h"

#include "core/catalogue_data.h"

namespace ravelk::i18n {

const StringTable &STRINGS()
{
    static const StringTable table = [] {
        StringTable t;
        for (const auto &entry : detail::catalogue_data()["entries"]) {
            const QString key = QString::fromStdString(entry.at("key").get<std::string>());
            const QString en = QString::fromStdString(entry.at("en").get<std::string>());
            t.entries.emplace_back(key, en);
            t.by_key.insert(key, en);
        }
        return t;
    }();
    return table;
}

} // namespace ravelk::i18n
