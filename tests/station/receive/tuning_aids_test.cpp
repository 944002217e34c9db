// Tuning aids: tone limits, clicks, shift and reset buttons, AUTO TUNE and
// AUTO TRACK decisions on synthetic spectra with an injected clock.
#include "core/i18n.h"
#include "station/controller_probes.h"
#include "station/receive/tuning_aids.h"
#include "support/ui_text.h"

#include <gtest/gtest.h>
#include <cmath>

using ravelk::test::ui_key;
using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Plays both roles that TuningAids needs, so tests pass the same object as host and as status
// sink. Time moves only when a test changes clock, which makes the pause and confirmation checks
// exact. The counters start at zero for each new object, so a test reads them as totals.
class FakeTuningHost : public TuningHost, public StatusSink {
public:
    // The lambda captures this and reads tx when it is called, so a test can flip tx later and the
    // state follows. A copied or moved fake would still read the flag of the old object.
    FakeTuningHost() { state.set_transmitting_source([this] { return tx; }); }
    double now() const override { return clock; }
    Tones receive_tones() const override { return tones; }
    void apply_tones(Tones t) override
    {
        tones = t;
        // Counts calls, not changes: applying the tones already in place still adds one. That lets
        // tests tell a refusal from a move that ends where it began.
        ++applied;
    }
    bool dragging() const override { return drag; }
    void save_settings() override { ++saves; }
    void show_status(const QString &text, int timeout_ms) override
    {
        status = text;
        status_ms = timeout_ms;
    }
    void warn(const QString &, const QString &) override {}
    void set_shift_text(const QString &text) override { shift_field = text; }

    StationState state;
    double clock = 100.0;
    Tones tones{2125.0, 2295.0};
    int applied = 0;
    int saves = 0;
    bool drag = false;
    bool tx = false;
    QString status;
    int status_ms = 0;
    QString shift_field;
};

// A 1 Hz grid from 0 to 4000 Hz at -90 dB with single-bin peaks.
SpectrumFrame frame_with(std::initializer_list<std::pair<double, float>> peaks, double step = 1.0)
{
    // With the default step this gives 4001 bins, one per hertz. A step of 400 gives 11 bins,
    // which the tests for sparse spectra rely on.
    SpectrumFrame f;
    for (double hz = 0.0; hz <= 4000.0; hz += step) {
        f.freqs.push_back(float(hz));
        f.power.push_back(-90.0f);
    }
    // The index is the frequency divided by the step, rounded to the nearest bin, so 2178 Hz lands
    // in bin 2178 on the 1 Hz grid. Peaks must lie within 0 to 4000 Hz because the index is not
    // checked.
    for (const auto &[hz, db] : peaks)
        f.power[std::size_t(std::lround(hz / step))] = db;
    return f;
}

TEST(TuningLimits, AcceptableTones)
{
    struct Case {
        double mark, space;
        bool ok;
    };
    // Both ends of each range are accepted: tones from 100 to 3900 Hz and a shift from 10 to 2000
    // Hz in either direction. The pair 2125/2134 fails on its 9 Hz shift alone, while 99.9/270 has
    // a good shift and fails on the mark. Values that are not finite are refused too.
    const Case cases[] = {
        {2125, 2295, true},  {2295, 2125, true},  {100, 110, true},   {3890, 3900, true},
        {99.9, 270, false},  {3800, 3900.1, false}, {2125, 2134, false}, {100, 2100, true},
        {100, 2100.5, false}, {NAN, 2295, false}, {2125, INFINITY, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tones_acceptable(c.mark, c.space), c.ok) << c.mark << " " << c.space;
}

TEST(TuningTexts, ToneLabelAndShift)
{
    EXPECT_EQ(tone_label_text({2125, 2295}), QStringLiteral("Mark 2125 Hz   Center 2210 Hz   Space 2295 Hz"));
    // The center is the mean of the unrounded tones and shows a decimal only when it has one:
    // (2125 + 2296) / 2 gives 2210.5.
    EXPECT_EQ(tone_label_text({2125, 2296}), QStringLiteral("Mark 2125 Hz   Center 2210.5 Hz   Space 2296 Hz"));
    // The mark is rounded for display but not for the mean: (2295.4 + 2125) / 2 is 2210.2, while
    // rounding first would give 2210.
    EXPECT_EQ(tone_label_text({2295.4, 2125}), QStringLiteral("Mark 2295 Hz   Center 2210.2 Hz   Space 2125 Hz"));
    // The shift text has no sign, so an inverted pair reads the same as a normal one.
    EXPECT_EQ(shift_text({2295, 2125}), QStringLiteral("170"));
    EXPECT_EQ(shift_text({2125, 2325.5}), QStringLiteral("200.5"));
}

TEST(TuningClick, MarkMovesAndBothTonesStayInside)
{
    struct Case {
        Tones current;
        double click;
        Tones expected;
    };
    // The mark goes to the click and the space follows with its signed shift; then the pair slides
    // as a whole until both tones fit. A click at 3800 first gives 3800/3970, which moves down 70
    // Hz to 3730/3900. With inverted tones a click at 50 gives 50/-120, which moves up 220 Hz to
    // 270/100.
    const Case cases[] = {
        {{2125, 2295}, 1500, {1500, 1670}},
        {{2125, 2295}, 50, {100, 270}},
        {{2125, 2295}, 3800, {3730, 3900}},
        {{2295, 2125}, 50, {270, 100}},
        {{2295, 2125}, 3950, {3900, 3730}},
    };
    for (const auto &c : cases) {
        FakeTuningHost host;
        host.tones = c.current;
        TuningAids aids(host, host.state, host);
        aids.spectrum_click(c.click);
        EXPECT_EQ(host.tones, c.expected) << c.click;
        EXPECT_EQ(host.saves, 1);
    }
}

TEST(TuningSetTones, RefusalChangesNothingAndOperatorPausesTracking)
{
    FakeTuningHost host;
    TuningAids aids(host, host.state, host);
    TuningAidsProbe probe(aids);
    // Seeds a half-finished confirmation, so the test can show that a refused change leaves it
    // alone and an accepted one clears it.
    probe.track_confirm = 2;
    // The 170 Hz shift is fine, but 50 Hz lies below the lower tone limit. The whole pair is
    // refused, not moved into range as a click would be.
    EXPECT_FALSE(aids.set_tones(50, 220));
    EXPECT_EQ(host.applied, 0);
    EXPECT_EQ(probe.track_confirm, 2);
    EXPECT_EQ(probe.track_pause_until, 0.0);

    EXPECT_TRUE(aids.set_tones(1000, 1170));
    EXPECT_EQ(host.tones, (Tones{1000, 1170}));
    EXPECT_EQ(probe.track_confirm, 0);
    // Tracking rests for two seconds after an operator change, so it does not pull the tones away
    // at once. Here that is 100 + 2 = 102 on the fake clock.
    EXPECT_DOUBLE_EQ(probe.track_pause_until, host.clock + 2.0);
    EXPECT_EQ(host.saves, 1);
}

TEST(TuningSetTones, DragSavesOnlyAtTheEnd)
{
    FakeTuningHost host;
    TuningAids aids(host, host.state, host);
    host.drag = true;
    // Five moves give five applies, since a drag holds back the saving but not the tones
    // themselves.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(aids.set_tones(2125 + i, 2295 + i));
    EXPECT_EQ(host.saves, 0);
    EXPECT_EQ(host.applied, 5);
    EXPECT_TRUE(aids.set_tones(2100, 2270, false));
    EXPECT_EQ(host.saves, 0);
}

TEST(TuningButtons, ShiftAndResets)
{
    // The what field picks the method to call; shift is read only by the "shift" rows. In refused
    // rows the expected tones equal the current ones.
    struct Case {
        const char *what;
        Tones current;
        QString shift; // for the shift field
        Tones expected;
        QString message_key; // empty: accepted
        int timeout;
    };
    const QString bad_shift = ui_key(u"Shift must be 10–2000 Hz; MARK and SPACE must be 100–3900 Hz.");
    const QString shift_out_of_range =
        ui_key(u"170 Hz shift is outside the range. Use Reset position first.");
    const QString position_out_of_range =
        ui_key(u"Cannot restore the standard position with this shift. Use Reset shift first.");
    // A new shift keeps the mark and the side on which the space lies: 2295/2125 with 425 gives
    // 2295/1870. Reset position puts the mark at 2125 and keeps the signed shift, so 1000/1850
    // becomes 2125/2975. From 200/2100 the space would land at 4025 Hz, above the limit, so that
    // reset is refused.
    const Case cases[] = {
        {"shift", {2125, 2295}, "200", {2125, 2325}, {}, 0},
        {"shift", {2295, 2125}, " 425 ", {2295, 1870}, {}, 0},
        {"shift", {2125, 2295}, "5", {2125, 2295}, bad_shift, 5000},
        {"shift", {2125, 2295}, "2500", {2125, 2295}, bad_shift, 5000},
        {"shift", {2125, 2295}, "abc", {2125, 2295}, bad_shift, 5000},
        {"shift", {3800, 3850}, "170", {3800, 3850}, bad_shift, 5000},
        {"170", {2295, 2125}, {}, {2295, 2125}, {}, 0},
        {"170", {2295, 1700}, {}, {2295, 2125}, {}, 0},
        {"170", {3800, 3850}, {}, {3800, 3850}, shift_out_of_range, 4000},
        {"position", {2295, 2125}, {}, {2125, 1955}, {}, 0},
        {"position", {1000, 1850}, {}, {2125, 2975}, {}, 0},
        {"position", {200, 2100}, {}, {200, 2100}, position_out_of_range, 4000},
    };
    for (const auto &c : cases) {
        FakeTuningHost host;
        host.tones = c.current;
        TuningAids aids(host, host.state, host);
        const QString what = QString::fromUtf8(c.what);
        if (what == "shift")
            aids.shift_changed(c.shift);
        else if (what == "170")
            aids.reset_170();
        else
            aids.reset_position();
        EXPECT_EQ(host.tones, c.expected) << c.what << " " << c.shift.toStdString();
        if (c.message_key.isEmpty()) {
            EXPECT_TRUE(host.status.isEmpty()) << c.what;
        } else {
            // The table holds the untranslated keys, so each one is translated here before it is
            // compared with what the operator sees.
            EXPECT_EQ(host.status, tr(c.message_key)) << c.what;
            EXPECT_EQ(host.status_ms, c.timeout);
            // A refusal writes the shift still in force back to the field, so rejected text does
            // not stay there. For 3800/3850 the field reads 50 again.
            EXPECT_EQ(host.shift_field, shift_text(c.current));
            EXPECT_EQ(host.applied, 0);
        }
    }
}

TEST(AutoTune, FindsTheStrongestPairNearTheShift)
{
    FakeTuningHost host;
    host.tones = {2125, 2295};
    TuningAids aids(host, host.state, host);
    TuningAidsProbe probe(aids);
    // A weaker pair at the right spacing and a strong pair 168 Hz apart.
    const SpectrumFrame f = frame_with({{1900, -40}, {2070, -40}, {2010, -20}, {2178, -22}});
    aids.auto_tune(&f, 1000, 90);
    // The strong pair is 2 Hz off the current 170 Hz shift but 18 to 20 dB stronger, so its power
    // outweighs the spacing error. The tones take the peaks as found, which makes the new shift
    // 168 Hz.
    EXPECT_EQ(host.tones, (Tones{2010, 2178}));
    EXPECT_EQ(host.status, QStringLiteral("AUTO TUNE: 2010 / 2178 Hz"));
    EXPECT_EQ(host.status_ms, 3000);
    EXPECT_EQ(host.saves, 1);
    // AUTO TUNE counts as an operator change: it saves the settings and pauses tracking like a
    // tone change by hand.
    EXPECT_DOUBLE_EQ(probe.track_pause_until, host.clock + 2.0);
}

TEST(AutoTune, InvertedPlacementKeepsMarkAbove)
{
    FakeTuningHost host;
    host.tones = {2295, 2125};
    TuningAids aids(host, host.state, host);
    const SpectrumFrame f = frame_with({{2010, -20}, {2180, -20}});
    aids.auto_tune(&f, 1000, 90);
    // The spectrum cannot tell mark from space, so the order comes from the current tones. The
    // mark was above the space, hence it takes the higher peak.
    EXPECT_EQ(host.tones, (Tones{2180, 2010}));
}

TEST(AutoTune, SpacingErrorCountsAgainstThePair)
{
    FakeTuningHost host;
    TuningAids aids(host, host.state, host);
    // Equal powers: the pair nearer to 170 Hz wins.
    const SpectrumFrame f = frame_with({{2000, -20}, {2160, -20}, {2171, -20}, {2400, -20}});
    aids.auto_tune(&f, 1000, 90);
    EXPECT_EQ(host.tones, (Tones{2000, 2171}));
}

TEST(AutoTune, NoSpectrumNoPairAndTooFewBins)
{
    {
        FakeTuningHost host;
        TuningAids aids(host, host.state, host);
        aids.auto_tune(nullptr, 1000, 90);
        EXPECT_EQ(host.status, ui_text(u"No spectrum data yet."));
        EXPECT_EQ(host.status_ms, 3000);
        EXPECT_EQ(host.applied, 0);
    }
    {
        // The forty strongest bins all lie within a few Hz: no pair near 170.
        FakeTuningHost host;
        TuningAids aids(host, host.state, host);
        SpectrumFrame f = frame_with({});
        // The block covers 2190 to 2229 Hz, so its widest pair is 39 Hz apart.
        for (int i = 0; i < 40; ++i)
            f.power[std::size_t(2190 + i)] = -10.0f;
        aids.auto_tune(&f, 1000, 90);
        EXPECT_EQ(host.applied, 0);
        EXPECT_EQ(host.status_ms, 3500);
        EXPECT_TRUE(host.status.contains(QStringLiteral("170"))) << host.status.toStdString();
    }
    {
        FakeTuningHost host;
        TuningAids aids(host, host.state, host);
        SpectrumFrame f = frame_with({}, 400.0); // 2000 and 2400 only in the span
        aids.auto_tune(&f, 1000, 90);
        EXPECT_EQ(host.applied, 0);
        // Too few bins end the search without a message, unlike the missing spectrum and the
        // missing pair above.
        EXPECT_TRUE(host.status.isEmpty());
    }
}

TEST(AutoTune, PairOutsideTheToneLimitsChangesNothing)
{
    FakeTuningHost host;
    host.tones = {150, 320};
    TuningAids aids(host, host.state, host);
    // The peaks are strong and exactly 170 Hz apart, but 20 Hz is below the tone limit. The pair
    // found must still pass the limits before it is applied, and no success message may appear
    // when it fails.
    const SpectrumFrame f = frame_with({{20, -10}, {190, -10}});
    aids.auto_tune(&f, 1000, 90);
    EXPECT_EQ(host.tones, (Tones{150, 320}));
    EXPECT_EQ(host.saves, 0);
    EXPECT_FALSE(host.status.startsWith(QStringLiteral("AUTO TUNE")));
}

class AutoTrackTest : public ::testing::Test {
protected:
    // One tick 0.45 s after the previous one, on a frame with the station
    // drifted by the given offsets from the current tones.
    void tick(double mark_offset, double space_offset, float db = -20.0f)
    {
        // The clock moves before the tick is processed. The offsets are taken from the tones at
        // this moment, so a caller that simulates a fixed station must work them out again after
        // each move.
        host.clock += 0.45;
        const SpectrumFrame f =
            frame_with({{host.tones.mark + mark_offset, db}, {host.tones.space + space_offset, db}});
        aids.auto_track_tick(true, &f);
    }
    // Declaration order matters: aids is built from host, and probe from aids.
    FakeTuningHost host;
    TuningAids aids{host, host.state, host};
    TuningAidsProbe probe{aids};
};

TEST_F(AutoTrackTest, TwentyHertzDriftMovesTwelveThenTheRest)
{
    const Tones start = host.tones;
    // The station stays at one frequency, so the offset passed to tick shrinks from 20 to 8 Hz
    // once the tones have moved.
    const double station = start.mark + 20;
    for (int i = 0; i < 2; ++i)
        tick(station - host.tones.mark, station - host.tones.mark);
    EXPECT_EQ(host.tones, start);
    EXPECT_EQ(probe.track_confirm, 2);
    // The third agreeing tick triggers the move. One move is capped at 12 Hz, so 8 Hz remain, and
    // these need three more ticks to be confirmed.
    tick(20, 20);
    EXPECT_EQ(host.tones, (Tones{start.mark + 12, start.space + 12}));
    EXPECT_EQ(probe.track_confirm, 0);
    EXPECT_EQ(host.saves, 0);
    // The move by tracking neither pauses it nor saves.
    EXPECT_EQ(probe.track_pause_until, 0.0);
    for (int i = 0; i < 2; ++i)
        tick(station - host.tones.mark, station - host.tones.mark);
    EXPECT_EQ(host.tones.mark, start.mark + 12);
    tick(station - host.tones.mark, station - host.tones.mark);
    EXPECT_EQ(host.tones, (Tones{start.mark + 20, start.space + 20}));
    EXPECT_EQ(host.saves, 0);
}

TEST_F(AutoTrackTest, DecisionsThatNeverMove)
{
    struct Case {
        const char *what;
        double mark_offset, space_offset;
        float db;
    };
    // Opposite offsets do not describe a common drift, 2 Hz is too small to follow, and -85 dB
    // stands just 5 dB above the floor of -90.
    const Case cases[] = {
        {"offsets disagree", 10, -10, -20},
        {"two hertz", 2, 2, -20},
        {"no clear signal", 20, 20, -85},
    };
    for (const auto &c : cases) {
        FakeTuningHost h;
        TuningAids a(h, h.state, h);
        TuningAidsProbe p(a);
        // Eight ticks are well past the three that a move needs, and the count is checked after
        // each one, so a confirmation that starts and is dropped again would also be caught.
        for (int i = 0; i < 8; ++i) {
            h.clock += 0.45;
            const SpectrumFrame f =
                frame_with({{h.tones.mark + c.mark_offset, c.db}, {h.tones.space + c.space_offset, c.db}});
            a.auto_track_tick(true, &f);
            EXPECT_EQ(p.track_confirm, 0) << c.what;
        }
        EXPECT_EQ(h.applied, 0) << c.what;
    }
}

TEST_F(AutoTrackTest, IdleWhileTransmittingPausedOrUnticked)
{
    const SpectrumFrame f = frame_with({{2145, -20}, {2315, -20}});
    // With a count of 2 and a matching candidate, one more good frame would move the tones. Each
    // idle condition must clear the count, or tracking would later resume on old evidence.
    probe.track_confirm = 2;
    probe.track_candidate = 20.0;
    host.tx = true;
    aids.auto_track_tick(true, &f);
    EXPECT_EQ(probe.track_confirm, 0);
    host.tx = false;

    probe.track_confirm = 2;
    aids.auto_track_tick(false, &f);
    EXPECT_EQ(probe.track_confirm, 0);

    probe.track_confirm = 2;
    aids.auto_track_tick(true, nullptr);
    EXPECT_EQ(probe.track_confirm, 0);

    // The operator moves the tones: two seconds of rest.
    ASSERT_TRUE(aids.set_tones(2125, 2295));
    const int applied = host.applied;
    for (int i = 0; i < 4; ++i) { // 1.8 s
        tick(20, 20);
        EXPECT_EQ(probe.track_confirm, 0);
    }
    // These ticks come 2.25, 2.7 and 3.15 seconds after the change, all past the pause.
    // Confirmation starts from zero, so the third one makes the single move.
    for (int i = 0; i < 3; ++i)
        tick(20, 20);
    EXPECT_EQ(host.applied, applied + 1);
}

TEST_F(AutoTrackTest, SmallFramesAndMissingPeaksKeepTheCount)
{
    probe.track_confirm = 2;
    // A frame too poor to judge is no evidence against a drift, so it keeps the count, while the
    // idle conditions above clear it. Seven bins are too few.
    SpectrumFrame tiny;
    for (int i = 0; i < 7; ++i) {
        tiny.freqs.push_back(float(2100 + i * 30));
        tiny.power.push_back(-20.0f);
    }
    aids.auto_track_tick(true, &tiny);
    EXPECT_EQ(probe.track_confirm, 2);
    // No bin within 30 Hz of the space.
    SpectrumFrame sparse = frame_with({}, 100.0); // bins every 100 Hz
    // Assigned directly because set_tones would clear the count and start the pause.
    host.tones = {2150, 2250};                    // each tone 50 Hz from its neighbours
    aids.auto_track_tick(true, &sparse);
    EXPECT_EQ(probe.track_confirm, 2);
}

TEST(CenterTuningText, PrefixAndNoEstimate)
{
    const QString prefix = ui_text(u"C tuning ");
    EXPECT_EQ(center_tuning_text(std::nullopt), std::make_pair(prefix + QStringLiteral("-- Hz"), QStringLiteral("#000000")));
    EXPECT_EQ(center_tuning_text(3.24), std::make_pair(prefix + QStringLiteral("+3.2 Hz"), QStringLiteral("#0055dd")));
    EXPECT_EQ(center_tuning_text(-12.0), std::make_pair(prefix + QStringLiteral("-12.0 Hz"), QStringLiteral("#e0bd00")));
    // An estimate this far out is shown like a missing one.
    EXPECT_EQ(center_tuning_text(30.0).first, prefix + QStringLiteral("-- Hz"));
}

} // namespace
} // namespace ravelk
