/*
 * Turns a callsign into the name of its entity in a requested language. The prefix table locates
 * the call first; the entity found there keys a JSON table of names per language, with the
 * location's own name as fallback. That JSON table is loaded on first need, guarded by a mutex and
 * shared as an immutable object. Failures along the way end in an empty name, not an exception.
 */
#include "logbook/card_entity.h"

#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "logbook/jarl_score.h"
#include "logbook/parser.h"
#include "logbook/resources.h"

#include <QHash>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>

namespace ravelk {
namespace {

// entity → language → name
using NameTable = QHash<QString, QHash<QString, QString>>;

struct NameState {
    std::mutex m;
    QString path;
    std::shared_ptr<const NameTable> table;
};

NameState &state()
{
    static NameState s;
    return s;
}

std::shared_ptr<const NameTable> load(const QString &path)
{
    auto table = std::make_shared<NameTable>();
    try {
        const QByteArray bytes = logbook_data::read(path);
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return table;
        const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!doc.is_object())
            return table;
        for (auto entity = doc.begin(); entity != doc.end(); ++entity) {
            if (!entity->is_object())
                continue;
            QHash<QString, QString> &names = (*table)[QString::fromStdString(entity.key())];
            for (auto name = entity->begin(); name != entity->end(); ++name)
                if (name->is_string())
                    names.insert(QString::fromStdString(name.key()),
                                 QString::fromStdString(name->get<std::string>()));
        }
    } catch (const std::exception &) {
        // Unreadable or damaged: no names for the rest of the run; the
        // prefix table's names stand in.
        table->clear();
    }
    return table;
}

// Read once per process (a failure counts as an empty table).
std::shared_ptr<const NameTable> name_table()
{
    // The lock is held through the load, so concurrent first callers wait and share one read. An
    // empty table is still a non-null pointer, so a failed read is not repeated.
    NameState &s = state();
    std::lock_guard guard(s.m);
    if (!s.table)
        s.table = load(s.path.isEmpty() ? paths::resource_path(QStringLiteral("ravelk/data/entity_names.json")) : s.path);
    return s.table;
}

} // namespace

namespace card_entity {
void preload_tables()
{
    // Any callsign the prefix table is searched for reads both tables.
    entity_name(QStringLiteral("JA1AA"), QStringLiteral("en"));
#ifdef __GLIBC__
    // Reading the documents leaves several megabytes of freed heap behind;
    // hand it back to the system instead of keeping it resident.
    malloc_trim(0);
#endif
}

void use_entity_name_table(const QString &path)
{
    NameState &s = state();
    std::lock_guard guard(s.m);
    // Dropping the table makes the next lookup load from the new path; an empty path selects the
    // default resource again. A lookup already holding the old table keeps it alive through its
    // own pointer.
    s.path = path;
    s.table.reset();
}
} // namespace card_entity

QString entity_name(const QString &call, const QString &language)
{
    try {
        if (call.isEmpty() || !is_callsign(call))
            return {};
        const std::optional<LocationRow> location = locate(call);
        if (!location)
            return {};
        const auto entity_it = location->find("entity");
        const QString entity = entity_it != location->end() && entity_it->is_string()
                                   ? QString::fromStdString(entity_it->get<std::string>())
                                   : QString();
        // Leaving here keeps the location's own name from being returned for these two values.
        if (entity == QStringLiteral("MM") || entity == QStringLiteral("AM"))
            return {};
        const auto table = name_table();
        // A missing entity and a missing language both fall through: if an entity has only "en", a
        // request for "ja" gets the location's name, not the English entry.
        if (const auto names = table->constFind(entity); names != table->constEnd())
            if (const auto name = names->constFind(language); name != names->constEnd())
                return *name;
        const auto name_it = location->find("name");
        if (name_it != location->end() && name_it->is_string())
            return QString::fromStdString(name_it->get<std::string>());
        return {};
    } catch (...) {
        return {};
    }
}

QString entity_name(const QString &call)
{
    try {
        // The language is fetched inside the try, so an exception from that call also gives an
        // empty name.
        return entity_name(call, i18n::LANGUAGE());
    } catch (...) {
        return {};
    }
}

} // namespace ravelk
