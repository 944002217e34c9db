// Pictures of the two band-map windows at their smallest size, in every
// display language: no button or check box is cut. They are written to
// $RAVELK_SCREENSHOT_DIR when it is set, else into a temporary folder.
#include "core/config.h"
#include "core/i18n.h"
#include "skimmer/ui/radar_window.h"
#include "skimmer/ui/skimmer_window.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

struct Host : ry::RadarHost {
    QTemporaryDir dir;
    ConfigStore config{dir.filePath("config/ravelk.json"), dir.filePath("config/macros.json")};
    QWidget main;
    std::vector<ry::RYWindow *> windows;
    QWidget *main_widget() override { return &main; }
    ConfigStore &store() override { return config; }
    void ry_tune(std::int64_t) override {}
    void show_status(const QString &, int) override {}
    std::vector<ry::RYWindow *> ry_windows() override { return windows; }
    QString station_call() override { return QStringLiteral("JA1ABC"); }
    bool radio_connected() override { return false; }
    std::optional<std::int64_t> radio_frequency() override { return std::nullopt; }
};

class BandMapWindowsFit : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        i18n::configure(QString::fromLatin1(GetParam()), test::source_dir() + QStringLiteral("/language"));
    }
    void TearDown() override { i18n::configure(QStringLiteral("ja"), test::source_dir() + QStringLiteral("/language")); }

    // Every visible button and check box is as wide as its text needs and
    // lies wholly inside the window.
    static void expect_nothing_cut(QWidget &window, const char *what)
    {
        window.resize(window.minimumSize());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(30);
        ASSERT_EQ(window.size(), QSize(600, 400)) << what;
        for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            const QRect in_window(button->mapTo(&window, QPoint(0, 0)), button->size());
            // A check box needs all of its hint; a push button its text and
            // a little room (the band buttons are narrower than their hint).
            const int needed = qobject_cast<QCheckBox *>(button)
                                   ? button->sizeHint().width()
                                   : button->fontMetrics().horizontalAdvance(button->text()) + 8;
            EXPECT_GE(button->width(), needed) << what << ": " << button->text().toStdString() << " is cut";
            EXPECT_TRUE(window.rect().contains(in_window)) << what << ": " << button->text().toStdString();
        }
        const QString folder = qEnvironmentVariableIsSet("RAVELK_SCREENSHOT_DIR")
                                   ? qEnvironmentVariable("RAVELK_SCREENSHOT_DIR")
                                   : QDir::temp().filePath(QStringLiteral("ravelk-shots"));
        QDir().mkpath(folder);
        EXPECT_TRUE(window.grab().toImage().save(
            QDir(folder).filePath(QStringLiteral("%1_%2_600.png").arg(QString::fromLatin1(what), QString::fromLatin1(GetParam())))));
    }
};

TEST_P(BandMapWindowsFit, AtTheirMinimumSize)
{
    Host host;
    {
        ry_skimmer::SkimmerWindow::Station station;
        station.current_hz = [] { return std::optional<std::int64_t>(7040000); };
        station.transmitting = [] { return false; };
        station.mark_tone = [] { return 2125.0; };
        station.language = [] { return QString::fromLatin1(GetParam()); };
        ry_skimmer::SkimmerWindow skimmer(host, station);
        expect_nothing_cut(skimmer, "skimmer");
    }
    ry::RadarWindow radar(host);
    expect_nothing_cut(radar, "radar");
}

INSTANTIATE_TEST_SUITE_P(Languages, BandMapWindowsFit,
                         ::testing::Values("ja", "en", "ru", "zh", "ko", "id", "th", "es"));

} // namespace
} // namespace ravelk
