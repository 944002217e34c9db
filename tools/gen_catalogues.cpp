// Build step: turns the catalogue source data into the shipped catalogues
// language/en.json and language/ja.json, refusing data that breaks the
// tables' rules.
//   gen_catalogues <catalogue.json> <output folder>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

int fail(const std::string &message)
{
    std::cerr << "gen_catalogues: " << message << "\n";
    return 1;
}

bool write_if_changed(const std::filesystem::path &path, const std::string &text)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text)
                return true;
        }
    }
    const auto tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: gen_catalogues <catalogue.json> <output folder>");
    Json data;
    try {
        std::ifstream in(argv[1], std::ios::binary);
        data = Json::parse(in);
    } catch (const std::exception &e) {
        return fail(std::string("cannot read ") + argv[1] + ": " + e.what());
    }
    if (!data.contains("entries") || !data["entries"].is_array())
        return fail("no entries");
    Json en = {{"format", 1}, {"language", "en"}, {"strings", Json::object()}};
    Json ja = {{"format", 1}, {"language", "ja"}, {"strings", Json::object()}};
    std::set<std::string> keys, sources;
    for (const auto &e : data["entries"]) {
        if (!e.contains("key") || !e["key"].is_string() || !e.contains("en") || !e["en"].is_string())
            return fail("entry without key or English text: " + e.dump());
        const std::string key = e["key"].get<std::string>();
        if (!keys.insert(key).second)
            return fail("duplicate key " + key);
        std::string japanese;
        if (e.contains("ja"))
            japanese = e["ja"].get<std::string>();
        else if (e.contains("source"))
            japanese = e["source"].get<std::string>();
        else
            return fail("no Japanese text for " + key);
        if (e.contains("source") && !sources.insert(e["source"].get<std::string>()).second)
            return fail("duplicate source text for " + key);
        en["strings"][key] = e["en"];
        ja["strings"][key] = japanese;
    }
    const std::filesystem::path out_dir(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    const auto dump = [](const Json &j) { return j.dump(2, ' ', false) + "\n"; };
    if (!write_if_changed(out_dir / "en.json", dump(en)) || !write_if_changed(out_dir / "ja.json", dump(ja)))
        return fail("cannot write into " + out_dir.string());
    return 0;
}
