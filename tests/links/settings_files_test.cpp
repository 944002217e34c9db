// The settings files as the program reads and writes them, with every
// section check installed: each fixture's input files are loaded, saved once
// and compared byte for byte with the hand-written expected files.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/paths.h"
#include "links/settings_checks.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// The two flags drive three checks each: the unusable state after loading, the number of copies
// kept aside, and the total file count. The name selects a folder holding input and expected
// files.
struct Fixture {
    const char *name;
    bool settings_kept_aside;  // the input settings file could not be used
    bool macros_kept_aside;    // the input macro file could not be used
};

// Each name serves as both a folder name and a gtest parameter name, so it must be unique and
// consist of letters, digits and underscores.
const Fixture FIXTURES[] = {
    {"no_files", false, false},
    {"bom", true, false},
    {"invalid_json", true, false},
    {"invalid_utf8", true, false},
    {"radio_not_object", true, false},
    {"ui_not_object", true, false},
    {"not_an_object", true, false},
    {"ten_profiles", false, false},
    {"profile_names", false, false},
    {"active_out_of_range", false, false},
    {"unknown_keys", false, false},
    {"number_kinds", false, false},
    {"older_layout", false, false},
    {"wrong_kinds", false, false},
    {"macros_eight", false, false},
    {"macros_ten", false, true},
    {"macros_missing_text", false, true},
    {"macros_bom", false, true},
    {"f8_migration", false, false},
    {"f8_flag_set", false, false},
};

// The part after .bad- is left to a wildcard, so callers count the matches and take the name from
// the list instead of building it.
QStringList aside_files(const QString &folder, const QString &name)
{
    return QDir(folder).entryList({name + QStringLiteral(".bad-*")}, QDir::Files);
}

class SettingsFiles : public ::testing::TestWithParam<Fixture> {
protected:
    // The root must be moved before a test constructs a ConfigStore, because the constructor is
    // what loads the files. A failed assertion here makes gtest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths::override_root(dir.path());
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        install_settings_checks();
    }
    // This also runs when the test body fails, so the next test does not inherit a root inside a
    // folder that QTemporaryDir deletes.
    void TearDown() override { paths::override_root({}); }
    QTemporaryDir dir;
};

TEST_P(SettingsFiles, LoadThenSaveWritesTheExpectedFiles)
{
    const Fixture &f = GetParam();
    const QString fixture = test::source_dir() + QStringLiteral("/tests/core/fixtures/settings/")
                          + QString::fromLatin1(f.name);
    // An absent input file is a valid case, so a misspelled fixture name would otherwise pass for
    // "no files". The expected file must exist for every fixture and exposes such a mistake here.
    ASSERT_TRUE(QFileInfo::exists(fixture + QStringLiteral("/expected/ravelk.json"))) << fixture.toStdString();
    const QString config = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(config);
    // Only files that the fixture supplies get an entry. A missing key therefore means the file
    // was absent before the load, and the stored bytes later prove that a copy kept aside is
    // unchanged.
    QMap<QString, QByteArray> inputs;
    for (const QString &name : {QStringLiteral("ravelk.json"), QStringLiteral("macros.json")}) {
        const QString input = fixture + QStringLiteral("/input/") + name;
        if (QFileInfo::exists(input)) {
            inputs[name] = test::read_file(input);
            test::write_file(config + u'/' + name, inputs[name]);
        }
    }

    ConfigStore store;
    // Loading writes nothing.
    for (const QString &name : {QStringLiteral("ravelk.json"), QStringLiteral("macros.json")}) {
        EXPECT_EQ(QFileInfo::exists(config + u'/' + name), inputs.contains(name)) << name.toStdString();
        if (inputs.contains(name)) {
            EXPECT_EQ(test::read_file(config + u'/' + name), inputs[name]);
        }
    }
    EXPECT_EQ(store.config_file_unusable(), f.settings_kept_aside);
    EXPECT_EQ(store.macro_file_unusable(), f.macros_kept_aside);

    // Saving creates both files even if neither was supplied, which is why the file count at the
    // end starts from 2.
    store.save();
    EXPECT_EQ(test::read_file(config + QStringLiteral("/ravelk.json")).toStdString(),
              test::read_file(fixture + QStringLiteral("/expected/ravelk.json")).toStdString());
    EXPECT_EQ(test::read_file(config + QStringLiteral("/macros.json")).toStdString(),
              test::read_file(fixture + QStringLiteral("/expected/macros.json")).toStdString());

    // An unusable file is kept, unchanged, beside the new one.
    const struct {
        QString name;
        bool kept;
    } checks[] = {{QStringLiteral("ravelk.json"), f.settings_kept_aside},
                  {QStringLiteral("macros.json"), f.macros_kept_aside}};
    for (const auto &c : checks) {
        const QStringList kept = aside_files(config, c.name);
        // The fatal form is needed: with an empty list, kept[0] below would be out of range.
        ASSERT_EQ(kept.size(), c.kept ? 1 : 0) << c.name.toStdString();
        if (c.kept) {
            EXPECT_EQ(test::read_file(config + u'/' + kept[0]), inputs[c.name]);
        }
    }
    // No temporary file is left behind.
    EXPECT_EQ(QDir(config).entryList(QDir::Files | QDir::Hidden).size(),
              2 + (f.settings_kept_aside ? 1 : 0) + (f.macros_kept_aside ? 1 : 0));

    // A second load of what was written changes nothing.
    const QByteArray written = test::read_file(config + QStringLiteral("/ravelk.json"));
    // This store reads the output of the first save, so equal bytes show that loading and saving
    // has settled. The count of copies must also stay the same, since a usable file is not set
    // aside.
    ConfigStore again;
    EXPECT_FALSE(again.config_file_unusable());
    again.save();
    EXPECT_EQ(test::read_file(config + QStringLiteral("/ravelk.json")), written);
    EXPECT_EQ(aside_files(config, QStringLiteral("ravelk.json")).size(), f.settings_kept_aside ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SettingsFiles, ::testing::ValuesIn(FIXTURES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace ravelk
