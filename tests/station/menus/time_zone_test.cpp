// The time display switch: cards, the QSO date and time, the recent QSOs
// and the menu follow; refusals and failed saves leave the zone as it was.
#include "core/config.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "logbook/ui/qso_datetime.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/receive/ui/receive_cards.h"
#include "support/qso_builder.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Runs the zone switch on a real main window over a temporary root and compares what the widgets
// show, what the settings hold in memory and what the config file contains. The tests count on a
// new window starting in JST, nine hours ahead of UTC, so a switch to UTC is a real change and a
// switch to JST is none. Two tests put a hook into the store's write path, one to count writes and
// one to make them fail.
class TimeZoneTest : public ::testing::Test {
protected:
    // The hook is static and would reach the saves of later tests. One of them also refers to a
    // local counter that is gone once its test has ended.
    void TearDown() override { ConfigStore::set_write_fault_for_tests(nullptr); }
    QString stored_zone() const
    {
        // Reads the file and not the store, so a zone changed only in memory does not pass as
        // saved. A file without the setting gives a null string.
        const Json saved = Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
        return saved.contains("ui") && saved["ui"].contains("time_zone")
                   ? QString::fromStdString(saved["ui"]["time_zone"].get<std::string>())
                   : QString();
    }
    static QString checked(const QActionGroup *group)
    {
        return group->checkedAction() ? group->checkedAction()->data().toString() : QString();
    }
    test::TemporaryRoot dir;
};

TEST_F(TimeZoneTest, SwitchRestampsCardsTablesAndTheDateWidgetAndBack)
{
    MainWindowProbe window(true);
    ReceiveCard *card = window._add_card(QStringLiteral("CQ TEST JA1AA"), QStringLiteral("RX"));
    ASSERT_NE(card, nullptr);
    // The time is fixed by hand so the stamps are predictable: 03:00 UTC plus nine hours is 12:00
    // JST. The label is set to match, as changing when_utc does not redraw it.
    card->when_utc = QDateTime(QDate(2026, 12, 17), QTime(3, 0, 0), QTimeZone::utc());
    card->stamp_label->setText(card_stamp(*card->when_utc, QStringLiteral("JST")));
    EXPECT_EQ(card->stamp_label->text(), QStringLiteral("12:00:00 JST"));
    window.qsos.push_back(test::make_qso("JA1AA").freq(std::nullopt).at(test::utc_at(2026, 12, 17, 3, 0)));
    // Adding to the vector directly does not touch the table, so it is filled here, before the
    // switch is expected to rewrite its times.
    window._refresh_latest_qsos();

    window._set_time_zone(QStringLiteral("UTC"));
    EXPECT_EQ(card->stamp_label->text(), QStringLiteral("03:00:00 UTC"));
    EXPECT_EQ(stored_zone(), QStringLiteral("UTC"));
    EXPECT_EQ(window.q_datetime->zone_name, QStringLiteral("UTC"));
    EXPECT_EQ(window.latest_table->item(0, 1)->text(), QStringLiteral("2026-12-17 03:00"));
    EXPECT_EQ(checked(window.time_group), QStringLiteral("UTC"));
    EXPECT_EQ(timebase::zone_name(window.q_datetime), QStringLiteral("UTC")) << "windows below ask the main window";
    EXPECT_EQ(window.qsos[0].when_utc->toUTC(), QDateTime(QDate(2026, 12, 17), QTime(3, 0, 0), QTimeZone::utc()))
        << "logged times stay in UTC";

    window._set_time_zone(QStringLiteral("JST"));
    // Each stamp is worked out from the stored UTC time and not from the text shown before, so
    // going there and back gives the same text.
    EXPECT_EQ(card->stamp_label->text(), QStringLiteral("12:00:00 JST"));
    EXPECT_EQ(window.latest_table->item(0, 1)->text(), QStringLiteral("2026-12-17 12:00"));
    EXPECT_EQ(stored_zone(), QStringLiteral("JST"));
}

TEST_F(TimeZoneTest, SameZoneDoesNothingNotEvenASave)
{
    MainWindowProbe window(true);
    const QString config = dir.filePath(QStringLiteral("config/ravelk.json"));
    // Saved once first, so the file exists and anything the switch might write would show against
    // these bytes.
    window.store->save();
    const QByteArray before = test::read_file(config);
    int writes = 0;
    // This hook only counts and lets the write go on; a save that produced identical bytes would
    // still be noticed.
    ConfigStore::set_write_fault_for_tests([&](const QString &) { ++writes; });
    window._set_time_zone(QStringLiteral("JST"));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(test::read_file(config), before);
}

TEST_F(TimeZoneTest, InvalidManualDateRefusesAndTheMenuChecksTheStoredZone)
{
    MainWindowProbe window(true);
    window.q_datetime->manual->setChecked(true);
    // The form is right but February has no day 30, so the refusal must come from checking the
    // calendar and not just the pattern.
    window.q_datetime->date->setText(QStringLiteral("2026-02-30"));
    window.q_datetime->time->setText(QStringLiteral("12:00"));
    // The check mark moves to UTC before the handler runs, so a refusal has to move it back to
    // JST.
    window.time_group->actions()[1]->setChecked(true); // as the click would
    window._set_time_zone(QStringLiteral("UTC"));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              ui_text(u"Enter a valid manual date / time before changing the time display."));
    EXPECT_EQ(checked(window.time_group), QStringLiteral("JST"));
    EXPECT_EQ(window.q_datetime->zone_name, QStringLiteral("JST"));
    EXPECT_EQ(window.time_zone_setting(), QStringLiteral("JST"));
}

TEST_F(TimeZoneTest, FailedSaveRestoresTheZoneInSettingsAndWidget)
{
    MainWindowProbe window(true);
    // A typed time is converted by the switch, unlike a running clock: 12:00 JST would become
    // 03:00 UTC, and the failed save must turn it back.
    window.q_datetime->manual->setChecked(true);
    window.q_datetime->date->setText(QStringLiteral("2026-12-17"));
    window.q_datetime->time->setText(QStringLiteral("12:00"));
    // A missing setting is read as a null value, so one comparison later covers both a restored
    // value and a restored absence.
    const Json before = window.store->data["ui"].contains("time_zone") ? window.store->data["ui"]["time_zone"] : Json();
    // The failure comes at the write itself, when the new zone may already be in the settings and
    // the widget, so both have to be undone.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    window._set_time_zone(QStringLiteral("UTC"));
    EXPECT_EQ(window.time_zone_setting(), QStringLiteral("JST"));
    EXPECT_EQ(window.store->data["ui"].contains("time_zone") ? window.store->data["ui"]["time_zone"] : Json(), before)
        << "the stored value (or its absence) is put back";
    EXPECT_EQ(window.q_datetime->zone_name, QStringLiteral("JST"));
    EXPECT_EQ(window.q_datetime->text(), QStringLiteral("2026-12-17 12:00")) << "typed time converted back";
    EXPECT_EQ(checked(window.time_group), QStringLiteral("JST"));
    // The message is the translated sentence, a space and then the reason carried by the
    // exception.
    EXPECT_TRUE(
        window.statusBar()->currentMessage().startsWith(ui_text(u"Could not save settings.") + QChar(u' ')));
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("disk full")));
}

} // namespace
} // namespace ravelk
