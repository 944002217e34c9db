// Pictures of every tab of the settings dialog at its first-show size, in
// every display language (an AFSK and an FSK profile). They are written to
// $RAVELK_SCREENSHOT_DIR when it is set, else into a temporary folder; the
// test checks that no row is cut off at the right edge.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "modem/audio_engine.h"
#include "settings/settings_host.h"
#include "settings/ui/settings_dialog.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelk::settings {
namespace {

// An idle main window with fixed answers and neither engine nor controller, so the pictures do not
// depend on the machine's radio or sound hardware. It keeps a reference to the store, which must
// outlive it.
class PictureHost : public SettingsHost {
public:
    explicit PictureHost(ConfigStore &s) : store_(s) {}
    ConfigStore &store() override { return store_; }
    std::shared_ptr<AudioEngine> engine() override { return nullptr; }
    std::shared_ptr<CIVController> controller() override { return nullptr; }
    bool connected() const override { return false; }
    bool connecting() const override { return false; }
    bool antenna_tuning() const override { return false; }
    bool auto_cq_active() const override { return false; }
    bool transmitting() const override { return false; }
    int rx_level_value() const override { return 55; }
    double level_display_percent() const override { return 0; }
    std::optional<int> level_display_band() const override { return std::nullopt; }
    std::optional<QString> callsign_text() const override { return QStringLiteral("JA1XXX"); }
    void restart_audio_input() override {}
    ConfigStore &store_;
};

// Offers one made-up device per kind, with its stored form and its shown name. For "input" the id
// becomes "input1".
std::vector<std::pair<Json, QString>> devices(const QString &kind)
{
    const std::string k = kind.toStdString();
    return {{Json {{"backend", "alsa"}, {"id", k + "1"}, {"kind", k}, {"name", "USB Audio CODEC"}}, "USB Audio CODEC"}};
}

class DialogScreenshotTest : public ::testing::TestWithParam<const char *> {};

TEST_P(DialogScreenshotTest, EveryTabFitsItsWidth)
{
    const QString language = QString::fromUtf8(GetParam());
    QTemporaryDir root;
    // Set before the store is created, so that settings are read from and written to the temporary
    // folder and not the user's own.
    paths::override_root(root.path());
    diagnostics::configure(root.filePath(QStringLiteral("var/diagnostics")));
    i18n::configure(language, test::source_dir() + QStringLiteral("/language"));
    {
        // The inner block destroys the dialog, the host and the store, in that order, before the
        // language and the root folder are put back.
        ConfigStore store;
        // A copy, so turning it into an FSK profile leaves the first profile as AFSK. The pictures
        // then cover both sets of tabs.
        Json fsk = store.data["profiles"][0];
        fsk["name"] = "FSK";
        fsk["radio"]["tx_method"] = "fsk";
        fsk["radio"]["model"] = "IC-7300";
        fsk["radio"]["civ_address"] = "94";
        store.data["profiles"].push_back(fsk);
        store.data["radio"]["model"] = "IC-7300";
        store.data["radio"]["civ_address"] = "94";
        store.data["profiles"][0]["name"] = "HOME";
        PictureHost host(store);
        const QString folder = qEnvironmentVariableIsSet("RAVELK_SCREENSHOT_DIR")
                                   ? qEnvironmentVariable("RAVELK_SCREENSHOT_DIR")
                                   : root.filePath(QStringLiteral("shots"));
        QDir().mkpath(folder);
        SettingsDialog dialog(host, nullptr, devices);
        dialog.show();
        // The viewport has its real width only after the window has been shown and laid out.
        QTest::qWait(50);
        for (int profile = 0; profile < 2; ++profile) {
            dialog.profile_tabs->setCurrentIndex(profile);
            // The count is read after the profile switch, since the tabs depend on the transmit
            // method.
            for (int tab = 0; tab < dialog.tabs->count(); ++tab) {
                dialog.tabs->setCurrentIndex(tab);
                QTest::qWait(30);
                QApplication::processEvents();
                auto *area = qobject_cast<QScrollArea *>(dialog.tabs->widget(tab));
                ASSERT_TRUE(area);
                // Compares the least width the page needs with the width it gets, allowing 2
                // pixels. With a viewport of 600, a page needing 602 passes and one needing 603
                // fails.
                EXPECT_LE(area->widget()->minimumSizeHint().width(), area->viewport()->width() + 2)
                    << "tab " << tab << " of profile " << profile << " is wider than the dialog";
                // Gives names such as settings_ja_p0_t2.png. The language is part of the name
                // because the runs may share one folder and would overwrite each other.
                const QString name = QStringLiteral("settings_%1_p%2_t%3.png").arg(language).arg(profile).arg(tab);
                EXPECT_TRUE(dialog.grab().save(QDir(folder).filePath(name)));
            }
        }
        dialog.reject();
    }
    // Language and root folder are process-wide, so they are put back for the tests that run after
    // this one.
    i18n::configure(QStringLiteral("ja"), test::source_dir() + QStringLiteral("/language"));
    paths::override_root({});
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogScreenshotTest,
                         ::testing::Values("ja", "en", "ru", "zh", "ko", "id", "th", "es"));

} // namespace
} // namespace ravelk::settings
