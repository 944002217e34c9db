// The settings store on its own: profiles, typed reads, saving through a
// temporary file and keeping an unusable file aside.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ravelk {
namespace {

// Points the application root at a temporary folder, so a store built without paths reads and
// writes there. The root, the section checks and the write fault are not held by a store object,
// hence the resets around each test.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths::override_root(dir.path());
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        // Checks left installed by another test would change what loading does to the sections.
        set_settings_checks({});
    }
    void TearDown() override
    {
        // A fault that throws would make the saves of later tests fail if it stayed installed.
        ConfigStore::set_write_fault_for_tests({});
        paths::override_root({});
    }
    QString config_file() const { return dir.filePath(QStringLiteral("config/ravelk.json")); }
    QString macro_file() const { return dir.filePath(QStringLiteral("config/macros.json")); }
    void write_config(const QByteArray &bytes) { test::write_file(config_file(), bytes); }
    QString settings_log() const
    {
        return QString::fromUtf8(test::read_file(dir.filePath(QStringLiteral("var/diagnostics/settings.log"))));
    }

    QTemporaryDir dir;
};

TEST_F(ConfigStoreTest, NoFilesGiveDefaultsAndOneProfile)
{
    ConfigStore store;
    EXPECT_EQ(store.config_path(), config_file());
    EXPECT_EQ(store.text({"ui", "language"}), QStringLiteral("ja"));
    EXPECT_TRUE(store.flag({"radio", "auto_usb_mod_input"}));
    // The fallback -1 differs from the expected 0, so the index must really be present in the
    // loaded data.
    EXPECT_EQ(store.whole({"active_profile"}, -1), 0);
    ASSERT_EQ(store.data["profiles"].size(), 1u);
    EXPECT_EQ(store.data["profiles"][0]["name"], "Profile1");
    EXPECT_EQ(store.macros.size(), 9u);
    EXPECT_FALSE(QFileInfo::exists(config_file())) << "load never writes";
    store.save();
    EXPECT_TRUE(QFileInfo::exists(config_file()));
    EXPECT_TRUE(QFileInfo::exists(macro_file()));
}

TEST_F(ConfigStoreTest, FirstSaveWritesTheDefaultFilesExactly)
{
    ConfigStore store;
    store.save();
    // Whole files are compared, so key order, spacing and line ends count too. A change to the
    // defaults or to the writer needs these fixtures changed with it.
    const QString expected = test::source_dir() + QStringLiteral("/tests/core/fixtures/settings/no_files/expected/");
    EXPECT_EQ(test::read_file(config_file()).toStdString(),
              test::read_file(expected + QStringLiteral("ravelk.json")).toStdString());
    EXPECT_EQ(test::read_file(macro_file()).toStdString(),
              test::read_file(expected + QStringLiteral("macros.json")).toStdString());
}

TEST_F(ConfigStoreTest, ProfileNameRule)
{
    // Ten characters pass and eleven do not: ABCDEFGHIJ is kept, ABCDEFGHIJK gives an empty name.
    // A space, an underscore, full-width and accented letters also empty it. The number 7300
    // becomes text, but 0 counts as no name, like null, false and an empty array.
    const struct {
        Json value;
        const char *name;
    } cases[] = {
        {"IC-7300/1", "IC-7300/1"}, {"A", "A"}, {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {"ABCDEFGHIJK", ""}, {"IC 7300", ""}, {"", ""}, {Json(), ""}, {false, ""},
        {"ＩＣ", ""}, {"IC_7300", ""}, {"é", ""}, {Json::array(), ""}, {7300, "7300"}, {0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(profile_name(c.value).toStdString(), c.name) << c.value.dump();
}

TEST_F(ConfigStoreTest, ActivateProfileSwitchesMirrorAndSaves)
{
    write_config(R"({"ui": {"rx_tones": [2125, 2295]},
        "profiles": [{"name": "HOME", "station_callsign": "JA1AAA", "rx_tones": [2125, 2295]},
                     {"name": "PORT", "station_callsign": "JA1AAA/1", "rx_tones": null}]})");
    // The file names no active profile, so profile 0 is taken and its callsign appears at the top
    // level, where the working values live.
    ConfigStore store;
    ASSERT_EQ(store.text({"station_callsign"}), QStringLiteral("JA1AAA"));
    store.data["station_callsign"] = "JA1CHG";  // a working change of profile 0
    store.data["ui"]["rx_tones"] = Json::array({1000, 1170});

    // With two profiles the valid indexes are 0 and 1. The range check has to come before the
    // working values are copied back, or profile 0 would already hold JA1CHG after a refused
    // switch.
    EXPECT_THROW(store.activate_profile(2), std::out_of_range);
    EXPECT_THROW(store.activate_profile(-1), std::out_of_range);
    EXPECT_EQ(store.whole({"active_profile"}), 0);
    EXPECT_EQ(store.data["profiles"][0]["station_callsign"], "JA1AAA") << "a refused switch changes nothing";

    // The switch first stores the working values in the old profile, then mirrors the new one. In
    // the reverse order HOME would receive the values of PORT.
    store.activate_profile(1);
    EXPECT_EQ(store.whole({"active_profile"}), 1);
    EXPECT_EQ(store.text({"station_callsign"}), QStringLiteral("JA1AAA/1"));
    // A null in the profile removes the key from ui instead of copying the null there.
    EXPECT_FALSE(store.data["ui"].contains("rx_tones"));
    EXPECT_EQ(store.data["profiles"][0]["station_callsign"], "JA1CHG") << "the old profile keeps the working values";
    EXPECT_EQ(store.data["profiles"][0]["rx_tones"], Json::array({1000, 1170}));

    // No save() was called, so a second store that sees profile 1 proves that the switch itself
    // wrote the file.
    ConfigStore reloaded;
    EXPECT_EQ(reloaded.whole({"active_profile"}), 1);
    EXPECT_EQ(reloaded.text({"station_callsign"}), QStringLiteral("JA1AAA/1"));
    reloaded.activate_profile(0);
    EXPECT_EQ(reloaded.text({"station_callsign"}), QStringLiteral("JA1CHG"));
    EXPECT_EQ(reloaded.data["ui"]["rx_tones"], Json::array({1000, 1170}));
}

TEST_F(ConfigStoreTest, TypedReadsNeverThrowOnHandEditedValues)
{
    write_config(R"({"ui": {"language": 5, "wheel_reverse": "yes", "decode_sq": 4.5, "spectrum_gain_db": "3"},
        "audio": {"rx_gain": "loud", "tx_gain": 1}, "station_callsign": null})");
    ConfigStore store;
    EXPECT_EQ(store.text({"ui", "language"}), QStringLiteral("ja")) << "repaired at load";
    // The text "yes" is not converted. Asking with both fallbacks shows that the answer is the
    // fallback each time.
    EXPECT_TRUE(store.flag({"ui", "wheel_reverse"}, true));
    EXPECT_FALSE(store.flag({"ui", "wheel_reverse"}, false));
    EXPECT_EQ(store.whole({"ui", "decode_sq"}, 4), 4);
    // A number written as text is not parsed either: "3" gives the fallback 0.
    EXPECT_EQ(store.whole({"ui", "spectrum_gain_db"}, 0), 0);
    EXPECT_DOUBLE_EQ(store.number({"audio", "rx_gain"}, 0.5), 0.5);
    // A whole number is accepted where a fraction may stand, so 1 reads as 1.0 and not as the
    // fallback 0.35.
    EXPECT_DOUBLE_EQ(store.number({"audio", "tx_gain"}, 0.35), 1.0);
    EXPECT_EQ(store.text({"station_callsign"}, QStringLiteral("-")), QStringLiteral("-"));
    // The path goes on below a string value, which counts as missing and does not throw. Without a
    // fallback a missing text is an empty string.
    EXPECT_EQ(store.text({"ui", "language", "deeper"}, QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(store.text({"no", "such", "key"}), QString());
}

// The one-time font migration takes two points off a stored size, never
// below 10, for every whole number a hand-edited file may hold.
TEST_F(ConfigStoreTest, FontMigrationStaysInRangeForExtremeSizes)
{
    struct Case {
        const char *stored;
        std::int64_t loaded;
    };
    // 14 loses two points and becomes 12, while 11 would become 9 and is held at 10. For the two
    // lowest values, stored minus 2 does not fit 64 bits, so the limit must take effect without
    // that subtraction. The highest value has room and just drops by two.
    const std::vector<Case> cases = {
        {"14", 12},
        {"11", 10},
        {"-5", 10},
        {"-9223372036854775808", 10},
        {"-9223372036854775807", 10},
        {"9223372036854775807", 9223372036854775805},
    };
    for (const Case &c : cases) {
        // The sizes are kept as text to go into the JSON unchanged. Nothing is saved in this loop,
        // so each pass loads a file that has not been migrated yet.
        write_config(QByteArray(R"({"ui": {"rx_card_font_size": )") + c.stored + "}}");
        ConfigStore store;
        EXPECT_EQ(store.whole({"ui", "rx_card_font_size"}, 0), c.loaded) << c.stored;
    }
}

TEST_F(ConfigStoreTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    {
        // This first save creates both files, which gives the failing save below something to
        // preserve.
        ConfigStore store;
        store.data["station_callsign"] = "JA1OLD";
        store.save();
    }
    const QByteArray before = test::read_file(config_file());
    ConfigStore store;
    store.data["station_callsign"] = "JA1NEW";
    // The hook runs when the temporary file already has its full content but has not replaced the
    // target. Throwing here stands for a disk that fills up just before the replacement.
    ConfigStore::set_write_fault_for_tests([](const QString &temp) {
        EXPECT_TRUE(QFileInfo::exists(temp));
        EXPECT_NE(test::read_file(temp).indexOf("JA1NEW"), -1);
        throw IoError("No space left on device");
    });
    EXPECT_THROW(store.save(), IoError);
    EXPECT_EQ(test::read_file(config_file()), before);
    // The two entries are ravelk.json and macros.json. Hidden files are listed as well, so a
    // temporary left under a dotted name would be counted.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("config"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_NE(settings_log().indexOf(QStringLiteral("ravelk.config.ConfigStore.save failed")), -1);

    // The same store saves again without a reload, which shows that the failed attempt did not
    // lose the change held in memory.
    ConfigStore::set_write_fault_for_tests({});
    store.save();
    EXPECT_EQ(ConfigStore().text({"station_callsign"}), QStringLiteral("JA1NEW"));

    // The settings file is written first: a failing macro file leaves the
    // new settings and the old macros.
    const QByteArray macros_before = test::read_file(macro_file());
    store.data["station_callsign"] = "JA1LAST";
    store.macros[0]["name"] = "CHANGED";
    // The temporary's path contains the name of its target, so this fault lets the settings
    // through and stops only the macros. The two files are not replaced as one unit.
    ConfigStore::set_write_fault_for_tests([](const QString &temp) {
        if (temp.contains(QStringLiteral("macros.json")))
            throw IoError("No space left on device");
    });
    EXPECT_THROW(store.save(), IoError);
    EXPECT_EQ(ConfigStore().text({"station_callsign"}), QStringLiteral("JA1LAST"));
    EXPECT_EQ(test::read_file(macro_file()), macros_before);
}

TEST_F(ConfigStoreTest, SaveFailsWhenTheFolderCannotBeMade)
{
    // The store is built before blocker exists, so loading meets only missing files. The plain
    // file written next takes the folder's name, and the failure appears at the save.
    ConfigStore store(dir.filePath(QStringLiteral("blocker/ravelk.json")),
                      dir.filePath(QStringLiteral("blocker/macros.json")));
    test::write_file(dir.filePath(QStringLiteral("blocker")), "a file where the folder should be");
    EXPECT_THROW(store.save(), IoError);
}

TEST_F(ConfigStoreTest, UnusableFileIsKeptAsideOnlyWhenSaving)
{
    const QByteArray broken = "{\"station_callsign\": \"JA1ABC\", \"profiles\": [";
    write_config(broken);
    ConfigStore store;
    EXPECT_TRUE(store.config_file_unusable());
    // Without a file this flag loads as true, yet after an unusable file it is false. The fallback
    // true is not returned, so the value is really set in the data.
    EXPECT_FALSE(store.flag({"radio", "auto_usb_mod_input"}, true));
    EXPECT_EQ(test::read_file(config_file()), broken) << "load writes nothing";
    const QDir config(dir.filePath(QStringLiteral("config")));
    EXPECT_TRUE(config.entryList({QStringLiteral("ravelk.json.bad-*")}).isEmpty());

    store.save();
    const QStringList kept = config.entryList({QStringLiteral("ravelk.json.bad-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ravelk\\.json\\.bad-\\d{8}T\\d{6}Z$")).match(kept[0]).hasMatch())
        << kept[0].toStdString();
    // The file kept aside holds the original bytes, not a repaired or reformatted copy, so the
    // user's settings can still be recovered by hand.
    EXPECT_EQ(test::read_file(config.filePath(kept[0])), broken);
    EXPECT_NE(settings_log().indexOf(QStringLiteral("kept as")), -1);

    // Later saves overwrite the now good file and keep nothing more aside.
    store.save();
    EXPECT_EQ(config.entryList({QStringLiteral("ravelk.json.bad-*")}).size(), 1);
}

TEST_F(ConfigStoreTest, InstalledSectionChecksRunAtLoad)
{
    write_config(R"({"udp_adif": {"port": "x"}, "zlog": {"tx": 3}, "printer": {"baud": 1},
        "active_profile": 1,
        "profiles": [{"name": "A", "audio": {"secondary": {"gain": 7}}},
                     {"name": "B", "audio": {"secondary": null}}]})");
    std::vector<std::string> secondary_inputs;
    SettingsChecks checks;
    // A check refuses a section by throwing. This one throws ValueError and the printer check a
    // std::runtime_error, and loading has to survive both and put in the defaults.
    checks.udp_adif = [](const Json &) -> Json { throw ValueError("udp.bad_port"); };
    checks.zlog = [](const Json &stored) {
        Json out = stored;
        out["checked"] = true;
        return out;
    };
    checks.printer = [](const Json &) -> Json { throw std::runtime_error("refused"); };
    // The returned value replaces the section, so wrapping the input under "seen" makes the
    // replacement visible in the loaded data.
    checks.secondary_audio = [&](const Json &stored) {
        secondary_inputs.push_back(stored.dump());
        return Json{{"seen", stored}};
    };
    // The installed checks hold a reference to the local secondary_inputs, so they must be
    // replaced before this test returns.
    set_settings_checks(checks);
    ConfigStore store;
    EXPECT_EQ(store.data["udp_adif"], default_config()["udp_adif"]) << "a refused section takes its defaults";
    EXPECT_EQ(store.data["printer"], default_config()["printer"]);
    EXPECT_EQ(store.data["zlog"]["tx"], 3);
    EXPECT_EQ(store.data["zlog"]["checked"], true);
    // Each check sees its section as stored over the section's defaults.
    const std::string merged = R"({"enabled":false,"device":"UNSET","gain":7})";
    // The check runs once for each profile, in order, and not again for the top-level mirror.
    // Profile A stores only gain 7 and gets enabled and device from the defaults; the null of
    // profile B is passed on as null, not filled in.
    EXPECT_EQ(secondary_inputs, (std::vector<std::string>{merged, "null"}));
    EXPECT_EQ(store.data["profiles"][0]["audio"]["secondary"], Json({{"seen", Json::parse(merged)}}));
    EXPECT_EQ(store.data["audio"]["secondary"], Json({{"seen", nullptr}})) << "the active profile's result";

    // Without checks the sections stay as stored.
    set_settings_checks({});
    ConfigStore unchecked;
    EXPECT_EQ(unchecked.data["udp_adif"]["port"], "x");
    EXPECT_EQ(unchecked.data["printer"]["baud"], 1);
}

} // namespace
} // namespace ravelk
