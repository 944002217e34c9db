// The window's logging as the operator meets it: the Add to log button,
// the edit counter and the latest-QSO tables of a real window.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/paths.h"
#include "core/ui/hint_group.h"
#include "logbook/adif.h"
#include "logbook/ui/qso_datetime.h"
#include "logbook/ui/qso_log_dialog.h"
#include "logbook/ui/qso_log_model.h"
#include "station/logging/log_preload.h"
#include "station/main_window_probe.h"
#include "station/logging/qso_logging.h"
#include "station/startup_support.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdlib>

namespace ravelk {
namespace {

class MainWindowLoggingTest : public ::testing::Test {
protected:
    test::TemporaryRoot dir;
};

TEST_F(MainWindowLoggingTest, AddToLogStoresClearsAndShowsTheQso)
{
    MainWindowProbe window(true);
    window.state.set_last_known_freq_hz(7'041'000); // no radio connected: the last reading counts
    window.sent_fixed->setChecked(false);
    window.sent->setText(QStringLiteral("0099"));
    const int revision = window.qso_revision;
    window.q_call->setText(QStringLiteral("ja1abc"));
    window.rcvd->setText(QStringLiteral("1234"));
    // Upper-casing the typed call may count as one more edit.
    EXPECT_GE(window.qso_revision, revision + 2);
    const int typed = window.qso_revision;
    // The date and time widget's manual switch counts as an edit too.
    window.q_datetime->manual->setChecked(true);
    window.q_datetime->manual->setChecked(false);
    EXPECT_EQ(window.qso_revision, typed + 2);

    window.log_button->click();

    ASSERT_EQ(window.qsos.size(), 1u);
    EXPECT_EQ(window.qsos[0].call, QStringLiteral("JA1ABC"));
    EXPECT_EQ(window.qsos[0].freq_hz, std::optional<std::int64_t>(7'041'000));
    EXPECT_EQ(window.adif->load_recent({}, std::nullopt, true).size(), 1u);
    EXPECT_TRUE(window.q_call->text().isEmpty());
    EXPECT_TRUE(window.rcvd->text().isEmpty());
    EXPECT_EQ(window.sent->text(), QStringLiteral("0100"));
    EXPECT_FALSE(window.call_locked);
    EXPECT_FALSE(window.pending_auto_log().has_value());
    EXPECT_EQ(window.latest_table->item(0, 3)->text(), QStringLiteral("JA1ABC"));
    EXPECT_EQ(window.latest_table->item(0, 0)->text(), QStringLiteral("1"));
    EXPECT_TRUE(window.latest_box->footer_label()->text().contains(QStringLiteral("1")));
    // Saved with the stepped serial and the backup count.
    const ConfigStore saved(dir.filePath(QStringLiteral("config/ravelk.json")),
                            dir.filePath(QStringLiteral("config/macros.json")));
    EXPECT_EQ(saved.whole({"backup", "pending_qsos"}), 1);
}

} // namespace
} // namespace ravelk

namespace ravelk {
namespace {

// The log list opened from the latest-QSO table: an edit made there is
// what the window's own list and tables show once the list has closed.
TEST_F(MainWindowLoggingTest, LogListOpensByDoubleClickAndItsChangesReloadTheWindow)
{
    MainWindowProbe window(true);
    window.state.set_last_known_freq_hz(7'041'000);
    window.q_call->setText(QStringLiteral("ja1abc"));
    window.log_button->click();
    ASSERT_EQ(window.qsos.size(), 1u);
    bool seen = false;
    QTimer::singleShot(0, &window, [&] {
        auto *list = qobject_cast<QSOLogDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(list, nullptr);
        seen = true;
        ASSERT_EQ(list->model->rowCount(), 1);
        QSORecord edited = *list->model->record(0);
        edited.call = QStringLiteral("JA1XYZ");
        EXPECT_TRUE(list->apply_change(*list->model->record(0), edited));
        list->accept();
    });
    emit window.latest_table->cellDoubleClicked(0, 0);
    EXPECT_TRUE(seen);
    ASSERT_EQ(window.qsos.size(), 1u);
    EXPECT_EQ(window.qsos[0].call, QStringLiteral("JA1XYZ"));
    EXPECT_EQ(window.latest_table->item(0, 3)->text(), QStringLiteral("JA1XYZ"));
}

} // namespace
} // namespace ravelk

namespace ravelk {
namespace {

// A log of several months: the window shows the latest QSOs and the log's
// size at once while the older months are still being read, and whatever
// needs the whole log (a worked-before answer, a new QSO) gets all of it.
class MainWindowLongLogTest : public MainWindowLoggingTest {
protected:
    static constexpr int MONTHS = 6;
    static constexpr int PER_MONTH = 40;
    void SetUp() override
    {
        const QString logdata = dir.filePath(QStringLiteral("logdata"));
        QDir().mkpath(logdata);
        for (int m = 0; m < MONTHS; ++m) {
            QByteArray bytes = adif_header().toUtf8();
            for (int i = 0; i < PER_MONTH; ++i) {
                const QSORecord q = test::make_qso(QStringLiteral("JA%1X%2").arg(m).arg(i))
                                        .at(test::utc_at(2024, m + 1, 1 + i % 28, i % 24, 0))
                                        .freq(m % 2 ? 14'080'000 : 7'041'000);
                bytes += adif_record(q).toUtf8();
            }
            test::write_file(QDir(logdata).filePath(QStringLiteral("2024%1.adi").arg(m + 1, 2, 10, QChar('0'))),
                             bytes);
        }
    }
    static QString footer_of(std::size_t total) { return latest_footer(total); }
};

TEST_F(MainWindowLongLogTest, LatestQsosAndTheLogSizeShowBeforeTheOlderMonthsAreIn)
{
    MainWindowProbe window(true);
    const std::size_t total = MONTHS * PER_MONTH;
    // Only the newest month was read; the tables number the QSOs in the
    // whole log all the same.
    ASSERT_NE(window.log_preload, nullptr);
    EXPECT_EQ(window.qsos.size() + window.qsos_pending, total);
    EXPECT_EQ(window.latest_table->item(0, 3)->text(), QStringLiteral("JA5X39"));
    EXPECT_EQ(window.latest_table->item(0, 0)->text(), QString::number(total));
    EXPECT_EQ(window.latest_box->footer_label()->text(), footer_of(total));
    // Once the older months are in, the window shows the same.
    ASSERT_TRUE(test::wait_until([&] { return window.log_preload == nullptr; }, 10000));
    ASSERT_EQ(window.qsos.size(), total);
    EXPECT_EQ(window.qsos_pending, 0u);
    EXPECT_EQ(window.qsos.front().call, QStringLiteral("JA0X0"));
    EXPECT_EQ(window.latest_table->item(0, 3)->text(), QStringLiteral("JA5X39"));
    EXPECT_EQ(window.latest_table->item(0, 0)->text(), QString::number(total));
    EXPECT_EQ(window.latest_box->footer_label()->text(), footer_of(total));
}

TEST_F(MainWindowLongLogTest, ACallTypedAtOnceIsAnsweredFromTheWholeLog)
{
    MainWindowProbe window(true);
    window.state.set_last_known_freq_hz(7'041'000);
    ASSERT_NE(window.log_preload, nullptr);
    // Worked in the first month only, which is still being read.
    window.q_call->setText(QStringLiteral("JA0X3"));
    EXPECT_EQ(window.log_preload, nullptr);
    EXPECT_TRUE(window.worked_label->text().startsWith(QStringLiteral("JA0X3 7MHz"))) << window.worked_label->text().toStdString();
}

TEST_F(MainWindowLongLogTest, AQsoLoggedAtOnceJoinsTheWholeLog)
{
    MainWindowProbe window(true);
    window.state.set_last_known_freq_hz(7'041'000);
    ASSERT_NE(window.log_preload, nullptr);
    window.q_call->setText(QStringLiteral("JA9NEW"));
    window.log_button->click();
    const std::size_t total = MONTHS * PER_MONTH + 1;
    ASSERT_EQ(window.qsos.size(), total);
    EXPECT_EQ(window.qsos.front().call, QStringLiteral("JA0X0"));
    EXPECT_EQ(window.qsos.back().call, QStringLiteral("JA9NEW"));
    EXPECT_EQ(window.adif->load_recent({}, std::nullopt, true).size(), total);
    EXPECT_EQ(window.latest_table->item(0, 0)->text(), QString::number(total));
    // Nothing is added twice when the reading thread's call comes in.
    QCoreApplication::processEvents();
    QTest::qWait(100);
    EXPECT_EQ(window.qsos.size(), total);
}

} // namespace
} // namespace ravelk

namespace ravelk {
namespace {

// The worked-before line as the operator sees it: on the title line of the
// Current QSO group, right of the title, drawn in its colour, for a call
// worked on another band, one worked on today's band and a new one.
class WorkedBeforeLineTest : public MainWindowLoggingTest {
protected:
    void SetUp() override
    {
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), R"({"ui": {"language": "en"}})");
        const QString logdata = dir.filePath(QStringLiteral("logdata"));
        QDir().mkpath(logdata);
        const QDate today = QDateTime::currentDateTimeUtc().date();
        const auto month_file = [&](const QDate &day) {
            return QDir(logdata).filePath(day.toString(QStringLiteral("yyyyMM")) + QStringLiteral(".adi"));
        };
        const auto record = [](const char *call, std::int64_t hz, const QDate &day) {
            return adif_record(
                       test::make_qso(call).freq(hz).at(QDateTime(day, QTime(12, 0), QTimeZone::utc())))
                .toUtf8();
        };
        const QDate last_month = today.addMonths(-1);
        test::write_file(month_file(last_month),
                         adif_header().toUtf8() + record("JA3AAA", 7'041'000, last_month));
        test::write_file(month_file(today), adif_header().toUtf8() + record("JA1BBB", 14'080'000, today)
                                                + record("JA2CCC", 14'082'000, today)
                                                + record("JA2CCC", 14'083'000, today));
    }

    // Pixels inside the label's rectangle drawn in (nearly) `colour`.
    static int pixels_of(const QImage &image, const QRect &rect, const QColor &colour)
    {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                    std::abs(c.blue() - colour.blue()) < 24)
                    ++count;
            }
        return count;
    }
};

TEST_F(WorkedBeforeLineTest, TheLineShowsOnTheGroupTitleInItsColour)
{
    MainWindowProbe window(true);
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.window_restored; }));
    ASSERT_TRUE(test::wait_until([&] { return window.log_preload == nullptr; }, 10000));
    window.state.set_current_freq_hz(14'080'000);

    struct Case {
        const char *call;
        const char *text;
        const char *colour;
    };
    const Case cases[] = {
        {"JA3AAA", "JA3AAA 7MHz worked", "#008ba3"},
        {"JA1BBB", "JA1BBB 14MHz worked＊＊＊", "#d00000"},
        {"JA2CCC", "JA2CCC 14MHz worked＊＊＊", "#d00000"},
        {"JA4DDD", "First contact", "#39bce6"},
    };
    QLabel *label = window.worked_label;
    const QFontMetrics title_metrics = window.qso_box->fontMetrics();
    const int title_end = 17 + title_metrics.horizontalAdvance(window.qso_box->title());
    for (const Case &c : cases) {
        window.q_call->setText(QString::fromLatin1(c.call));
        QApplication::processEvents();
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << c.call;
        EXPECT_TRUE(label->isVisible()) << c.call;
        EXPECT_EQ(label->parentWidget(), window.qso_box);
        // On the title line, right of the title, wholly inside the group.
        EXPECT_EQ(label->y(), 0) << c.call;
        EXPECT_GT(label->x(), title_end) << c.call;
        EXPECT_TRUE(window.qso_box->rect().contains(label->geometry())) << c.call;
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << c.call;
        // Drawn, in its colour, above the group's frame.
        const QImage shot = window.qso_box->grab().toImage();
        EXPECT_GT(pixels_of(shot, label->geometry(), QColor(QString::fromLatin1(c.colour))), 10) << c.call;
    }
    window.q_call->clear();
    QApplication::processEvents();
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_FALSE(label->isVisible());
}

} // namespace
} // namespace ravelk
