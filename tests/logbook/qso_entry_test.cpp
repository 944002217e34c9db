// The QSO row's date and time entry, the megahertz reader and the frequency
// question.
#include "core/error.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "logbook/ui/qso_datetime.h"
#include "logbook/ui/qso_frequency_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

// A hand-driven clock: wall time and monotonic seconds move only when told.
struct FakeClock {
    // 23:30 UTC is 08:30 on the next day in JST, nine hours ahead, so a mixed-up zone shows in the
    // date as well as in the time. The 12 seconds must not appear in the widget's text.
    QDateTime now = QDateTime(QDate(2026, 9, 23), QTime(23, 30, 12), timebase::UTC);
    double mono = 1000.0;
    QSOClock clock()
    {
        // Both functions read this object through its pointer, so a test can change now or mono
        // after the widget is built. The FakeClock must therefore outlive the widget and stay
        // where it is.
        return QSOClock{[this] { return now; }, [this] { return mono; }};
    }
};

TEST(ParseMhz, AcceptedTexts)
{
    struct Case {
        const char *text;
        std::int64_t hz;
    };
    // Results are whole hertz: the six decimals of "0.000001" reach down to exactly 1 Hz, and
    // "14999.999999" is the highest value tried. Comma and point both serve as the decimal sign,
    // in normal or full width.
    const Case cases[] = {
        {"7", 7'000'000},
        {"7.045", 7'045'000},
        {"7,045", 7'045'000},
        {"７．０４５", 7'045'000},          // full-width digits and point
        {"１４，０８５", 14'085'000},        // full-width comma
        {"  14.0805  ", 14'080'500},
        {"14.080500", 14'080'500},
        {"14.0805000000", 14'080'500},      // zeros beyond the hertz are fine
        {"0.000001", 1},
        {"14999.999999", 14'999'999'999},
        {"0000000000000000000000000000007", 7'000'000}, // 31 characters
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_mhz(QString::fromUtf8(c.text)), c.hz) << c.text;
}

TEST(ParseMhz, RefusedTexts)
{
    // Besides malformed texts, this covers values that are not a whole number of hertz, zero, and
    // 15000 MHz upward. The last text would be worth 7 MHz by its digits but is refused for its
    // length, while the 31-character one above is accepted.
    const char *const cases[] = {
        "", "   ", ".5", "7.", "7.0.1", "7,0,45", "7.045.", "-7", "+7", "7e3", "7 045", "abc", "7.045MHz",
        "14.0800005",  // half a hertz
        "0.0000001",   // a tenth of a hertz
        "0", "0.000000", "15000", "15000.000000", "99999999999999999999999",
        "000000000000000000000000000000007", // 33 characters
    };
    for (const char *text : cases) {
        // A plain try block is used because the error's text is checked too: it must be the
        // message key that the frequency dialog shows in translation. ADD_FAILURE does not leave
        // the loop, so the remaining texts still run.
        try {
            parse_mhz(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const ValueError &e) {
            EXPECT_EQ(e.text(), QStringLiteral("v124.invalid")) << text;
        }
    }
}

TEST(ParseQsoDatetime, Forms)
{
    // utc is compared only when ok is true; refused rows leave it empty.
    struct Case {
        const char *text;
        bool ok;
        QDateTime utc;
    };
    const QTimeZone utc = timebase::UTC;
    // The texts are read as JST, so the expected instant lies nine hours earlier: 23:30 becomes
    // 14:30 UTC on the same day, while 8:05 becomes 23:05 on the day before. Month, day, hour and
    // minute may have one digit, but the year needs four ASCII digits and seconds are refused.
    const Case cases[] = {
        {"2026-09-24 23:30", true, QDateTime(QDate(2026, 9, 24), QTime(14, 30), utc)},
        {" 2026-09-24  8:05 ", true, QDateTime(QDate(2026, 9, 23), QTime(23, 5), utc)},
        {"2026-10-01 08:59", true, QDateTime(QDate(2026, 9, 30), QTime(23, 59), utc)},
        {"2026-9-4 0:0", true, QDateTime(QDate(2026, 9, 3), QTime(15, 0), utc)},
        {"2026-09-24 8:30:15", false, {}},
        {"2026-09-24", false, {}},
        {"2026-02-30 10:00", false, {}},
        {"2026-13-01 10:00", false, {}},
        {"2026-09-24 24:00", false, {}},
        {"2026-09-24 10:60", false, {}},
        {"26-09-24 10:00", false, {}},
        {"2026/09/24 10:00", false, {}},
        {"２０２６-09-24 10:00", false, {}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        if (c.ok) {
            const QDateTime got = parse_qso_datetime(text, timebase::JST);
            EXPECT_EQ(got.toUTC(), c.utc) << c.text;
            EXPECT_EQ(got.time().second(), 0) << c.text;
        } else {
            EXPECT_THROW(parse_qso_datetime(text, timebase::JST), ValueError) << c.text;
        }
    }
}

class QSODatetimeTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the clock starts from the same values every
    // time. As a member it also outlives the widgets, which are locals of the test bodies.
    FakeClock clock;
};

TEST_F(QSODatetimeTest, ClockModeShowsZoneAndBlinksWithoutReporting)
{
    QSODatetime widget(nullptr, QStringLiteral("JST"), clock.clock());
    QSignalSpy changes(&widget, &QSODatetime::textChanged);
    EXPECT_EQ(widget.zone_name, QStringLiteral("JST"));
    EXPECT_EQ(widget.zone_label->text(), QStringLiteral("JST"));
    EXPECT_TRUE(widget.date->isReadOnly());
    EXPECT_TRUE(widget.time->isReadOnly());
    EXPECT_TRUE(widget.timer->isActive());
    EXPECT_EQ(widget.timer->interval(), 250);
    EXPECT_EQ(widget.date->text(), QStringLiteral("2026-09-24"));
    EXPECT_EQ(widget.time->text(), QStringLiteral("08:30"));

    struct Step {
        double seconds_after_start;
        const char *shown;
    };
    // The colon is shown for two seconds and hidden for two, with the change falling exactly on
    // 2.0 and 4.0. At 6.5 seconds the phase is 6.5 - 4 = 2.5, so it is hidden again.
    const Step steps[] = {{0.25, "08:30"}, {1.99, "08:30"}, {2.0, "08 30"}, {3.9, "08 30"}, {4.0, "08:30"},
                          {6.5, "08 30"}};
    for (const Step &s : steps) {
        // Time is set relative to the widget's own blink start, and the tick is called directly,
        // so the steps need no real waiting.
        clock.mono = widget._blink_start + s.seconds_after_start;
        widget._tick();
        EXPECT_EQ(widget.time->text(), QString::fromLatin1(s.shown)) << s.seconds_after_start;
    }
    // text() is read fresh from the clock, never from the blinking field.
    clock.now = clock.now.addSecs(60);
    // The last step left the field at "08 30", yet text() gives the new minute with its colon
    // although no tick has run since.
    EXPECT_EQ(widget.text(), QStringLiteral("2026-09-24 08:31"));
    EXPECT_EQ(changes.count(), 0);

    // The real timer ticks the field without reporting either.
    clock.mono = widget._blink_start;
    // qWaitFor runs the event loop, which lets the 250 ms timer fire. The monotonic clock stands
    // still at the blink start, so the colon stays visible and the awaited text can appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.time->text() == QStringLiteral("08:31"); }, 2000));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(QSODatetimeTest, ConstructorZoneNames)
{
    // Only the exact names "UTC" and "JST" are kept. Lower case, an empty name and another zone's
    // name all fall back to JST.
    const std::pair<const char *, const char *> cases[] = {
        {"UTC", "UTC"}, {"JST", "JST"}, {"utc", "JST"}, {"", "JST"}, {"EST", "JST"}};
    for (const auto &[given, used] : cases) {
        QSODatetime widget(nullptr, QString::fromLatin1(given), clock.clock());
        EXPECT_EQ(widget.zone_name, QString::fromLatin1(used)) << given;
        EXPECT_EQ(widget.zone_label->text(), QString::fromLatin1(used)) << given;
        EXPECT_EQ(widget.zone, timebase::display_zone(QString::fromLatin1(used))) << given;
        EXPECT_EQ(widget.date->text(), QString::fromLatin1(std::string(used) == "UTC" ? "2026-09-23" : "2026-09-24"));
    }
}

TEST_F(QSODatetimeTest, ManualEntryReportsEveryChange)
{
    QSODatetime widget(nullptr, QStringLiteral("JST"), clock.clock());
    QSignalSpy changes(&widget, &QSODatetime::textChanged);

    // Caught while the colon is hidden: manual mode puts it back.
    clock.mono = widget._blink_start + 2.5;
    widget._tick();
    ASSERT_EQ(widget.time->text(), QStringLiteral("08 30"));
    widget.manual->setChecked(true);
    EXPECT_EQ(widget.time->text(), QStringLiteral("08:30"));
    EXPECT_FALSE(widget.date->isReadOnly());
    EXPECT_FALSE(widget.time->isReadOnly());
    // Switching to manual counts as one report even though nothing was typed. takeFirst() also
    // empties the spy, so the counts below start from zero.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.takeFirst().at(0).toString(), QStringLiteral("2026-09-24 08:30"));

    // The clock no longer touches the fields.
    clock.now = clock.now.addSecs(3600);
    // The hour added to the clock stays hidden in manual mode, even on a forced tick. It shows up
    // further down, when clear() returns to the clock at 09:30.
    widget._tick();
    EXPECT_EQ(widget.text(), QStringLiteral("2026-09-24 08:30"));
    EXPECT_EQ(changes.count(), 0);

    // Every key typed is one report.
    widget.time->setFocus();
    // With the old text selected, the first key replaces all of it in a single change. The five
    // characters of "21:05" therefore give five reports.
    widget.time->selectAll();
    QTest::keyClicks(widget.time, QStringLiteral("21:05"));
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(changes.last().at(0).toString(), QStringLiteral("2026-09-24 21:05"));

    struct Case {
        const char *date;
        const char *time;
        const char *text;
    };
    // Each part is trimmed and the two are joined by one space, which is left out when either part
    // is empty.
    const Case cases[] = {
        {"2026-09-24", "", "2026-09-24"},
        {"  2026-09-24 ", " 7:15 ", "2026-09-24 7:15"},
        {"", "12:00", "12:00"},
        {"", "", ""},
        {"yesterday", "noon", "yesterday noon"}, // the widget never checks a typed text
    };
    for (const Case &c : cases) {
        widget.date->setText(QString::fromLatin1(c.date));
        widget.time->setText(QString::fromLatin1(c.time));
        EXPECT_EQ(widget.text(), QString::fromLatin1(c.text)) << c.date << "|" << c.time;
        // The signal must carry the same string as text(). Each row alters at least one field from
        // the row before, so there is a fresh report to look at.
        EXPECT_EQ(changes.last().at(0).toString(), QString::fromLatin1(c.text));
    }

    // clear() goes back to the running clock at once, with one report.
    changes.clear();
    widget.clear();
    EXPECT_FALSE(widget.manual->isChecked());
    EXPECT_TRUE(widget.time->isReadOnly());
    EXPECT_EQ(widget.date->text(), QStringLiteral("2026-09-24"));
    EXPECT_EQ(widget.time->text(), QStringLiteral("09:30")); // blink restarted: colon shown
    // Leaving manual mode and refilling both fields could each raise a signal, but the listener
    // must see just one, with the final text.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("2026-09-24 09:30"));
    // clear() in clock mode reports nothing.
    widget.clear();
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(QSODatetimeTest, ZoneSwitchInManualMode)
{
    struct Case {
        const char *from;
        const char *to;
        const char *date;
        const char *time;
        bool ok;
        const char *new_date;
        const char *new_time;
    };
    // Going from JST to UTC takes nine hours off, so 0:05 on 1 January 2027 becomes 15:05 on 31
    // December 2026. In the last three rows the typed text cannot be read as a date and time, so
    // it has to stay exactly as typed.
    const Case cases[] = {
        {"JST", "UTC", "2026-09-24", "08:30", true, "2026-09-23", "23:30"},
        {"UTC", "JST", "2026-09-30", "20:15", true, "2026-10-01", "05:15"},
        {"JST", "UTC", "2027-01-01", "0:05", true, "2026-12-31", "15:05"},
        {"JST", "JST", "2026-09-24", "08:30", true, "2026-09-24", "08:30"},
        {"JST", "UTC", "2026-09-24", "8:30:15", false, "2026-09-24", "8:30:15"},
        {"JST", "UTC", "2026-02-30", "08:30", false, "2026-02-30", "08:30"},
        {"UTC", "JST", "", "08:30", false, "", "08:30"},
    };
    for (const Case &c : cases) {
        QSODatetime widget(nullptr, QString::fromLatin1(c.from), clock.clock());
        widget.manual->setChecked(true);
        widget.date->setText(QString::fromLatin1(c.date));
        widget.time->setText(QString::fromLatin1(c.time));
        // The spy is attached after the fields are filled, so the count at the end covers the zone
        // switch alone.
        QSignalSpy changes(&widget, &QSODatetime::textChanged);
        if (c.ok) {
            widget.set_zone(QString::fromLatin1(c.to));
            EXPECT_EQ(widget.zone_name, QString::fromLatin1(c.to)) << c.date << " " << c.time;
        } else {
            // A refused switch has to leave the widget as it was: the old zone name here, and the
            // label, zone and typed texts in the checks below.
            EXPECT_THROW(widget.set_zone(QString::fromLatin1(c.to)), ValueError) << c.date << " " << c.time;
            EXPECT_EQ(widget.zone_name, QString::fromLatin1(c.from));
        }
        // These checks run after success and refusal alike, because name, label and zone must
        // agree in both cases.
        EXPECT_EQ(widget.zone_label->text(), widget.zone_name);
        EXPECT_EQ(widget.zone, timebase::display_zone(widget.zone_name));
        EXPECT_EQ(widget.date->text(), QString::fromLatin1(c.new_date));
        EXPECT_EQ(widget.time->text(), QString::fromLatin1(c.new_time));
        EXPECT_TRUE(widget.manual->isChecked());
        EXPECT_EQ(changes.count(), 0) << "a zone switch is not an edit";
    }
}

TEST_F(QSODatetimeTest, ZoneSwitchInClockModeShowsTheNewZoneAtOnce)
{
    QSODatetime widget(nullptr, QStringLiteral("JST"), clock.clock());
    QSignalSpy changes(&widget, &QSODatetime::textChanged);
    // No tick is called after the switch, so set_zone itself must redraw the fields.
    widget.set_zone(QStringLiteral("UTC"));
    EXPECT_EQ(widget.date->text(), QStringLiteral("2026-09-23"));
    EXPECT_EQ(widget.text(), QStringLiteral("2026-09-23 23:30"));
    EXPECT_EQ(widget.zone_label->text(), QStringLiteral("UTC"));
    widget.set_zone(QStringLiteral("JST"));
    EXPECT_EQ(widget.text(), QStringLiteral("2026-09-24 08:30"));
    EXPECT_EQ(changes.count(), 0);
}

// Runs `act` on the frequency dialog once it is shown modally.
void when_dialog_open(const std::function<void(QSOFrequencyDialog *)> &act)
{
    // This has to be armed before the call that opens the dialog, since that call returns only
    // once the dialog is closed. The timer then fires inside the dialog's own event loop. act is
    // captured by value because this function has returned by then. If no dialog becomes active
    // within five seconds, act receives null, which is why the callers test for it first.
    QTimer::singleShot(0, [act] {
        (void)QTest::qWaitFor([] { return qobject_cast<QSOFrequencyDialog *>(QApplication::activeModalWidget()); },
                        5000);
        act(qobject_cast<QSOFrequencyDialog *>(QApplication::activeModalWidget()));
    });
}

TEST(QSOFrequencyDialog, RefusalKeepsItOpenAndSaveReturnsHertz)
{
    // Set at the end of the callback, this shows that the checks inside really ran to their last
    // line.
    bool checked = false;
    // A QPointer turns null when its object is destroyed, which lets the last check see that the
    // dialog is gone.
    QPointer<QSOFrequencyDialog> seen;
    when_dialog_open([&](QSOFrequencyDialog *dialog) {
        ASSERT_NE(dialog, nullptr);
        seen = dialog;
        EXPECT_EQ(dialog->windowTitle(), tr("v124.title"));
        EXPECT_EQ(dialog->frequency->maxLength(), 32);
        EXPECT_EQ(dialog->frequency->accessibleName(), tr("v124.frequency") + QStringLiteral(" MHz"));
        // The callsign is shown as it stands, never as markup.
        bool call_shown = false;
        // text() returns the raw string in any format, so finding the tags in it proves nothing
        // about the display. The label's format has to be looked at as well.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("<b>JA1ABC</b>")))
                call_shown = label->textFormat() == Qt::PlainText;
        EXPECT_TRUE(call_shown);
        EXPECT_TRUE(dialog->error->text().isEmpty());

        // "7." is one of the texts parse_mhz refuses. The Return key must then leave the dialog
        // open with the message shown and no value stored.
        QTest::keyClicks(dialog->frequency, QStringLiteral("7."));
        QTest::keyClick(dialog->frequency, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->error->text(), tr("v124.invalid"));
        EXPECT_FALSE(dialog->frequency_hz.has_value());

        // The second try replaces the refused text with a full-width form of 7,045. Saving it
        // closes the dialog and lets request_qso_frequency return 7045000.
        dialog->frequency->setText(QStringLiteral("７，０４５"));
        dialog->buttons->button(QDialogButtonBox::Save)->click();
        checked = true;
    });
    const std::optional<std::int64_t> hz = request_qso_frequency(QStringLiteral("<b>JA1ABC</b>"));
    EXPECT_TRUE(checked);
    EXPECT_EQ(hz, std::optional<std::int64_t>(7'045'000));
    EXPECT_TRUE(seen.isNull()) << "the dialog is disposed of";
}

TEST(QSOFrequencyDialog, CancelOrCloseGivesNone)
{
    // The first two ways enter a valid frequency beforehand, so the empty result must come from
    // cancelling or closing and not from a bad text. Escape is tried with the field untouched.
    const std::function<void(QSOFrequencyDialog *)> ways[] = {
        [](QSOFrequencyDialog *d) {
            d->frequency->setText(QStringLiteral("14.080"));
            d->buttons->button(QDialogButtonBox::Cancel)->click();
        },
        [](QSOFrequencyDialog *d) {
            d->frequency->setText(QStringLiteral("14.080"));
            d->close();
        },
        [](QSOFrequencyDialog *d) { QTest::keyClick(d->frequency, Qt::Key_Escape); },
    };
    for (const auto &way : ways) {
        // Capturing by reference is enough here, because the callback runs while
        // request_qso_frequency is still blocking in the same pass of the loop.
        when_dialog_open([&](QSOFrequencyDialog *d) {
            ASSERT_NE(d, nullptr);
            way(d);
        });
        EXPECT_EQ(request_qso_frequency(QStringLiteral("JA1ABC")), std::nullopt);
    }
}

} // namespace
