#pragma once
// The display name of a callsign's entity, for receive cards and spots.
#include <QString>

namespace ravelk {

// The entity's name in the current display language, or empty (no
// callsign, no location, maritime or aeronautical mobile, or any failure).
// Never throws.
QString entity_name(const QString &call);
// The same in a given language code.
QString entity_name(const QString &call, const QString &language);

namespace card_entity {
// Reads the prefix and name tables now, from any thread, so that the first
// receive card does not wait for them. A table that cannot be read is left
// for its first use to meet, as before. Never throws.
void preload_tables();
// The name table to read (empty: the embedded release table); read again
// at the next use.
void use_entity_name_table(const QString &path);
} // namespace card_entity

} // namespace ravelk
