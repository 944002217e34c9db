// The settings store on its own: profiles, typed reads, saving through a
// temporary file and keeping an unusable file aside.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        paths::override_root(dir.path());
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        set_settings_checks({});
    }
    void TearDown() override
    {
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
    const QString expected = test::source_dir() + QStringLiteral("/tests/core/fixtures/settings/no_files/expected/");
    EXPECT_EQ(test::read_file(config_file()).toStdString(),
              test::read_file(expected + QStringLiteral("ravelk.json")).toStdString());
    EXPECT_EQ(test::read_file(macro_file()).toStdString(),
              test::read_file(expected + QStringLiteral("macros.json")).toStdString());
}

} // namespace
} // namespace ravelk
