#pragma once
// The `cabrillo` settings section: the header values each contest's last
// successful save left, offered again at the next run.
#include "core/json.h"
#include "logbook/cabrillo.h"

#include <QString>
#include <optional>

namespace ravelk::cabrillo {

// The settings section that keeps each contest's header values for the
// next run.
inline constexpr const char *REMEMBERED_SECTION = "cabrillo";

// The header values a contest's last successful save left in the settings
// tree's `cabrillo` section, none unless that contest's entry is a map; only
// its text values are kept.
std::optional<Info> remembered_info(const Json &tree, const QString &contest);
// The tree's `cabrillo` section with `info` as the values remembered for
// `contest` (every value as text); the other contests keep theirs, and a
// section that is missing or not a map starts empty.
Json with_remembered_info(const Json &tree, const QString &contest, const Info &info);

} // namespace ravelk::cabrillo
