#pragma once
// Reads the catalogue source data embedded in the executable (the same
// file the build turns into language/en.json and language/ja.json).
#include "core/json.h"

namespace ravelk::i18n::detail {

// Registers the resources compiled into the core library (the catalogue
// data and Qt's own translation files).
void init_resources();

// The parsed catalogue data: {"entries": [{"key", "en", "source"?, "ja"?}...]}.
// Throws std::runtime_error when the embedded data is missing or broken.
const Json &catalogue_data();

} // namespace ravelk::i18n::detail
