#pragma once
// RIT and XIT: the CI-V and Hamlib adapters behind read_rit and set_rit.
#include "rig/radio.h"

#include <cstdint>
#include <optional>

namespace ravelk {

namespace rit {
// Hamlib 4's current VFO and RIT function flag.
inline constexpr unsigned VFO = 536870912u;
inline constexpr std::uint64_t RIT = 16777216u;
}  // namespace rit

std::optional<RitRecord> icom_read_rit(CIVController &controller);
bool icom_set_rit(CIVController &controller, std::optional<std::int64_t> offset, std::optional<bool> on);

class HamlibController;
std::optional<RitRecord> hamlib_read_rit(HamlibController &controller);
bool hamlib_set_rit(HamlibController &controller, std::optional<std::int64_t> offset, std::optional<bool> on);

}  // namespace ravelk
