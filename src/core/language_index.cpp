/*
 * Builds, on the first call, the one shared table from source texts to catalogue keys; entries
 * without a source are left out.
 */
#include "core/language_index.h"

#include "core/catalogue_data.h"

namespace ravelk::i18n {

const AliasTable &ALIASES()
{
    static const AliasTable table = [] {
        AliasTable t;
        for (const auto &entry : detail::catalogue_data()["entries"]) {
            if (!entry.contains("source"))
                continue;
            const QString source = QString::fromStdString(entry.at("source").get<std::string>());
            const QString key = QString::fromStdString(entry.at("key").get<std::string>());
            t.entries.emplace_back(source, key);
            // A repeated source keeps its last key here, while entries keeps every pair.
            t.by_source.insert(source, key);
        }
        return t;
    }();
    return table;
}

} // namespace ravelk::i18n
