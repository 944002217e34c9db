/*
 * Checks the cross scope from samples to pixels. scope_points() and stable_traces() turn a stretch
 * of audio into curves, tagged axis 0 for mark and 1 for space; ScopeAfterglow holds recent curves
 * by time stamp and fades them; CrossScopeWindow pulls frames from a source and hands the result
 * to its canvas. Most window checks use a fake source and a settable clock, so ages and opacities
 * are exact. The last test connects the window to a real AudioEngine.
 */
#include "modem/ui/cross_scope.h"
#include "modem/audio_engine.h"

#include "aids_signals.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ravelk;

namespace {
constexpr double RATE = 48000.0;

// The largest distance from the centre along one axis; 0 for an empty trace.
double extent(const ScopeTrace &trace, bool along_x)
{
    double v = 0.0;
    for (const ScopePoint &p : trace)
        v = std::max(v, std::fabs(along_x ? p.x : p.y));
    return v;
}

// Stands in for the engine. Switching drops the held frame, so a test has to set its frame after
// show(), which switches the frames on.
class FakeScopeSource : public ScopeFrameSource {
public:
    AudioFramePtr scope_frame() const override { return frame; }
    double sample_rate() const override { return RATE; }
    void set_scope_enabled(bool on) override
    {
        enabled = on;
        frame.reset();
        ++switches;
    }
    AudioFramePtr frame;
    bool enabled = false;
    int switches = 0;
};

AudioFramePtr mark_frame(double stamp, FrameTones tones = {})
{
    return std::make_shared<const AudioFrame>(AudioFrame{stamp, test::steady_tone(RATE, 4096, tones.mark_hz), tones.mark_hz, tones.space_hz, tones.baud});
}
} // namespace

TEST(ScopePoints, NothingFromUnusableAudio)
{
    std::vector<float> with_inf = test::steady_tone(RATE, 4096, 2125);
    // One bad sample among 4096 is enough to refuse the whole stretch.
    with_inf[7] = std::numeric_limits<float>::infinity();
    const struct {
        const char *name;
        std::vector<float> samples;
        double mark, space;
    } cases[] = {
        {"63 samples", test::steady_tone(RATE, 63, 2125), 2125, 2295},
        {"a non-finite sample", with_inf, 2125, 2295},
        {"tones less than 1 Hz apart", test::steady_tone(RATE, 4096, 2125), 2125, 2125.5},
        {"all zero", std::vector<float>(4096, 0.0f), 2125, 2295},
    };
    for (const auto &c : cases) {
        // Both functions must refuse by themselves, since each is called directly with the raw
        // samples.
        EXPECT_TRUE(scope_points(c.samples, RATE, c.mark, c.space, 45.45).empty()) << c.name;
        EXPECT_TRUE(stable_traces(c.samples, RATE, c.mark, c.space, 45.45).empty()) << c.name;
    }
}

TEST(ScopePoints, SteadyMarkDrawsAFlatEllipseOfThreeCycles)
{
    const auto samples = test::steady_tone(RATE, 4096, 2125);
    const auto points = scope_points(samples, RATE, 2125, 2295, 45.45);
    ASSERT_EQ(points.size(), 2048u); // the middle half of the stretch
    double peak = 0.0;
    for (const ScopePoint &p : points)
        peak = std::max({peak, std::fabs(p.x), std::fabs(p.y)});
    // The curve is scaled so that its largest coordinate, in x or y, is 0.85.
    EXPECT_NEAR(peak, 0.85, 1e-6);

    const auto traces = stable_traces(samples, RATE, 2125, 2295, 45.45);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].axis, 0);
    // A cycle is rounded to whole samples: 48000 / 2125 = 22.59 gives 23.
    EXPECT_EQ(traces[0].trace.size(), 69u); // 3 cycles of 23 samples
    EXPECT_GT(extent(traces[0].trace, true), 0.5);
    // Flat means less than a fifth as high as wide; the space test asks the same with the axes
    // exchanged.
    EXPECT_LT(extent(traces[0].trace, false), 0.2 * extent(traces[0].trace, true));
}

TEST(ScopePoints, SteadySpaceDrawsATallEllipseOnTheSpaceAxis)
{
    const auto samples = test::steady_tone(RATE, 4096, 2295);
    const auto traces = stable_traces(samples, RATE, 2125, 2295, 45.45);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].axis, 1);
    EXPECT_EQ(traces[0].trace.size(), 63u); // 3 cycles of round(48000 / 2295) = 21
    EXPECT_LT(extent(traces[0].trace, true), 0.2 * extent(traces[0].trace, false));
}

TEST(ScopePoints, NoTraceWithoutAStableRunOfTwoCycles)
{
    // A mark tone whose amplitude swings fully at 60 Hz: the envelope never
    // holds still long enough.
    std::vector<float> samples = test::steady_tone(RATE, 4096, 2125);
    // One swing takes 48000 / 60 = 800 samples, so the stretch holds about five of them, each
    // going from silence to full level and back.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] *= static_cast<float>(0.5 + 0.5 * std::sin(2 * 3.14159265358979 * 60 * i / RATE));
    EXPECT_TRUE(stable_traces(samples, RATE, 2125, 2295, 45.45).empty());
    // Short space blips inside a steady mark give no space trace.
    const auto blips = test::keyed_tones(RATE, 4096, 2125, 2295, 500, {1, 1, 1, 1, 0});
    // No trace at all would pass as well; what must not appear is one on axis 1.
    for (const TaggedTrace &t : stable_traces(blips, RATE, 2125, 2295, 45.45))
        EXPECT_EQ(t.axis, 0);
}

TEST(ScopeAfterglow, KeepsTwoTracesPerAxisAndFades)
{
    const FrameTones tones;
    const ScopeTrace a{{0.1, 0.0}}, b{{0.2, 0.0}}, c{{0.3, 0.0}};
    ScopeAfterglow glow;
    glow.accept(0.0, tones, {{0, a}});
    glow.accept(0.3, tones, {{0, b}});
    auto shown = glow.visible(0.35);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first[0].x, 0.1);
    // A trace fades in a straight line over 0.7 s, and the older one of an axis is dimmed by 0.45
    // on top: at age 0.35 that is 0.45 · 0.5 = 0.225.
    EXPECT_NEAR(shown[0].second, 0.45 * (1 - 0.35 / 0.7), 1e-12);
    EXPECT_NEAR(shown[1].second, 1 - 0.05 / 0.7, 1e-12);
    shown = glow.visible(0.75);
    // The first trace is now 0.75 s old and gone. The second, at age 0.45, is still shown.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first[0].x, 0.2);

    // A stamp not newer than the last one changes nothing.
    glow.accept(0.3, tones, {{0, c}});
    glow.accept(0.1, tones, {{1, c}});
    // The second refused call named axis 1, so a single entry shows that it was not stored either.
    EXPECT_EQ(glow.latest.size(), 1u);

    // A third trace pushes out the oldest; an axis without a trace keeps its own.
    glow.accept(0.4, tones, {{0, a}, {1, c}});
    glow.accept(0.5, tones, {{0, c}});
    ASSERT_EQ(glow.latest[0].size(), 2u);
    // The oldest trace stands first: 0.4 and 0.5 remain, and the one from 0.3 has been pushed out.
    EXPECT_EQ(glow.latest[0][0].stamp, 0.4);
    EXPECT_EQ(glow.latest[1].size(), 1u);
    shown = glow.visible(0.55);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].first[0].x, 0.3); // axis 1 after axis 0

    // New tones drop every held trace first.
    glow.accept(0.6, FrameTones{2000, 2170, 45.45}, {{1, a}});
    // Asked with count(), because indexing a map with a missing key would create the entry.
    EXPECT_EQ(glow.latest.count(0), 0u);
    EXPECT_EQ(glow.latest[1].size(), 1u);
}

TEST(CrossScopeWindow, FollowsTheEngineFramesWhileShown)
{
    FakeScopeSource source;
    int saved = 0;
    QWidget main;
    main.setStyleSheet(QStringLiteral("QLabel { color: #123456; }"));
    CrossScopeWindow window(source, &main, [&](QWidget *) { ++saved; });
    double now = 100.0;
    // Replaces the clock, so that frame ages are set by the test and not by how fast it runs.
    window.clock = [&] { return now; };
    EXPECT_EQ(window.windowTitle(), QStringLiteral("クロススコープ"));
    EXPECT_EQ(window.size(), QSize(330, 365));
    EXPECT_EQ(window.styleSheet(), main.styleSheet());
    EXPECT_EQ(window.note()->text(), QStringLiteral("横長：MARK  縦長：SPACE\n縦横の楕円が同調の目安（SQとは独立）"));

    window.show();
    EXPECT_TRUE(source.enabled);
    EXPECT_EQ(window.caption()->text(), QStringLiteral("受信音待ち"));

    source.frame = mark_frame(now - 0.1, FrameTones{2125.5, 2295, 45.45});
    window.refresh();
    EXPECT_EQ(window.caption()->text(), QStringLiteral("MARK 2125.5 Hz / SPACE 2295 Hz"));
    ASSERT_EQ(window.canvas()->traces().size(), 1u);
    // The frame is 0.1 s old: 1 - 0.1 / 0.7 = 0.857. The cloud starts from 0.75 and has 0.643
    // left.
    EXPECT_NEAR(window.canvas()->opacities()[0], 1 - 0.1 / 0.7, 1e-9);
    // A quarter of the 2048 points that scope_points() gives for a stretch of this length.
    EXPECT_EQ(window.canvas()->cloud().size(), 512u);
    EXPECT_NEAR(window.canvas()->cloud_opacity(), 0.75 * (1 - 0.1 / 0.7), 1e-9);

    // A frame 0.6 s old: waiting caption, no traces, the cloud still fading.
    now += 0.5;
    window.refresh();
    EXPECT_EQ(window.caption()->text(), QStringLiteral("受信音待ち"));
    // The traces go although 0.6 s is still within the 0.7 s fade; the cloud alone fades on, here
    // to about 0.107.
    EXPECT_TRUE(window.canvas()->traces().empty());
    EXPECT_NEAR(window.canvas()->cloud_opacity(), 0.75 * (1 - 0.6 / 0.7), 1e-9);

    // The input stopped: the next fade step clears everything.
    source.frame.reset();
    // No refresh() is needed for this: fade() itself notices that the source has no frame.
    window.fade();
    EXPECT_TRUE(window.canvas()->cloud().empty());
    EXPECT_EQ(window.canvas()->cloud_opacity(), 0.0);

    // Hiding stores the geometry, switches the frames off and empties the canvas.
    source.frame = mark_frame(now);
    window.refresh();
    ASSERT_FALSE(window.canvas()->traces().empty());
    window.hide();
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(source.enabled);
    EXPECT_TRUE(window.canvas()->traces().empty());
    EXPECT_TRUE(window.canvas()->cloud().empty());
    EXPECT_TRUE(window.afterglow().latest.empty());

    // Shown again it starts empty; closing it reports finished.
    window.show();
    EXPECT_TRUE(window.canvas()->traces().empty());
    QSignalSpy finished(&window, &CrossScopeWindow::finished);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(window.isVisible());
    // Escape takes the same way out as hide(), so the geometry is stored once more.
    EXPECT_EQ(saved, 2);
}

TEST(CrossScopeWindow, CanvasPaintsAxesAndTraces)
{
    ScopeCanvas canvas;
    canvas.resize(240, 240);
    // A level line through the centre, from -0.5 to 0.5, with no opacities given.
    canvas.set_traces({{{-0.5, 0.0}, {0.5, 0.0}}}, {});
    const QImage image = canvas.grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 230), QColor(QStringLiteral("#151515")));
    // The horizontal trace lies on the axis line through the centre.
    const QColor on_trace = image.pixelColor(170, 120);
    // The axis line beneath has a green value of only 69 (#454545), so more than 150 can come only
    // from the trace.
    EXPECT_GT(on_trace.green(), 150) << on_trace.name().toStdString();
    // The vertical axis: #454545 well above the centre.
    EXPECT_EQ(image.pixelColor(120, 40), QColor(QStringLiteral("#454545")));
}

// The point goes as well when no decimals are left; other decimals are kept.
TEST(ShortNumber, DropsTrailingZeros)
{
    EXPECT_EQ(short_number(2125.0), QStringLiteral("2125"));
    EXPECT_EQ(short_number(2125.5), QStringLiteral("2125.5"));
    EXPECT_EQ(short_number(2295.25), QStringLiteral("2295.25"));
}

TEST(CrossScopeWindow, DrawsTheEngineFramesOnlyWhileShown)
{
    AudioEngine engine(48000);
    engine.configure_decoder(45.45, 2125, 2295, false);
    CrossScopeWindow window(engine);
    const auto tone = test::steady_tone(RATE, 9600, 2125);
    // Feeds the tone in ten blocks of 960 samples, 20 ms each, as an input stream would deliver
    // them.
    const auto feed = [&] {
        for (std::size_t at = 0; at + 960 <= tone.size(); at += 960)
            engine.input_block(tone.data() + at, 960);
    };
    feed();
    EXPECT_FALSE(engine.scope_frame()); // nothing is spent on frames while hidden

    window.show();
    EXPECT_TRUE(engine.scope_enabled.load());
    QTest::qWait(120); // the engine takes at most one spectrum per 0.1 s
    feed();
    // Asserted before refresh(), so that a missing frame is reported here and not as a wrong
    // caption.
    ASSERT_TRUE(engine.scope_frame());
    window.refresh();
    EXPECT_EQ(window.caption()->text(), QStringLiteral("MARK 2125 Hz / SPACE 2295 Hz"));
    ASSERT_EQ(window.canvas()->traces().size(), 1u);
    EXPECT_FALSE(window.canvas()->cloud().empty());

    window.hide();
    // Hiding has to reach the engine's own flag, or it would go on preparing frames that nobody
    // draws.
    EXPECT_FALSE(engine.scope_enabled.load());
    EXPECT_TRUE(window.canvas()->traces().empty());
}
