// The operating window's macro buttons, tuning aids and level displays as
// wired into the real window (offscreen, a temporary installation).
#include "station/controller_probes.h"
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "modem/audio_engine.h"
#include "modem/ui/spectrum.h"
#include "modem/ui/tx_meters.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Drives the real operating window through a probe that exposes its fields and slots, and reads
// the outcome back from widgets, the settings store, the audio decoder and the settings file. The
// tests set state through line edits, button clicks, emitted spectrum signals or direct slot
// calls, so no sound card or radio is needed. The temporary root is a fixture member: it exists
// before a test body builds its window and outlives that window. Spectrum frames and level blocks
// are fed by hand, and the time limits are met either by moving the tracker's pause or by really
// waiting.
class MainWindowAidsTest : public ::testing::Test {
protected:
    // Reads the file on disk rather than the window's store, so a test sees what was really saved.
    // An absent or empty file is not valid JSON; a caller that may run before the first save has
    // to check that the file exists.
    Json saved_settings()
    {
        return Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    }
    test::TemporaryRoot dir;
};

// A spectrum frame on a 1 Hz grid at -90 dB with single-bin peaks.
std::pair<QVector<float>, QVector<float>> frame_with(std::initializer_list<std::pair<int, float>> peaks)
{
    // The grid starts at 0 and steps by 1 Hz, so an index is also its frequency: the peak {2010,
    // -20} goes to p[2010]. There are 4001 points, and a peak outside 0 to 4000 would index past
    // the end.
    QVector<float> f, p;
    for (int hz = 0; hz <= 4000; ++hz) {
        f.push_back(float(hz));
        p.push_back(-90.0f);
    }
    for (const auto &[hz, db] : peaks)
        p[hz] = db;
    return {f, p};
}

// The fields are filled untidily on purpose: "ja1 abc" has to come out as JA1ABC with the inner
// blank gone, and " 599 " as 599.
TEST_F(MainWindowAidsTest, MacroButtonsFollowTheQsoFields)
{
    MainWindowProbe window(true);
    window.my_call->setText(QStringLiteral("ja1 abc"));
    window.q_call->setText(QStringLiteral("k1xyz"));
    window.rst_s->setText(QStringLiteral(" 599 "));
    const Json values = window._macro_values();
    EXPECT_EQ(values["MYCALL"], "JA1ABC");
    EXPECT_EQ(values["HISCALL"], "K1XYZ");
    EXPECT_EQ(values["RSTS"], "599");
    // Pins the size of the value set, so adding or dropping a macro value means changing this
    // number too.
    EXPECT_EQ(values.size(), 9u);

    // Counts the macros that hold {HISCALL}. Without the check after the loop, a set of default
    // macros without that field would let the test pass with nothing compared.
    int with_call = 0;
    for (int i = 0; i < 9; ++i) {
        // The std::string is a temporary that lives until the end of this statement, long enough
        // for QString to copy its characters.
        const QString text = window.store->macros[std::size_t(i)]["text"].get<std::string>().c_str();
        QPushButton *button = window.macro_buttons[std::size_t(i)];
        ASSERT_NE(button, nullptr);
        if (text.contains(QStringLiteral("{HISCALL}"))) {
            ++with_call;
            EXPECT_TRUE(button->toolTip().contains(QStringLiteral("K1XYZ"))) << i;
        }
    }
    EXPECT_GT(with_call, 0);
    // The Auto CQ button previews F1 (which holds {MYCALL}) with the same values.
    EXPECT_TRUE(window.auto_cq_button->toolTip().contains(QStringLiteral("JA1ABC")));
    window.my_call->setText(QStringLiteral("JA2DEF"));
    EXPECT_TRUE(window.auto_cq_button->toolTip().contains(QStringLiteral("JA2DEF")));
    // Typing updates every button at once.
    window.q_call->setText(QStringLiteral("w1aw"));
    // A tooltip without {HISCALL} never showed the old call, so this loop needs no filter and can
    // demand its absence on all nine buttons.
    for (int i = 0; i < 9; ++i) {
        QPushButton *button = window.macro_buttons[std::size_t(i)];
        EXPECT_FALSE(button->toolTip().contains(QStringLiteral("K1XYZ"))) << i;
    }
}

// One call to _set_tones has to reach the store, the spectrum, the label, the decoder, the shift
// field and the file. With 1500 and 1670 the shift is 170 and the centre (1500 + 1670) / 2 = 1585.
TEST_F(MainWindowAidsTest, ToneChangesRetuneStoreAndSave)
{
    MainWindowProbe window(true);
    ASSERT_TRUE(window._set_tones(1500, 1670));
    EXPECT_EQ(window.store->data["ui"]["rx_tones"], Json::array({1500.0, 1670.0}));
    EXPECT_EQ(window.spectrum->mark_hz, 1500.0);
    EXPECT_EQ(window.spectrum->space_hz, 1670.0);
    EXPECT_EQ(window.tone_label->text(), QStringLiteral("Mark 1500 Hz   Center 1585 Hz   Space 1670 Hz"));
    EXPECT_EQ(window.audio->decoder.mark_hz, 1500.0);
    EXPECT_EQ(window.audio->decoder.space_hz, 1670.0);
    EXPECT_EQ(window.shift_edit->text(), QStringLiteral("170"));
    EXPECT_EQ(saved_settings()["ui"]["rx_tones"], Json::array({1500.0, 1670.0}));

    // A shift out of range is refused and the field shows the distance again.
    window.shift_edit->setText(QStringLiteral("5"));
    // setText does not emit editingFinished, so the handler is called by hand, as if the operator
    // had left the field.
    window._shift_changed();
    EXPECT_EQ(window.shift_edit->text(), QStringLiteral("170"));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              ui_text(u"Shift must be 10–2000 Hz; MARK and SPACE must be 100–3900 Hz."));
    // The refused 5 Hz must not have reached the decoder either; 1500 + 5 would show here as 1505.
    EXPECT_EQ(window.audio->decoder.space_hz, 1670.0);

    // Reset position keeps the shift; a click moves both tones.
    window.reset_position_button->click();
    // The mark returns to 2125 and the current shift of 170 is added again, giving 2295.
    EXPECT_EQ(window._receive_tones(), (Tones{2125.0, 2295.0}));
    // 50 Hz lies below the 100 Hz limit. The pair stops with its mark at 100 and keeps its shift,
    // so the space lands on 270 instead of being moved alone.
    emit window.spectrum->frequency_clicked(50.0);
    EXPECT_EQ(window._receive_tones(), (Tones{100.0, 270.0}));
}

TEST_F(MainWindowAidsTest, DraggingSavesOnceAtTheRelease)
{
    MainWindowProbe window(true);
    const QString path = dir.filePath(QStringLiteral("config/ravelk.json"));
    // The signals below are emitted without mouse events, so the drag state a real drag would have
    // set is put in place by hand.
    window.spectrum->drag = SpectrumWidget::Drag{0, 2125, 2295, 1000};
    emit window.spectrum->tones_dragged(2135, 2305);
    emit window.spectrum->tones_dragged(2145, 2315);
    EXPECT_EQ(window._receive_tones(), (Tones{2145.0, 2315.0}));
    // Passes both when no file exists yet and when one exists without rx_tones. The existence test
    // comes first because && then skips parsing a missing file.
    EXPECT_FALSE(QFile::exists(path) && saved_settings()["ui"].contains("rx_tones"));
    // The drag has to be over before the commit signal, as it is once the button is released.
    window.spectrum->drag.reset();
    emit window.spectrum->tones_committed();
    EXPECT_EQ(saved_settings()["ui"]["rx_tones"], Json::array({2145.0, 2315.0}));
}

// Covers the order an operator meets: no frame yet, a tune on the latest frame, tracking after the
// pause, and a standstill during transmission.
TEST_F(MainWindowAidsTest, AutoTuneAndAutoTrackWorkOnTheLatestFrame)
{
    MainWindowProbe window(true);
    window.auto_tune_button->click();
    EXPECT_EQ(window.statusBar()->currentMessage(), ui_text(u"No spectrum data yet."));

    // Two peaks 170 Hz apart, 70 dB above the floor, stand for the mark and space of a station.
    const auto [f, p] = frame_with({{2010, -20.0f}, {2180, -20.0f}});
    window._spectrum_data(f, p);
    ASSERT_TRUE(window.last_spectrum);
    EXPECT_EQ(window.spectrum->freqs.size(), std::size_t(f.size()));
    window.auto_tune_button->click();
    EXPECT_EQ(window._receive_tones(), (Tones{2010.0, 2180.0}));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("AUTO TUNE: 2010 / 2180 Hz"));
    // The probe reaches the tracker's inner state. The tune just made has also set a pause, which
    // would hold back the ticks below.
    TuningAidsProbe tracking(window._tuning());
    EXPECT_GT(tracking.track_pause_until, 0.0);

    // AUTO TRACK, once the pause is over, follows a station 6 Hz higher.
    tracking.track_pause_until = 0.0;
    window.auto_track->setChecked(true);
    const auto [f2, p2] = frame_with({{2016, -20.0f}, {2186, -20.0f}});
    window._spectrum_data(f2, p2);
    // Three ticks are enough for the move to 2016 / 2186; afterwards the confirmation counter is
    // back at 0, ready for the next move.
    for (int i = 0; i < 3; ++i)
        window._auto_track_tick();
    EXPECT_EQ(window._receive_tones(), (Tones{2016.0, 2186.0}));
    EXPECT_EQ(tracking.track_confirm, 0);
    // While a transmission is active it stands still.
    window.state.set_active_tx_id(1);
    const auto [f3, p3] = frame_with({{2026, -20.0f}, {2196, -20.0f}});
    window._spectrum_data(f3, p3);
    // One tick more than the earlier move needed, with peaks 10 Hz higher, so the standstill comes
    // from the active transmission and not from too few confirmations.
    for (int i = 0; i < 4; ++i)
        window._auto_track_tick();
    EXPECT_EQ(window._receive_tones(), (Tones{2016.0, 2186.0}));
    window.state.set_active_tx_id(std::nullopt);
}

// With no audio input and no frame, the label shows dashes in place of a number.
TEST_F(MainWindowAidsTest, CentreTuningLabelWithoutInput)
{
    MainWindowProbe window(true);
    window._refresh_center_tuning();
    EXPECT_EQ(window.center_tuning->text(), ui_text(u"C tuning ") + QStringLiteral("-- Hz"));
}

TEST_F(MainWindowAidsTest, ReceiveLevelAndNoRadioMeters)
{
    MainWindowProbe window(true);
    // Twenty blocks about 20 ms apart give the bar some 0.4 s to rise. qWait also runs the event
    // loop meanwhile.
    for (int i = 0; i < 20; ++i) {
        window._rx_level(0.5f);
        QTest::qWait(20);
    }
    EXPECT_GT(window.level->value(), 30);
    EXPECT_EQ(window.rx_level_notice->text(), QStringLiteral("Good"));
    // Runs shortly after the last block, within the 0.75 s limit, so the refresh must not clear
    // the bar.
    window._refresh_rx_level_notice();
    EXPECT_GT(window.level->value(), 30) << "a level that keeps arriving stays";
    EXPECT_FALSE(window._meters().alc_busy()) << "no radio: no meter job";
    // The window is never shown here, so isVisible would be false for any child. isVisibleTo tells
    // whether the widget would appear if the window did.
    EXPECT_FALSE(window.alc_gauge->isVisibleTo(&window));
    EXPECT_FALSE(window.radio_meter_text->isVisibleTo(&window));
    EXPECT_FALSE(window.audio_check_notice->isVisibleTo(&window));

    // No level for more than 0.75 s: the bar drops to 0.
    QTest::qWait(800);
    window._refresh_rx_level_notice();
    EXPECT_EQ(window.level->value(), 0);
    EXPECT_EQ(window.rx_level_notice->text(), QString());

    // Levels are ignored while transmitting.
    window.state.set_active_tx_id(3);
    window._rx_level(0.9f);
    EXPECT_EQ(window.level->value(), 0);
    window.state.set_active_tx_id(std::nullopt);
}

// Counts the style changes a widget goes through: each is a re-polish, a
// palette and font recomputed and its parents laid out again.
class StyleChanges : public QObject {
public:
    // The filter is installed on widgets it does not own. Qt drops a filter object when it is
    // destroyed, so the counter may go before the window.
    explicit StyleChanges(std::initializer_list<QWidget *> widgets)
    {
        for (QWidget *w : widgets)
            w->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // False passes the event on; true would swallow it and the widget would miss its own style
        // change.
        return false;
    }
};

TEST_F(MainWindowAidsTest, LevelBlocksRestyleTheBarOnlyWhenItsBandChanges)
{
    MainWindowProbe window(true);
    window.show();
    // The bar settles in the "Good" band.
    for (int i = 0; i < 20; ++i) {
        window._rx_level(0.5f);
        QTest::qWait(20);
    }
    ASSERT_EQ(window.rx_level_notice->text(), QStringLiteral("Good"));
    const QString good_style = window.level->styleSheet();
    // Refreshes the centre label once before counting starts, so that its first text and style are
    // not counted.
    window._refresh_center_tuning();
    StyleChanges changes{window.level, window.rx_level_notice, window.center_tuning};
    int shown = window.level->value();
    for (int i = 0; i < 50; ++i) {
        // Cycles through 0.50, 0.51 and 0.52: the level really changes, yet it stays inside the
        // "Good" band.
        window._rx_level(0.5f + 0.01f * float(i % 3));
        window._refresh_center_tuning();
        window._refresh_rx_level_notice();
        shown = window.level->value();
    }
    EXPECT_GT(shown, 30) << "the bar still follows the level";
    EXPECT_EQ(changes.count, 0) << "fifty blocks in one band leave the styles alone";
    EXPECT_EQ(window.level->styleSheet(), good_style);

    // Over the top: the band, its colour and its word change at once.
    window._rx_level(1.0f);
    EXPECT_EQ(window.rx_level_notice->text(), QStringLiteral("Over!"));
    EXPECT_NE(window.level->styleSheet(), good_style);
    // The centre tuning label is watched too but must add nothing, so exactly two changes remain.
    EXPECT_EQ(changes.count, 2) << "the bar's chunk colour and the word's colour";
}

} // namespace
} // namespace ravelk
