// RA Rovurar launched from the operating window: its tool button and View
// entry work, the window is built once and kept, and its setup opens by
// itself until one has been accepted.
#include "core/i18n.h"
#include "skimmer/ui/skimmer_setup.h"
#include "skimmer/ui/skimmer_window.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Cancels the setup the click is about to open (it runs modally).
void cancel_next_setup(int *seen)
{
    QTimer::singleShot(100, [seen] {
        if (auto *setup = qobject_cast<ry_skimmer::SkimmerSetup *>(QApplication::activeModalWidget())) {
            ++*seen;
            setup->reject();
        }
    });
}

TEST(SkimmerLaunchTest, TheButtonBuildsTheWindowOnceAndAsksForTheSetupUntilAccepted)
{
    test::TemporaryRoot dir;
    MainWindowProbe window;
    ASSERT_TRUE(window.ry_skimmer_button->isEnabled());
    QAction *entry = nullptr;
    for (QAction *action : window.view_menu->actions())
        if (action->text() == tr("ry.skimmer"))
            entry = action;
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->isEnabled());

    int setups = 0;
    cancel_next_setup(&setups);
    window.ry_skimmer_button->click();
    EXPECT_EQ(setups, 1);
    auto *skimmer = qobject_cast<ry_skimmer::SkimmerWindow *>(window.ry_skimmer_window.data());
    ASSERT_TRUE(skimmer);
    EXPECT_TRUE(skimmer->isVisible()) << "cancelling the setup leaves the window open and idle";
    EXPECT_FALSE(skimmer->options());
    EXPECT_TRUE(skimmer->start_button->isEnabled());

    skimmer->close();
    cancel_next_setup(&setups);
    entry->trigger();
    EXPECT_EQ(setups, 2);
    EXPECT_EQ(window.ry_skimmer_window.data(), skimmer) << "built once and kept";
    EXPECT_TRUE(skimmer->isVisible());

    // With accepted options the setup no longer opens by itself.
    skimmer->session().options = ry_skimmer::InputOptions{};
    skimmer->close();
    window.ry_skimmer_button->click();
    QApplication::processEvents();
    EXPECT_EQ(setups, 2);
    EXPECT_TRUE(skimmer->isVisible());
    skimmer->close();
}

} // namespace
} // namespace ravelk
