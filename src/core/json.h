#pragma once
// JSON as the settings files hold it: key order kept, integers and
// fractions kept apart.
#include <nlohmann/json.hpp>

namespace ravelk {
using Json = nlohmann::ordered_json;
}
