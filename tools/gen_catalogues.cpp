// Build step: turns the catalogue source data into the shipped catalogues
// language/en.json and language/ja.json, refusing data that breaks the
// tables' rules; and each translation <code>.json found in the translations
// folder (an object key -> text, keys of the catalogue only) into
// language/<code>.json.
//   gen_catalogues <catalogue.json> <output folder> [<translations folder>]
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

// Returns the exit status 1, so main can report and leave in one statement.
int fail(const std::string &message)
{
    std::cerr << "gen_catalogues: " << message << "\n";
    return 1;
}

// Returns true both when the file already holds the text and when it was replaced. An unchanged
// file keeps its timestamp, so build steps depending on it need not run again. New text goes to a
// temporary file beside the target and is then renamed over it, so a failed write does not leave a
// half-written catalogue.
bool write_if_changed(const std::filesystem::path &path, const std::string &text)
{
    {
        // Binary mode here and in the write below keeps line ends as they are, so the comparison
        // is byte for byte. A file that cannot be opened counts as changed.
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
        // Pushes the buffered text out first, so that a write error shows in the check below. The
        // block then closes the stream before the rename.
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
    if (argc != 3 && argc != 4)
        return fail("usage: gen_catalogues <catalogue.json> <output folder> [<translations folder>]");
    Json data;
    try {
        std::ifstream in(argv[1], std::ios::binary);
        // A file that did not open ends up here as empty input, which the parser rejects with an
        // exception, so both cases are reported below.
        data = Json::parse(in);
    } catch (const std::exception &e) {
        return fail(std::string("cannot read ") + argv[1] + ": " + e.what());
    }
    if (!data.contains("entries") || !data["entries"].is_array())
        return fail("no entries");
    // ordered_json keeps insertion order, so the strings come out in the order of the source
    // entries.
    Json en = {{"format", 1}, {"language", "en"}, {"strings", Json::object()}};
    Json ja = {{"format", 1}, {"language", "ja"}, {"strings", Json::object()}};
    // `keys` is also used further down to reject translations of unknown keys.
    std::set<std::string> keys, sources;
    for (const auto &e : data["entries"]) {
        // contains() is false for anything but an object, so an entry that is a bare string or
        // number is refused here too.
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
        // Checked even when "ja" supplied the text, so no two entries share a source text. Entries
        // without one are not compared.
        if (e.contains("source") && !sources.insert(e["source"].get<std::string>()).second)
            return fail("duplicate source text for " + key);
        en["strings"][key] = e["en"];
        ja["strings"][key] = japanese;
    }
    const std::filesystem::path out_dir(argv[2]);
    std::error_code ec;
    // The error code is not looked at; if the folder could not be made, the writes below fail and
    // report it.
    std::filesystem::create_directories(out_dir, ec);
    const auto dump = [](const Json &j) { return j.dump(2, ' ', false) + "\n"; };
    // Reached only after all entries passed, so a bad catalogue leaves the existing output as it
    // was.
    if (!write_if_changed(out_dir / "en.json", dump(en)) || !write_if_changed(out_dir / "ja.json", dump(ja)))
        return fail("cannot write into " + out_dir.string());
    if (argc == 4) {
        // Only these codes are looked for; a file with another name in the folder is ignored, and
        // a listed one may be absent.
        for (const char *code : {"ru", "zh", "ko", "id", "th", "es"}) {
            const std::filesystem::path source = std::filesystem::path(argv[3]) / (std::string(code) + ".json");
            if (!std::filesystem::exists(source))
                continue;
            Json texts;
            try {
                std::ifstream in(source, std::ios::binary);
                texts = Json::parse(in);
            } catch (const std::exception &e) {
                return fail("cannot read " + source.string() + ": " + e.what());
            }
            if (!texts.is_object())
                return fail(source.string() + " is not an object");
            Json out = {{"format", 1}, {"language", code}, {"strings", Json::object()}};
            // In the order of the catalogue, so that the shipped file reads
            // like the English one.
            for (const auto &[key, english] : en["strings"].items()) {
                (void)english;
                // A key without a translation is left out of the output, not filled with the
                // English text.
                if (texts.contains(key))
                    out["strings"][key] = texts[key];
            }
            // Runs over the translation itself, since the loop above skips keys the catalogue
            // lacks. It comes before the write, so a refused file produces no output, though
            // languages earlier in the list are already written.
            for (const auto &[key, text] : texts.items()) {
                if (!keys.count(key))
                    return fail(source.string() + ": unknown key " + key);
                if (!text.is_string())
                    return fail(source.string() + ": text of " + key + " is not a string");
            }
            if (!write_if_changed(out_dir / (std::string(code) + ".json"), dump(out)))
                return fail("cannot write into " + out_dir.string());
        }
    }
    return 0;
}
