// Pictures of the operating window at its wide and narrow layouts, in
// every display language. They are written to $RAVELK_SCREENSHOT_DIR when it is
// set (for looking at them), else into the test's temporary folder.
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/flow_layout.h"
#include "core/ui/hint_group.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QTest>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

class MainWindowScreenshotTest : public ::testing::TestWithParam<std::tuple<const char *, int>> {
protected:
    test::TemporaryRoot dir;
};

TEST_P(MainWindowScreenshotTest, TheWindowLaysOutAtItsWidth)
{
    const auto [language, width] = GetParam();
    test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")),
                     QByteArray("{\"ui\": {\"language\": \"") + language +
                         "\"}, \"active_profile\": 0, \"profiles\": [{\"name\": \"HOME\"}, {\"name\": \"PORTABLE\"}]}");
    MainWindowProbe window(true);
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.window_restored; }));
    QTest::qWait(30);
    window.resize(width, 800);
    ASSERT_TRUE(test::wait_until([&] { return window.width() == width; }));
    QTest::qWait(60);
    QApplication::processEvents();

    // Fixed expectations: at 1280 px the gain controls sit beside the tone
    // texts in every language; at 640 px the spectrum group is narrower than
    // both together and they go below, except in Russian, whose wider
    // controls elsewhere keep the window's content wide enough for both.
    const int expected_row = (width < 1000 && QByteArray(language) != "ru") ? 1 : 0;
    int row, column, rs, cs;
    const auto place = [&] {
        window.tone_flow->getItemPosition(window.tone_flow->indexOf(window.rx_gain_controls), &row, &column, &rs, &cs);
        return row;
    };
    // The reflow follows the resize: on a busy machine it may come late.
    test::wait_until([&] { return place() == expected_row; }, 2000);
    place();
    EXPECT_EQ(row, expected_row);
    EXPECT_EQ(column, expected_row == 0 ? 1 : 0);
    const QRect tones = window.tone_info->geometry();
    const QRect gains = window.rx_gain_controls->geometry();
    if (expected_row == 0) {
        EXPECT_GT(gains.left(), tones.right()) << "beside the tones";
        EXPECT_LT(gains.top(), tones.bottom());
    } else {
        EXPECT_GT(gains.top(), tones.bottom() - 1) << "below the tones";
    }
    EXPECT_LE(window.header_widget->width(), width);
    EXPECT_LE(window.header_left->geometry().right(), window.profile_widget->geometry().left())
        << "the header's items never run under the profile buttons";

    if (width >= 1280) {
        // At the default width everything fits: no sideways scrolling, the
        // log button and the right column wholly in view.
        EXPECT_FALSE(window.main_scroll->horizontalScrollBar()->isVisible()) << language;
        const QRect view = window.main_viewport->rect();
        for (QWidget *widget : std::initializer_list<QWidget *>{window.log_button, window.macro_box, window.manual_box,
                                                                window.latest_right}) {
            if (!widget->isVisible())
                continue;
            const QRect in_view(widget->mapTo(window.main_viewport, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(view.contains(in_view)) << language << " " << widget->metaObject()->className();
        }
        EXPECT_GE(window.log_button->width(), window.log_button->sizeHint().width()) << language;
        // Every heading of the latest-QSO tables is shown whole.
        for (QTableWidget *table : {window.latest_table, window.latest_right}) {
            const QHeaderView *header = table->horizontalHeader();
            for (int column = 0; column < table->columnCount(); ++column) {
                const QString heading = table->horizontalHeaderItem(column)->text();
                EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(heading) + 2)
                    << language << " " << heading.toStdString();
            }
        }
    }

    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.width(), width);
    const QString folder = qEnvironmentVariableIsSet("RAVELK_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("RAVELK_SCREENSHOT_DIR")
                               : dir.filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("main_window_%1_%2.png").arg(QString::fromLatin1(language)).arg(width));
    EXPECT_TRUE(shot.save(file));
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndWidths, MainWindowScreenshotTest,
                         ::testing::Combine(::testing::Values("ja", "en", "ru", "zh", "ko", "id", "th", "es"),
                                            ::testing::Values(1280, 640)));

} // namespace
} // namespace ravelk
