// The operating window as built: menus, shortcuts, named widgets, style,
// timers, profile buttons, the header reflow and the audio input.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/number_edit.h"
#include "modem/audio_engine.h"
#include "modem/ui/cross_scope.h"
#include "modem/ui/spectrum.h"
#include "modem/ui/tx_meters.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/tools/sub_decoder.h"
#include "station/tools/ui/sub_decode_window.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Builds the window from a small JSON configuration in a temporary root and compares its widgets,
// menus, timers and layout with fixed values. write_config has to come before the window is
// constructed, because the settings are read at that point. Tests that resize go through
// show_restored first, and those that depend on background work or a late layout wait with the
// event loop running. The free helpers turn menus and pictures into plain values that can be
// compared.
class MainWindowUiTest : public ::testing::Test {
protected:
    void write_config(const QByteArray &json)
    {
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")), json);
    }
    test::TemporaryRoot dir;
};

// Shows the window and lets the first-show geometry restore run, so that
// later resizes are not undone by it.
void show_restored(MainWindowProbe &window)
{
    window.show();
    // The restore happens after show() returns, in a later turn of the event loop.
    test::wait_until([&] { return window.window_restored; });
    // A short extra wait lets the resize and layout events caused by the restore arrive before the
    // caller sets its own size.
    QTest::qWait(30);
}

QStringList entry_texts(const QMenu *menu)
{
    QStringList texts;
    // Separators become "-", so a comparison pins the grouping of the entries as well as their
    // order.
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QMenu *submenu(const QMenu *menu, const QString &title)
{
    // An entry counts only if it has a menu attached; a plain action with the same title is passed
    // over. Without a match the result is null.
    for (QAction *action : menu->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

TEST(MainWindowStyle, NumberBoxesUnderTheWindowStyleShowTheirStepArrows)
{
    // What changes in one half of a box's step strip when that step is
    // switched off (the value at its limit) is the arrow drawn there: row
    // by row its widths, top to bottom.
    const auto arrow_rows = [](const QImage &on, const QImage &off, bool top) {
        std::vector<int> rows;
        // For a box 30 pixels high, rows 0 to 14 belong to the upper step button and rows 15 to 29
        // to the lower one.
        const int half = on.height() / 2;
        for (int y = top ? 0 : half; y < (top ? half : on.height()); ++y) {
            int changed = 0;
            // Only the rightmost 20 columns are compared. The number in the box differs between
            // the two pictures as well, and its digits must not count as part of an arrow.
            for (int x = on.width() - 20; x < on.width(); ++x)
                changed += on.pixel(x, y) != off.pixel(x, y);
            // Rows without a change are left out, so the first and last entries are the top and
            // bottom rows of the arrow itself.
            if (changed > 0)
                rows.push_back(changed);
        }
        return rows;
    };
    QWidget host;
    // The style sheet is set on a bare parent and reaches the boxes by inheritance, so no main
    // window is needed.
    host.setStyleSheet(MainWindowProbe::style_sheet());
    auto *whole = new QSpinBox(&host);
    whole->setRange(0, 100);
    auto *tenths = new QDoubleSpinBox(&host);
    tenths->setRange(0.1, 9.9);
    host.resize(300, 80);
    whole->setGeometry(10, 10, 120, 30);
    tenths->setGeometry(150, 10, 120, 30);
    host.show();
    QTest::qWait(20);
    for (QAbstractSpinBox *box : {static_cast<QAbstractSpinBox *>(whole), static_cast<QAbstractSpinBox *>(tenths)}) {
        SCOPED_TRACE(box->metaObject()->className());
        // Sets the box to a fraction of its range and takes its picture. For the whole-number box
        // 0.5 gives 50; for the other it gives 0.1 + 0.5 * 9.8 = 5.0.
        const auto shot_at = [box](double fraction) {
            if (auto *s = qobject_cast<QSpinBox *>(box))
                s->setValue(s->minimum() + static_cast<int>(fraction * (s->maximum() - s->minimum())));
            else if (auto *d = qobject_cast<QDoubleSpinBox *>(box))
                d->setValue(d->minimum() + fraction * (d->maximum() - d->minimum()));
            return box->grab().toImage();
        };
        // In the middle of the range both steps are possible, so both arrows are drawn as enabled.
        // This picture is the reference for the two comparisons.
        const QImage middle = shot_at(0.5);
        // At the maximum the upward step is switched off, so the upper half changes. At the
        // minimum the same holds for the downward step and the lower half.
        const std::vector<int> up = arrow_rows(middle, shot_at(1.0), true);
        const std::vector<int> down = arrow_rows(middle, shot_at(0.0), false);
        // A triangle: narrow at its tip, wide at its base (a plain bar or
        // an empty button is no arrow).
        ASSERT_GE(up.size(), 3u);
        // At least three rows are needed to speak of a shape, and the check also guarantees that
        // front() and back() exist.
        ASSERT_GE(down.size(), 3u);
        // Rows run from top to bottom, so the upward arrow starts at its tip and widens, while the
        // downward one starts at its base and narrows.
        EXPECT_LT(up.front(), up.back());
        EXPECT_GT(down.front(), down.back());
    }
}

TEST_F(MainWindowUiTest, MenusHoldTheirEntriesInOrder)
{
    MainWindowProbe window(true);
    QStringList titles;
    for (QAction *action : window.menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{ui_text(u"File"), ui_text(u"Edit"), ui_text(u"Radio"), ui_text(u"View"),
                                   ui_text(u"Integration"), tr("language.title"), ui_text(u"Help")}));

    const QString dash = QStringLiteral("-");
    // The transcript and ADIF entries are compared with the text of their own actions, so their
    // place is pinned here but not their wording.
    EXPECT_EQ(
        entry_texts(window.file_menu),
        (QStringList{ui_text(u"Open logdata folder"), window.transcript_action->text(),
                     window.adif_action->text(), dash, ui_text(u"Export ADIF"), ui_text(u"Export Cabrillo"),
                     ui_text(u"Export HAMLOG CSV"), dash, ui_text(u"RTTY printer"), dash, ui_text(u"Exit")}));
    // The list of texts cannot tell a submenu from a plain entry, so this is checked separately.
    EXPECT_NE(submenu(window.file_menu, ui_text(u"RTTY printer")), nullptr);
    EXPECT_EQ(entry_texts(window.edit_menu),
              (QStringList{ui_text(u"Edit macros"), ui_text(u"Backup settings")}));
    EXPECT_EQ(entry_texts(window.radio_menu),
              (QStringList{ui_text(u"Connect"), ui_text(u"Disconnect"), ui_text(u"Rescan"), dash,
                           ui_text(u"General / Radio / Audio settings")}));
    // The stored action pointers must belong to these very entries, because other code enables and
    // disables the entries through them.
    EXPECT_EQ(window.connect_action->text(), ui_text(u"Connect"));
    EXPECT_EQ(window.disconnect_action->text(), ui_text(u"Disconnect"));
    EXPECT_EQ(window.redetect_action->text(), ui_text(u"Rescan"));
    EXPECT_EQ(entry_texts(window.view_menu),
              (QStringList{ui_text(u"QSO log"), tr("colors.title"), ui_text(u"Spectrum span"),
                           ui_text(u"Receive card font size"), ui_text(u"Recent QSO count"),
                           ui_text(u"Time display", u"時刻表示"), dash, tr("guide.1.title"),
                           ui_text(u"Cross scope"), dash, ui_text(u"Sub decoder"), tr("ry.skimmer"),
                           tr("ry.radar")}));
    EXPECT_EQ(entry_texts(window.integration_menu),
              (QStringList{ui_text(u"HAMLOG integration settings"),
                           ui_text(u"zLog Reiwa integration settings"), tr("udp.title")}));
    // Language names stand in their own language whatever the display language is, so they are
    // literals and not looked up.
    EXPECT_EQ(entry_texts(window.language_menu),
              (QStringList{QStringLiteral("日本語"), QStringLiteral("English"), QStringLiteral("Русский"),
                           QStringLiteral("简体中文"), QStringLiteral("한국어"), QStringLiteral("Bahasa Indonesia"),
                           QStringLiteral("ไทย"), QStringLiteral("Español")}));
    EXPECT_EQ(
        entry_texts(window.help_menu),
        (QStringList{ui_text(u"Initial setup guide"), ui_text(u"Keyboard shortcut guide"), tr("freq.title"),
                     ui_text(u"Startup command flags"), dash, ui_text(u"Update RAVELK"), dash,
                     ui_text(u"RAVELK version history"), ui_text(u"About RAVELK")}));
    EXPECT_EQ(window.update_action->text(), ui_text(u"Update RAVELK"));
}

// The darkest pixel inside a rectangle of a picture, as a grey level 0..255.
int darkest(const QImage &image, const QRect &rect)
{
    int dark = 255;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive bounds. The rectangle is clipped to the picture; if nothing is left, the result
    // stays at 255.
    for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y)
        for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x)
            dark = std::min(dark, qGray(image.pixel(x, y)));
    return dark;
}

// Disabled entries are greyed as the platform greys them, in menus and on
// tool buttons: their text is clearly lighter than that of enabled ones.
TEST_F(MainWindowUiTest, DisabledMenuEntriesAndToolButtonsAreGreyed)
{
    MainWindowProbe window(true);
    // The menu lives on the stack with the window as its parent. Declared after the window, it is
    // destroyed first and leaves the parent's list, so it is not deleted twice.
    QMenu menu(&window);
    QAction *enabled = menu.addAction(QStringLiteral("MMMM WWWW"));
    QAction *disabled = menu.addAction(QStringLiteral("MMMM WWWW"));
    disabled->setEnabled(false);
    // The menu is never popped up. Polishing applies the window's style, and adjusting the size
    // lays out the entries, so that actionGeometry gives usable rectangles.
    menu.ensurePolished();
    menu.adjustSize();
    const QImage shot = menu.grab().toImage();
    const int on = darkest(shot, menu.actionGeometry(enabled));
    const int off = darkest(shot, menu.actionGeometry(disabled));
    // An absolute limit makes sure that dark text was really found. Without it, two faint entries
    // could still be compared with each other.
    EXPECT_LT(on, 90);
    // The texts are identical, so a difference in grey comes from the state alone. With the
    // enabled text at 30, the disabled one must be above 80.
    EXPECT_GT(off, on + 50) << "enabled " << on << ", disabled " << off;

    QToolButton active(&window), greyed(&window);
    for (QToolButton *button : {&active, &greyed}) {
        button->setText(QStringLiteral("MMMM"));
        button->ensurePolished();
        button->adjustSize();
    }
    greyed.setEnabled(false);
    // Three pixels are cut from each side so that a dark border is not taken for the text.
    const int button_on = darkest(active.grab().toImage(), active.rect().adjusted(3, 3, -3, -3));
    const int button_off = darkest(greyed.grab().toImage(), greyed.rect().adjusted(3, 3, -3, -3));
    EXPECT_GT(button_off, button_on + 50) << "enabled " << button_on << ", disabled " << button_off;
}

TEST_F(MainWindowUiTest, ViewAndLanguageGroupsAreExclusiveWithTheirData)
{
    write_config("{\"ui\": {\"language\": \"en\"}}");
    MainWindowProbe window(true);
    struct Case {
        QActionGroup *group;
        QVariantList data;
        QStringList texts;
    };
    // The data values are what the program acts on, and the texts are what the operator sees. Both
    // are pinned in menu order.
    const std::vector<Case> cases = {
        {window.width_group, {500, 1000, 2000, 3000}, {"500 Hz", "1 kHz", "2 kHz", "3 kHz"}},
        {window.font_group, {10, 12, 14, 16, 18}, {"10 pt", "12 pt", "14 pt", "16 pt", "18 pt"}},
        {window.latest_group, {2, 4, 6, 8, 10}, {"2", "4", "6", "8", "10"}},
        {window.time_group, {"JST", "UTC"}, {"JST", "UTC"}},
        {window.language_group, {"ja", "en", "ru", "zh", "ko", "id", "th", "es"}, {}},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.group, nullptr);
        EXPECT_TRUE(c.group->isExclusive());
        QVariantList data;
        QStringList texts;
        for (QAction *action : c.group->actions()) {
            // An exclusive group keeps one choice only among checkable actions, so each of them
            // has to be checkable.
            EXPECT_TRUE(action->isCheckable());
            data << action->data();
            texts << action->text();
        }
        EXPECT_EQ(data, c.data);
        // The language row leaves its texts empty, because the names are already compared in the
        // menu test.
        if (!c.texts.isEmpty()) {
            EXPECT_EQ(texts, c.texts);
        }
    }
    // The stored "en" must be the checked entry. The null check comes first, since a group without
    // a choice would return no action.
    ASSERT_NE(window.language_group->checkedAction(), nullptr);
    EXPECT_EQ(window.language_group->checkedAction()->data().toString(), QStringLiteral("en"));
}

TEST_F(MainWindowUiTest, ShortcutsAreTheMacroKeysStopAndTheDirectKeys)
{
    MainWindowProbe window(true);
    struct Case {
        QKeySequence keys;
        Qt::ShortcutContext context;
        bool repeat;
    };
    std::vector<Case> cases;
    // Adding the index to Key_F1 gives F1 to F9, one for each macro key.
    for (int i = 0; i < 9; ++i)
        cases.push_back({QKeySequence(Qt::Key_F1 + i), Qt::WindowShortcut, true});
    cases.push_back({QKeySequence(Qt::Key_Escape), Qt::WindowShortcut, true});
    // Application shortcuts also work while another window of the program is active. With repeat
    // off, holding the key down triggers it once.
    cases.push_back({QKeySequence(Qt::CTRL | Qt::Key_F12), Qt::ApplicationShortcut, false});
    cases.push_back({QKeySequence(Qt::SHIFT | Qt::Key_F12), Qt::ApplicationShortcut, false});
    cases.push_back({QKeySequence(Qt::Key_F11), Qt::ApplicationShortcut, false});
    cases.push_back({QKeySequence(Qt::Key_F12), Qt::ApplicationShortcut, false});
    // The sizes must match before the loop uses one index for both lists: nine macro keys, Escape
    // and four direct keys make 14.
    ASSERT_EQ(window.shortcuts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].keys.toString().toStdString());
        EXPECT_EQ(window.shortcuts[i]->key(), cases[i].keys);
        EXPECT_EQ(window.shortcuts[i]->context(), cases[i].context);
        EXPECT_EQ(window.shortcuts[i]->autoRepeat(), cases[i].repeat);
    }
}

TEST_F(MainWindowUiTest, NamedWidgetsExistWithTheirTextsAndObjectNames)
{
    // The stored values are looked for on the widgets below: count 5 and interval 9 in the
    // automatic CQ boxes, for example, and -12 both in the gain control and in the spectrum it
    // drives.
    write_config("{\"station_callsign\": \"JA1ZZZ\", \"qso\": {\"sent\": \"1234\", \"sent_fixed\": false},"
                 " \"auto_cq\": {\"count\": 5, \"interval_seconds\": 9}, \"ui\": {\"decode_sq\": 7,"
                 " \"decode_display_mode\": \"live\", \"decode_ignore_chars\": 3, \"auto_get_call\": false,"
                 " \"cq_only\": false, \"auto_log\": true, \"clear_on_frequency\": false, \"spectrum_gain_db\": -12}}");
    MainWindowProbe window(true);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("RAVELK 1.29"));
    EXPECT_EQ(window.minimumSize(), QSize(320, 240));
    // Both names must point to the same widget, so that text written through one is seen through
    // the other.
    EXPECT_EQ(window.q_call, window.his_call);
    EXPECT_EQ(window.my_call->text(), QStringLiteral("JA1ZZZ"));
    EXPECT_EQ(window.sent->text(), QStringLiteral("1234"));
    EXPECT_FALSE(window.sent_fixed->isChecked());
    EXPECT_EQ(window.rst_s->text(), QStringLiteral("599"));
    EXPECT_EQ(window.rst_r->text(), QStringLiteral("599"));
    EXPECT_EQ(window.cq_count->text(), QStringLiteral("5"));
    EXPECT_EQ(window.cq_interval->text(), QStringLiteral("9"));
    EXPECT_FALSE(window.auto_get->isChecked());
    EXPECT_FALSE(window.cq_only->isChecked());
    EXPECT_TRUE(window.auto_log->isChecked());
    EXPECT_FALSE(window.clear_on_frequency->isChecked());
    EXPECT_FALSE(window.offline_tx->isChecked());
    EXPECT_FALSE(window.auto_track->isChecked());
    EXPECT_EQ(window.decode_sq->count(), 11);
    // The squelch is compared through the item's data, while the ignore count below is compared by
    // position: a stored 3 is the entry at index 3.
    EXPECT_EQ(window.decode_sq->currentData().toInt(), 7);
    EXPECT_EQ(window.decode_display->currentData().toString(), QStringLiteral("live"));
    EXPECT_EQ(window.decode_ignore->currentIndex(), 3);
    EXPECT_TRUE(window.decode_enabled->isChecked());
    EXPECT_EQ(window.spectrum_gain->value(), -12);
    EXPECT_EQ(window.spectrum->gain_db, -12);
    EXPECT_EQ(window.level->minimum(), 0);
    EXPECT_EQ(window.level->maximum(), 100);
    EXPECT_EQ(window.level->size(), QSize(85, 20));
    EXPECT_EQ(window.rig_status->objectName(), QStringLiteral("rigStatus"));
    EXPECT_EQ(window.rig_status->text(), ui_text(u"Disconnected"));
    EXPECT_EQ(window.freq_label->objectName(), QStringLiteral("freqLabel"));
    EXPECT_EQ(window.log_button->objectName(), QStringLiteral("logButton"));
    EXPECT_EQ(window.auto_cq_stop->objectName(), QStringLiteral("stopButton"));
    EXPECT_EQ(window.auto_cq_stop->text(), QStringLiteral("STOP"));
    EXPECT_EQ(window.send_button->text(), QStringLiteral("1TX"));
    EXPECT_EQ(window.accent_line->objectName(), QStringLiteral("accentLine"));
    EXPECT_TRUE(window.scope_button->isCheckable());
    // Building the main window makes only the button; there is no scope window yet.
    EXPECT_EQ(window.scope_window, nullptr);
    EXPECT_NE(window.cards_layout, nullptr);
    EXPECT_NE(window.q_datetime, nullptr);
    EXPECT_NE(window.macro_layout, nullptr);
    EXPECT_NE(window.printer_status, nullptr);
    // The window has not been shown, so isVisible() would be false for all of its widgets.
    // isHidden() tells whether this one was hidden on purpose.
    EXPECT_TRUE(window.secondary_status->isHidden());
    EXPECT_EQ(window.latest_table->columnCount(), 8);
    EXPECT_EQ(window.latest_right->columnCount(), 8);
    EXPECT_EQ(window.latest_table->horizontalHeaderItem(3)->text(), QStringLiteral("CALL"));
    EXPECT_TRUE(window.alc_gauge->isHidden());
    EXPECT_TRUE(window.audio_check_notice->isHidden());
    EXPECT_FALSE(window.styleSheet().isEmpty());
    EXPECT_TRUE(window.styleSheet().contains(QStringLiteral("#accentLine")));
    EXPECT_EQ(window.audio->decode_generation() >= 1, true) << "the stored squelch was set on the engine";
    // Building saves nothing.
    EXPECT_EQ((*window.store).text({"qso", "sent"}), QStringLiteral("1234"));
}

TEST_F(MainWindowUiTest, ToolButtonsShareOneWidthInEveryLanguage)
{
    for (const char *language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        // A new window is built for each language after its configuration is written, because the
        // button texts are measured during construction.
        write_config(QByteArray("{\"ui\": {\"language\": \"") + language + "\"}}");
        MainWindowProbe window(true);
        const std::vector<QPushButton *> tools = {window.control_button, window.scope_button, window.sub_button,
                                                  window.ry_skimmer_button, window.ry_radar_button};
        for (QPushButton *button : tools) {
            EXPECT_EQ(button->height(), 22);
            // The first button serves as the measure for the others, so one wide text has to widen
            // all five.
            EXPECT_EQ(button->width(), window.control_button->width());
            // The shared width must hold the longest text with 12 pixels to spare, or a translated
            // label would be cut off.
            EXPECT_GE(button->width(), QFontMetrics(button->font()).horizontalAdvance(button->text()) + 12);
        }
    }
}

TEST_F(MainWindowUiTest, TimersRunAsPinned)
{
    MainWindowProbe window(true);
    struct Case {
        QTimer *timer;
        int interval;
        bool single;
        bool active;
    };
    // Timers marked active run from construction onwards. The others must stay idle until
    // something starts them, and the receive idle timer fires once per start.
    const std::vector<Case> cases = {
        {window.auto_cq_timer, 100, false, false}, {window.printer_timer, 250, false, true},
        {window.rx_idle_timer, 250, true, false},  {window.poll_timer, 500, false, false},
        {window.track_timer, 450, false, true},    {window.center_timer, 333, false, true},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.timer, nullptr);
        EXPECT_EQ(c.timer->interval(), c.interval);
        EXPECT_EQ(c.timer->isSingleShot(), c.single);
        EXPECT_EQ(c.timer->isActive(), c.active);
    }
    // Qt's default coarse timers may be off by about five percent, which is 5 ms for the 100 ms
    // timer. Precise ones keep to the millisecond.
    for (const Case &c : cases)
        EXPECT_EQ(c.timer->timerType(), Qt::PreciseTimer);
}

TEST_F(MainWindowUiTest, ProfileButtonsFollowTheProfilesAndTheWindowWidth)
{
    write_config("{\"active_profile\": 1, \"profiles\": ["
                 "{\"name\": \"HOME\"}, {\"name\": \"FIELD\"}, {\"name\": \"CONTEST\"}, {\"name\": \"MOBILE\"}]}");
    MainWindowProbe window(true);
    show_restored(window);
    // Where each of the four buttons (in profile order) stands, as (row, column),
    // for a window width: fixed values, not the code's own formula.
    using Places = std::vector<std::pair<int, int>>;
    struct Case {
        int width;
        int columns;
        Places places;
    };
    // The widths stand on both sides of each limit: 1050 and 1049 for three columns against two,
    // 650 and 649 for two against one. The last row goes back to a wide window, so a return from
    // one column to three is tried as well.
    const std::vector<Case> cases = {
        {1050, 3, {{0, 0}, {0, 1}, {0, 2}, {1, 0}}},
        {1049, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {650, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {649, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {1200, 3, {{0, 0}, {0, 1}, {0, 2}, {1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 700);
        QApplication::processEvents();
        EXPECT_EQ(window._profile_columns(), c.columns);
        // Every place starts at (-1, -1). If two buttons carried the same index, one place would
        // keep that value and the comparison would fail.
        Places places(4, {-1, -1});
        std::vector<QWidget *> buttons(4, nullptr);
        ASSERT_EQ(window.profile_buttons->count(), 4);
        for (int i = 0; i < window.profile_buttons->count(); ++i) {
            int row, column, rs, cs;
            window.profile_buttons->getItemPosition(i, &row, &column, &rs, &cs);
            QWidget *button = window.profile_buttons->itemAt(i)->widget();
            // The position in the layout is not taken for the profile number; the button's own
            // property says which profile it belongs to.
            const int index = button->property("profile_index").toInt();
            ASSERT_TRUE(index >= 0 && index < 4);
            places[std::size_t(index)] = {row, column};
            buttons[std::size_t(index)] = button;
        }
        EXPECT_EQ(places, c.places);
        // The widgets stand where their cells are: one row shares a top edge,
        // a later column lies to the right, a later row below.
        window.profile_widget->layout()->activate();
        for (std::size_t i = 1; i < 4; ++i) {
            const QRect a = buttons[0]->geometry(), b = buttons[i]->geometry();
            // The first button is the reference. In the 1049 case, button 2 stands at (1, 0), so
            // it must lie below button 0 and share its left edge.
            if (c.places[i].first == 0)
                EXPECT_EQ(b.top(), a.top()) << i;
            else
                EXPECT_GE(b.top(), a.bottom()) << i;
            if (c.places[i].second == 0)
                EXPECT_EQ(b.left(), a.left()) << i;
            else
                EXPECT_GE(b.left(), a.right()) << i;
        }
    }
    ASSERT_EQ(window.profile_buttons->count(), 4);
    // active_profile counts from zero, so 1 is the second profile, FIELD.
    auto *active = qobject_cast<QPushButton *>(window.profile_buttons->itemAt(1)->widget());
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->text(), QStringLiteral("FIELD"));
    EXPECT_EQ(active->size(), QSize(108, 22));
    // The active and the inactive button are told apart by the colour in their style sheets.
    EXPECT_TRUE(active->styleSheet().contains(QStringLiteral("#1767cf")));
    auto *other = qobject_cast<QPushButton *>(window.profile_buttons->itemAt(0)->widget());
    EXPECT_TRUE(other->styleSheet().contains(QStringLiteral("#777777")));
    EXPECT_EQ(other->toolTip(),
              ui_text(u"Switch to {name}").replace(QStringLiteral("{name}"), QStringLiteral("HOME")));
}

TEST_F(MainWindowUiTest, ANarrowSpectrumGroupMovesTheGainControlsBelowTheTones)
{
    MainWindowProbe window(true);
    show_restored(window);
    auto place = [&] {
        // The index is looked up on every call, because moving the widget within the grid can
        // change it.
        const int index = window.tone_flow->indexOf(window.rx_gain_controls);
        int row, column, rs, cs;
        window.tone_flow->getItemPosition(index, &row, &column, &rs, &cs);
        return std::pair(row, column);
    };
    window.resize(1400, 800);
    // The move follows the resize with a delay, so each position is waited for. (0, 1) is beside
    // the tones and (1, 0) is below them.
    ASSERT_TRUE(test::wait_until([&] { return place() == std::pair(0, 1); }));
    window.resize(480, 800);
    ASSERT_TRUE(test::wait_until([&] { return place() == std::pair(1, 0); }));
    EXPECT_LE(window.header_widget->width(), 480) << "the header wraps rather than widening the window";
    // Widening again shows that the move can be undone and is not a one-way change.
    window.resize(1400, 800);
    ASSERT_TRUE(test::wait_until([&] { return place() == std::pair(0, 1); }));
}

TEST_F(MainWindowUiTest, AnInputThatCannotOpenLeavesTheWindowUsable)
{
    // The name must not match any device present on the machine, so that opening fails everywhere.
    write_config("{\"audio\": {\"input_device\": \"no such capture device 7f3a\"}}");
    MainWindowProbe window(true);
    // A spectrum is planted so that its removal can be seen; without it the check below would pass
    // on a window that clears nothing.
    window.last_spectrum = std::pair(QVector<float>{1.0f}, QVector<float>{2.0f});
    EXPECT_FALSE(window._audio_input_busy()) << "the input opens only after the first turn of the event loop";
    // The start is waited for before the end. Waiting only for "not busy" would succeed at once,
    // before the input had been tried.
    ASSERT_TRUE(test::wait_until([&] { return window._audio_input_busy(); }));
    ASSERT_TRUE(test::wait_until([&] { return !window._audio_input_busy(); }));
    EXPECT_FALSE(window.audio->input_running());
    // The failed start leaves no old spectrum and no old level on display, but a message does tell
    // the operator.
    EXPECT_FALSE(window.last_spectrum.has_value());
    EXPECT_EQ(window.level->value(), 0);
    EXPECT_FALSE(window.statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(window.my_call->isEnabled());
}

TEST_F(MainWindowUiTest, NoInputChosenStaysClosedWithoutAMessage)
{
    MainWindowProbe window(true);
    window.last_spectrum = std::pair(QVector<float>{1.0f}, QVector<float>{2.0f});
    // Even without a device the input job runs once, so the same two waits apply here.
    ASSERT_TRUE(test::wait_until([&] { return window._audio_input_busy(); }));
    ASSERT_TRUE(test::wait_until([&] { return !window._audio_input_busy(); }));
    EXPECT_FALSE(window.audio->input_running());
    EXPECT_FALSE(window.last_spectrum.has_value());
    // Having chosen no input is not an error, so the status bar stays empty, unlike after a failed
    // opening.
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

TEST_F(MainWindowUiTest, SubDecoderCharactersReachAVisibleSubWindowOnTheGuiThread)
{
    MainWindowProbe window(true);
    window._show_sub();
    ASSERT_TRUE(window.sub_window);
    ASSERT_TRUE(window.sub_window->isVisible());
    // The audio engine and the decoder must hold the same worker, otherwise audio would go to one
    // that nobody reads.
    EXPECT_EQ(window.audio->sub_worker(), window.sub_decoder->worker()) << "attached while shown";
    // The signal is emitted from a foreign thread, as the decoder would do it. join() ends the
    // emission but not the delivery, which needs the event loop and is therefore waited for.
    std::thread([&] { emit window.bridge->sub_char(1, QStringLiteral("R")); }).join();
    ASSERT_TRUE(test::wait_until([&] { return window.sub_decoder->buffer(1) == QStringLiteral("R"); }));
    window.sub_window->hide();
    EXPECT_FALSE(window.audio->sub_worker()) << "detached when hidden";
    // The other channel is used here, so the "R" already in buffer 1 cannot be mistaken for a late
    // arrival.
    std::thread([&] { emit window.bridge->sub_char(0, QStringLiteral("Y")); }).join();
    // There is no event to wait for when nothing should happen. The pause gives a wrongly
    // delivered character time to show up.
    QTest::qWait(30);
    EXPECT_TRUE(window.sub_decoder->buffer(0).isEmpty()) << "a hidden window gets nothing";
}

// A long notice or message stays on one line: the status bar keeps its
// height and the window its layout; the whole text is in the tooltip.
TEST_F(MainWindowUiTest, StatusTextsStayOnOneLine)
{
    write_config(R"({"ui": {"language": "en"}})");
    MainWindowProbe window(true);
    show_restored(window);
    window.resize(1280, 800);
    QTest::qWait(60);
    QStatusBar *bar = window.statusBar();
    // The sizes are taken after the resize has settled, and the later comparisons rest on them.
    const int bar_height = bar->height();
    const QRect manual = window.manual_box->geometry();
    const QString notice =
        QStringLiteral("Secondary output could not be opened: the device is busy or was unplugged. Transmissions "
                       "continue on the primary output only; choose another secondary device and save the settings "
                       "to hear them again.");
    // The notice is set on the audio engine, not on the label, so it reaches the window only after
    // the event loop has turned.
    window.audio->set_secondary_notice(notice);
    ASSERT_TRUE(test::wait_until([&] { return window.secondary_status->isVisible(); }));
    QTest::qWait(60);
    EXPECT_EQ(bar->height(), bar_height);
    EXPECT_EQ(window.manual_box->geometry(), manual);
    EXPECT_EQ(window.secondary_status->text(), notice);
    // The label holds the whole notice but may take up no more than 360 pixels of the bar, so the
    // text alone does not set its width.
    EXPECT_LE(window.secondary_status->width(), 360);
    // One line of text plus 8 pixels of margin; a wrapped notice would need at least two lines and
    // exceed this.
    EXPECT_LE(window.secondary_status->height(), window.secondary_status->fontMetrics().lineSpacing() + 8);

    // The printer's status line and the bar's own messages alike.
    window.printer_status->setText(notice + notice);
    window.printer_status->show();
    // Notice, printer line and message now compete for the bar at the same time, each longer than
    // the bar can show.
    bar->showMessage(notice + QStringLiteral(" ") + notice, 5000);
    QTest::qWait(60);
    EXPECT_EQ(bar->height(), bar_height);
    // Long text could raise the minimum width and push the window wider than the size that was
    // set.
    EXPECT_EQ(window.width(), 1280);
    EXPECT_EQ(window.manual_box->geometry(), manual);
    EXPECT_EQ(bar->toolTip(), notice + QStringLiteral(" ") + notice);
    // An empty notice takes the label away again.
    window.audio->set_secondary_notice(QString());
    ASSERT_TRUE(test::wait_until([&] { return window.secondary_status->isHidden(); }));
}

TEST_F(MainWindowUiTest, TheFirstShowRestoresTheSavedGeometryOnce)
{
    // Small enough for any screen, the offscreen one included.
    write_config("{\"ui\": {\"window\": {\"x\": 40, \"y\": 30, \"w\": 520, \"h\": 410, \"maximized\": false}}}");
    {
        MainWindowProbe window(false);
        window.show();
        ASSERT_TRUE(test::wait_until([&] { return window.size() == QSize(520, 410); }));
        EXPECT_TRUE(window.window_restored);
        // This size differs from the stored 520 by 410, so a second restore would be noticed.
        window.resize(480, 380);
        window.hide();
        window.show();
        // The restore runs after the show, so a wrong second one needs a moment before it could be
        // seen.
        QTest::qWait(30);
        EXPECT_EQ(window.size(), QSize(480, 380)) << "only the first show restores";
    }
    {
        MainWindowProbe window(true);
        window.show();
        // The flag is set even when the record is ignored. It says that the first-show step has
        // run, not that a stored size was applied.
        ASSERT_TRUE(test::wait_until([&] { return window.window_restored; }));
        QTest::qWait(30);
        EXPECT_NE(window.size(), QSize(520, 410)) << "--reset-window ignores the record";
    }
}

} // namespace
} // namespace ravelk

