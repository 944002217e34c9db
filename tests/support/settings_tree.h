#pragma once
// Settings trees for the tests: the default tree holding the profiles a test
// names, and the two-station tree of the radio and profile-switch cases.
#include "core/config.h"

#include <string>
#include <vector>

namespace ravelk::test
{

// The default profile record under another name and transmit method.
inline Json profile_record(const std::string &name, const std::string &tx_method = "afsk")
{
    Json r = default_config()["profiles"][0];
    r["name"] = name;
    r["radio"]["tx_method"] = tx_method;
    return r;
}

// The default settings tree holding these profiles, the sections of the
// active one mirrored at the top.
inline Json settings_tree(const std::vector<Json> &profiles, int active = 0)
{
    Json data = default_config();
    data["profiles"] = Json::array();
    for (const Json &p : profiles)
        data["profiles"].push_back(p);
    data["active_profile"] = active;
    for (const char *key : {"station_callsign", "station", "radio", "external", "audio", "advanced", "fsk"})
        data[key] = profiles[static_cast<std::size_t>(active)][key];
    return data;
}

// A stored tree of two profiles, each with its own radio: "HOME" (JA1ZZZ),
// the active one, whose radio is also the current one, and "PORT" (JA1ZZZ/1).
// Everything else is left to the defaults.
inline Json two_profile_tree(const Json &home_radio, const Json &portable_radio)
{
    Json tree = Json::object();
    tree["active_profile"] = 0;
    tree["profiles"] = Json::array({
        Json{{"name", "HOME"}, {"station_callsign", "JA1ZZZ"}, {"radio", home_radio}},
        Json{{"name", "PORT"}, {"station_callsign", "JA1ZZZ/1"}, {"radio", portable_radio}},
    });
    tree["radio"] = home_radio;
    return tree;
}

} // namespace ravelk::test
