// The sub decoders' logic with a window stand-in: start positions and
// labels, valid positions, line collection, the duplicate check and the
// sweep that moves a duplicate side away, the shift change, the load steps
// and a clicked line.
#include "station/tools/sub_decoder.h"

#include "core/config.h"
#include "core/station_settings.h"
#include "station/startup_support.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <cmath>
#include <QTimer>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Stands in for the main window so that SubDecoder runs without audio or widgets. Its plain fields
// are the test's controls: a test changes the tones, the spectrum or tx, and SubDecoder sees the
// new values at its next call. In the other direction, attached and taken record what SubDecoder
// handed over. Characters do not come from a decoder; the tests feed them in through sub_char()
// and main_char().
struct SubHostFake : SubDecodeHost {
    SubHostFake() : config(std::make_unique<ConfigStore>()) {}
    test::TemporaryRoot root;
    std::unique_ptr<ConfigStore> config;
    // The main pair behind most numbers below: its centre is 2210 Hz and its shift 170 Hz.
    double mark = 2125.0, space = 2295.0, width = 1000.0;
    // Empty until a test sets it; a sweep then has no signals to choose from and the sides stay
    // put.
    std::optional<std::pair<QVector<float>, QVector<float>>> spectrum;
    bool tx = false;
    std::shared_ptr<SubDecodeWorker> attached;
    QString taken;

    ToneSettings tones() const override { return ToneSettings::of(config->data); }
    bool cqww() const override { return MacroSettings::of(config->data).cqww(); }
    double sample_rate() const override { return 48000.0; }
    SubDecodeWorker::CharCallback char_sink() override { return [](int, char) {}; }
    void attach(const std::shared_ptr<SubDecodeWorker> &worker) override { attached = worker; }
    void detach(const std::shared_ptr<SubDecodeWorker> &worker) override
    {
        // Only the worker now attached is let go, so a late detach of an older one cannot remove
        // its successor.
        if (attached == worker)
            attached.reset();
    }
    double main_mark() const override { return mark; }
    double main_space() const override { return space; }
    double view_width() const override { return width; }
    std::optional<std::pair<QVector<float>, QVector<float>>> last_spectrum() const override { return spectrum; }
    int squelch() const override { return 4; }
    bool tx_active() const override { return tx; }
    QString own_call() const override { return QStringLiteral("JA1ZZZ"); }
    void take_call(const QString &callsign) override { taken = callsign; }
};

// A flat spectrum (5 Hz bins) with the bin of each tone of the given pairs
// raised.
std::pair<QVector<float>, QVector<float>> spectrum_with(std::initializer_list<double> centres, double shift = 170.0)
{
    QVector<float> f, p;
    for (double hz = 1500.0; hz <= 2900.0; hz += 5.0) {
        f.push_back(float(hz));
        float level = -80.0f;
        // Half a bin on either side picks the one bin nearest to a tone: centre 1800 raises 1715
        // and 1885 Hz. The comparison is strict, so a tone exactly between two bins would raise
        // neither.
        for (double c : centres)
            if (std::abs(hz - (c - shift / 2)) < 2.5 || std::abs(hz - (c + shift / 2)) < 2.5)
                level = -30.0f;
        p.push_back(level);
    }
    return {f, p};
}

class SubDecoderTest : public ::testing::Test {
protected:
    // The clock and the visibility are read through these functions at each use, so a test moves
    // time by adding to now and never has to sleep. sub is declared last because it takes host in
    // its constructor and its functions read now and shown.
    SubDecoderTest() : sub(host, nullptr, [this] { return now; }) { sub.set_visible_source([this] { return shown; }); }
    void type(int side, const QString &text)
    {
        for (QChar c : text)
            sub.sub_char(side, QString(c));
    }
    SubHostFake host;
    double now = 100.0;
    bool shown = true;
    SubDecoder sub;
};

TEST_F(SubDecoderTest, SidesStartBesideTheMainSignalWithSignedOffsets)
{
    // 120 Hz to each side of the main centre: 2210 - 120 = 2090 and 2210 + 120 = 2330.
    EXPECT_DOUBLE_EQ(sub.centers()[0], 2090.0);
    EXPECT_DOUBLE_EQ(sub.centers()[1], 2330.0);
    EXPECT_TRUE(sub.label(0).contains(QStringLiteral("-120 Hz"))) << sub.label(0).toStdString();
    EXPECT_TRUE(sub.label(1).contains(QStringLiteral("+120 Hz"))) << sub.label(1).toStdString();
    const RTTYDecoder a = sub.worker()->decoder_settings(0);
    // Half the shift below and above the centre: 2090 - 85 = 2005 and 2090 + 85 = 2175.
    EXPECT_DOUBLE_EQ(a.mark_hz, 2005.0);
    EXPECT_DOUBLE_EQ(a.space_hz, 2175.0);
    // A wider shift reconfigures both sides at their centres.
    host.space = 2325.0;
    // The main centre is now 2225 Hz, but B stays at 2330 and does not follow it; only its tones
    // spread, to 2230 and 2430 Hz.
    sub.refresh();
    const RTTYDecoder b = sub.worker()->decoder_settings(1);
    EXPECT_DOUBLE_EQ(b.space_hz - b.mark_hz, 200.0);
    EXPECT_DOUBLE_EQ((b.space_hz + b.mark_hz) / 2, 2330.0);
}

TEST(SubPositions, TonesKeepClearOfTheMainSignalTheOtherSideAndTheBandEdges)
{
    const double main = 2210.0, shift = 170.0;
    // The tones 2005 and 2175 Hz are 50 Hz or more from the main tones 2125 and 2295, and 70 Hz or
    // more from the other side's 2245 and 2415.
    EXPECT_TRUE(valid_position(2090.0, 0, main, shift, 2330.0));
    EXPECT_FALSE(valid_position(2200.0, 0, main, shift, std::nullopt)) << "within 15 Hz of a main tone";
    // The tones 2235 and 2405 Hz lie 10 Hz from the other side's but 60 Hz or more from the main
    // ones, so the other side alone rules this out.
    EXPECT_FALSE(valid_position(2320.0, 0, main, shift, 2330.0)) << "on the other side's tones";
    // The edges apply to the tones, not the centre: 185 - 85 = 100 Hz is the lowest allowed, and
    // 3815 + 85 = 3900 Hz the highest. Both limits themselves are valid.
    EXPECT_TRUE(valid_position(185.0, 0, main, shift, std::nullopt));
    EXPECT_FALSE(valid_position(184.9, 0, main, shift, std::nullopt));
    EXPECT_TRUE(valid_position(3815.0, 1, main, shift, std::nullopt));
    EXPECT_FALSE(valid_position(3815.1, 1, main, shift, std::nullopt));
}

TEST_F(SubDecoderTest, LinesEndAtLineBreaksAtOneHundredCharactersAndWhenIdle)
{
    QSignalSpy lines(&sub, &SubDecoder::line_added);
    type(0, QStringLiteral("A  B\r"));
    EXPECT_EQ(lines.count(), 0) << "two letters are dropped";
    type(0, QStringLiteral("CQ  TEST\n"));
    ASSERT_EQ(lines.count(), 1);
    // Runs of spaces become one.
    EXPECT_EQ(lines[0][1].toString(), QStringLiteral("CQ TEST"));
    EXPECT_FALSE(lines[0][2].toBool()) << "the first line is white";
    // No line break is sent: the hundredth character itself ends the line.
    type(1, QString(100, QLatin1Char('R')));
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(lines[1][0].toInt(), 1);
    // This text has no line break either, so only the idle flush can end it: not yet after 0.5 s,
    // but after 1 s of silence.
    type(1, QStringLiteral("DE JA2AAA"));
    now += 0.5;
    sub.flush_idle();
    EXPECT_EQ(lines.count(), 2);
    now += 0.5;
    sub.flush_idle();
    ASSERT_EQ(lines.count(), 3);
    EXPECT_TRUE(lines[2][2].toBool()) << "the second line of a side is tinted";
    // Lines received while the window is hidden are not reported at all.
    shown = false;
    type(0, QStringLiteral("HIDDEN\n"));
    EXPECT_EQ(lines.count(), 3);
}

TEST_F(SubDecoderTest, ASideDecodingTheMainStationMovesAwayAtItsNextSweep)
{
    host.spectrum = spectrum_with({2210.0, 1800.0, 2080.0});
    for (QChar c : QStringLiteral("CQ TEST DE JA1ABC JA1ABC"))
        sub.main_char(QString(c));
    // The main decoder has just printed the same words, which makes side 0 a duplicate. Side 1 has
    // received nothing and is not affected.
    type(0, QStringLiteral("TEST DE JA1ABC"));
    EXPECT_TRUE(sub.duplicate(0));
    EXPECT_FALSE(sub.duplicate(1));
    // Still receiving, but a duplicate: it sweeps to a pair 50 Hz away or more.
    now += 0.2;
    sub.refresh();
    EXPECT_FALSE(sub.duplicate(0));
    // The pair at 2080 Hz is only 10 Hz from the side's place at 2090 and would bring the same
    // station back, so it is passed over for 1800.
    EXPECT_NEAR(sub.centers()[0], 1800.0, 3.0);
    // The recent text is cleared with the move, or the old words would mark the new position as a
    // duplicate too.
    EXPECT_TRUE(sub.sub_recent(0).isEmpty());
    // Characters more than 3 s apart are no duplicate.
    for (QChar c : QStringLiteral("CQ TEST DE JA1ABC"))
        sub.main_char(QString(c));
    now += 5;
    type(0, QStringLiteral("TEST DE JA1ABC"));
    EXPECT_FALSE(sub.duplicate(0));
}

TEST_F(SubDecoderTest, SweepsWaitForQuietSidesAndStepInwardThenBackOut)
{
    host.spectrum = spectrum_with({2210.0, 1800.0, 2000.0});
    sub.refresh();
    EXPECT_NEAR(sub.centers()[0], 1800.0, 3.0) << "the farthest first";
    // The clock has not moved since the last sweep, so this refresh must leave the side alone.
    sub.refresh();
    EXPECT_NEAR(sub.centers()[0], 1800.0, 3.0) << "2.5 s between sweeps";
    now += 2.6;
    sub.refresh();
    EXPECT_NEAR(sub.centers()[0], 2000.0, 3.0) << "then inward";
    now += 2.6;
    type(0, QStringLiteral("RY"));
    now += 0.5;
    // 3.1 s have passed since the last sweep, so the interval would allow a move; only the
    // characters of 0.5 s ago hold the side.
    sub.refresh();
    EXPECT_NEAR(sub.centers()[0], 2000.0, 3.0) << "a side that just decoded stays";
    // Now 1.6 s without a character, which counts as quiet again.
    now += 1.1;
    sub.refresh();
    EXPECT_NEAR(sub.centers()[0], 1800.0, 3.0) << "after the innermost, back to the farthest";
    // A drag turns the sweep off.
    QSignalSpy sweep(&sub, &SubDecoder::sweep_changed);
    sub.manual(0, 1700.0);
    EXPECT_FALSE(sub.auto_sweep(0));
    EXPECT_EQ(sweep.count(), 1);
    // Long past both waiting times, so only the switched-off sweep keeps the side at 1700 Hz.
    now += 10;
    sub.refresh();
    EXPECT_DOUBLE_EQ(sub.centers()[0], 1700.0);
    // No sweeping while transmitting.
    sub.set_auto_sweep(0, true);
    // The sweep is on again and the spectrum still offers 1800 and 2000 Hz; transmitting is the
    // one thing left that stops the move.
    host.tx = true;
    now += 10;
    sub.refresh();
    EXPECT_DOUBLE_EQ(sub.centers()[0], 1700.0);
}

TEST_F(SubDecoderTest, LoadSlowsTheRefreshAndRecoversAfterEightCalmOnes)
{
    // A backlog counts as load: fill the mailbox of a stopped worker.
    std::vector<float> block(256, 0.0f);
    for (int i = 0; i < 6; ++i)
        sub.worker()->offer(block);
    // One loaded refresh is enough to go up a level and lengthen the interval, while going down
    // takes a run of calm ones.
    sub.refresh();
    EXPECT_EQ(sub.load_level(), 1);
    EXPECT_EQ(sub.refresh_interval_ms(), 900);
    // The backlog must go first, since refreshes with a full mailbox would not count as calm.
    sub.worker()->clear();
    for (int i = 0; i < 8; ++i)
        sub.refresh();
    EXPECT_EQ(sub.load_level(), 0);
    EXPECT_EQ(sub.refresh_interval_ms(), 650);
}

TEST_F(SubDecoderTest, AClickedLineFillsCallWithTheCallsignFound)
{
    sub.line_clicked(QStringLiteral("  CQ CQ DE JA3XYZ JA3XYZ K "));
    EXPECT_EQ(host.taken, QStringLiteral("JA3XYZ"));
    // Emptied so that the call from the first line cannot be taken for a result of the second.
    host.taken.clear();
    sub.line_clicked(QStringLiteral("RYRYRYRY"));
    EXPECT_TRUE(host.taken.isEmpty());
}

}  // namespace
}  // namespace ravelk
