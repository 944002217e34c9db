#include "core/monotonic.h"
#include "modem/decoder.h"
#include "signal_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

namespace ravelk {
namespace {

using test::Signal;

// What a decoder emitted: characters, and '|' for a break, with the stream
// time of each event.
struct Recorder {
    std::string events;
    std::vector<double> times;
    RTTYDecoder *decoder = nullptr;

    void attach(RTTYDecoder &d)
    {
        decoder = &d;
        d.on_char = [this](char c) {
            events += c;
            times.push_back(decoder->stream_time());
        };
        d.on_break = [this] {
            events += '|';
            times.push_back(decoder->stream_time());
        };
    }
    std::string text() const
    {
        std::string t;
        for (char c : events)
            if (c != '|')
                t += c;
        return t;
    }
    int breaks() const { return static_cast<int>(std::count(events.begin(), events.end(), '|')); }
};

Recorder run(const std::vector<float> &audio, int sq = 4, std::size_t block = 960, bool invert = false,
             double mark = 2125, double space = 2295, double rate = 48000)
{
    RTTYDecoder d(rate, 45.45, mark, space, invert);
    d.sq_level = sq;
    Recorder r;
    r.attach(d);
    for (std::size_t i = 0; i < audio.size(); i += block)
        d.feed(audio.data() + i, std::min(block, audio.size() - i));
    return r;
}

TEST(RTTYDecoder, WindowAndHopFollowTheRate)
{
    struct Case {
        double rate;
        int window, hop;
    };
    for (const Case &c : {Case{48000, 480, 120}, Case{44100, 441, 110}, Case{6000, 64, 15}, Case{6300, 64, 15}}) {
        RTTYDecoder d(c.rate);
        EXPECT_EQ(d.window_n(), c.window) << c.rate;
        EXPECT_EQ(d.hop_n(), c.hop) << c.rate;
    }
    RTTYDecoder d;
    EXPECT_NEAR(d.bit_time(), 0.022, 0.0001);
    EXPECT_NEAR(d.continuity_timeout(), 0.22, 0.001);
    d.configure(0.5, 2125, 2295, false);
    EXPECT_DOUBLE_EQ(d.bit_time(), 1.0); // the rate is taken as at least 1
}

TEST(RTTYDecoder, EmptyOrMissingBlockChangesNothing)
{
    RTTYDecoder d;
    d.feed(nullptr, 100);
    std::vector<float> none;
    d.feed(none);
    EXPECT_EQ(d.stream_time(), 0.0);
    std::vector<float> some(479, 0.1f);
    d.feed(some);
    EXPECT_EQ(d.stream_time(), 0.0);
    d.feed(some.data(), 1);
    EXPECT_DOUBLE_EQ(d.stream_time(), 120.0 / 48000);
}

TEST(RTTYDecoder, CleanSignalDecodesAtEverySquelchLevel)
{
    Signal s;
    s.mark(3).frame(31).text("RYRY CQ TEST DE JA1ZZZ 599 001 K\r\n").mark(2).silence(0.5);
    for (int sq = 0; sq <= 10; ++sq) {
        const Recorder r = run(s.samples, sq);
        EXPECT_EQ(r.text(), "RYRY CQ TEST DE JA1ZZZ 599 001 K\r\n") << "sq " << sq;
        EXPECT_EQ(r.breaks(), 1) << "sq " << sq;
    }
}

TEST(RTTYDecoder, SameEventsAndBreakPositionsForAnyBlockSize)
{
    Signal s;
    s.amplitude = 0.3;
    s.mark(3).frame(31).text("CQ CQ DE JA1ZZZ").mark(2).silence(0.4);
    s.mark(1).text("73 TU").mark(1).noise(0.3, 0.05).mark(1).text("QRZ?").silence(0.3);
    // Mild noise over everything, so qualities are not all exactly 1.
    std::mt19937 gen(7);
    std::normal_distribution<float> dist(0.0f, 0.02f);
    for (float &v : s.samples)
        v += dist(gen);
    const Recorder ref = run(s.samples, 4, 960);
    EXPECT_NE(ref.text().find("CQ CQ DE JA1ZZZ"), std::string::npos);
    EXPECT_GE(ref.breaks(), 2);
    for (std::size_t block : {std::size_t{1}, std::size_t{4096}, std::size_t{7}}) {
        const Recorder r = run(s.samples, 4, block);
        EXPECT_EQ(r.events, ref.events) << "block " << block;
        EXPECT_EQ(r.times, ref.times) << "block " << block;
    }
}

// One large block and sample-by-sample feeding analyse the same windows with
// bit-identical arithmetic: the tone purity at every character is the very
// same double, also when a callback retunes the decoder in mid-block, and a
// reset from a callback drops the rest of the block.
TEST(RTTYDecoder, LargeBlocksAreBitIdenticalToSampleBySample)
{
    Signal s;
    s.amplitude = 0.3;
    s.mark(3).frame(31).text("RYRYRY CQ TEST DE JA1ZZZ 599 001").mark(2).silence(0.2);
    s.mark(1).text("QRZ? 73").mark(2);
    std::mt19937 gen(11);
    std::normal_distribution<float> dist(0.0f, 0.05f);
    for (float &v : s.samples)
        v += dist(gen);

    struct Outcome {
        std::string events;
        std::vector<double> qualities;
    };
    enum class Action { None, Retune, Reset };
    const auto decode = [&](std::size_t block, Action action) {
        RTTYDecoder d;
        Outcome out;
        d.on_char = [&](char c) {
            out.events += c;
            out.qualities.push_back(d.quality());
            if (out.events.size() == 12 && action == Action::Retune)
                d.configure(45.45, 2125.5, 2295.5, false);
            if (out.events.size() == 5 && action == Action::Reset)
                d.reset();
        };
        d.on_break = [&] { out.events += '|'; };
        for (std::size_t i = 0; i < s.samples.size(); i += block)
            d.feed(s.samples.data() + i, std::min(block, s.samples.size() - i));
        return out;
    };
    for (Action action : {Action::None, Action::Retune}) {
        const Outcome one = decode(1, action);
        EXPECT_NE(one.events.find("CQ TEST DE JA1ZZZ"), std::string::npos);
        for (std::size_t block : {s.samples.size(), std::size_t{960}, std::size_t{479}, std::size_t{2000}}) {
            const Outcome big = decode(block, action);
            EXPECT_EQ(big.events, one.events) << block;
            EXPECT_EQ(big.qualities, one.qualities) << block;  // exact doubles
        }
    }
    EXPECT_EQ(decode(s.samples.size(), Action::Reset).events, "RYRYR");
}

TEST(RTTYDecoder, BreakOnceAfterTheContinuityTimeout)
{
    Signal s;
    s.mark(3).frame(31).text("TEST").mark(2);
    const std::size_t end_of_text = s.samples.size();
    s.silence(2.0);
    RTTYDecoder d;
    Recorder r;
    r.attach(d);
    d.feed(s.samples);
    ASSERT_EQ(r.events, "TEST|");
    // The break comes at the first window centre more than 10 bit times after
    // the last stop sampling instant (stop of the last frame ends with the
    // message's tail start, 1.0 bit after its sampling instant).
    const double last_stop_instant = end_of_text / 48000.0 - 2 / 45.45 - 1.0 / 45.45;
    const double break_window_centre = r.times.back() - 120.0 / 48000 + 240.0 / 48000;
    EXPECT_GT(break_window_centre - last_stop_instant, d.continuity_timeout() - 0.003);
    EXPECT_LT(break_window_centre - last_stop_instant, d.continuity_timeout() + 0.008);
}

TEST(RTTYDecoder, SilenceAndSteadyMarkNeverProduceCharacters)
{
    Signal silence;
    silence.silence(3);
    EXPECT_EQ(run(silence.samples).events, "");

    Signal mark;
    mark.mark(200);
    RTTYDecoder d;
    Recorder r;
    r.attach(d);
    const double before = monotonic_now();
    d.feed(mark.samples);
    EXPECT_EQ(r.events, "");
    EXPECT_GE(d.last_signal_time, before);
    EXPECT_EQ(d.last_frame_wall_time, 0.0);
}

TEST(RTTYDecoder, InvertNeedsSwappedTones)
{
    Signal s;
    s.mark(3).frame(31).text("HELLO WORLD").mark(2).silence(0.3);
    EXPECT_EQ(run(s.samples, 4, 960, false).text(), "HELLO WORLD");
    EXPECT_NE(run(s.samples, 4, 960, true).text(), "HELLO WORLD");
    EXPECT_EQ(run(s.samples, 4, 960, true, 2295, 2125).text(), "HELLO WORLD");
}

struct EdgeCase {
    const char *name;
    std::function<void(Signal &)> build;
    int sq;
    std::string events;
};

class DecoderEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DecoderEdges, Events)
{
    Signal s;
    GetParam().build(s);
    EXPECT_EQ(run(s.samples, GetParam().sq).events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderEdges,
    ::testing::Values(
        // Shift and NUL frames yield nothing but keep the run open: a gap of
        // 6 frames of them is much longer than the continuity time-out.
        EdgeCase{"shift_and_nul_frames_keep_the_run",
                 [](Signal &s) { s.mark(3).codes({3, 31, 27, 0, 31, 0, 31, 27, 31, 3}).mark(2).silence(0.5); },
                 4, "AA|"},
        // A space glitch of 0.3 bit while idle: the start bit does not hold;
        // the open run ends with one break.
        EdgeCase{"glitch_ends_the_run",
                 [](Signal &s) { s.mark(3).codes({3, 3}).mark(3).space(0.3).mark(3).codes({3}).mark(2).silence(0.5); },
                 4, "AA|A|"},
        // A glitch with no run open gives no break.
        EdgeCase{"glitch_without_run",
                 [](Signal &s) { s.mark(3).space(0.3).mark(3).silence(0.5); }, 4, ""},
        // One stop bit only: each start edge comes 7.0 bits after the
        // previous one, before 7.1, and is not seen. T O M V have no
        // mark-to-space edge inside, so the lost frames leave no trace.
        EdgeCase{"one_stop_bit_loses_frames",
                 [](Signal &s) {
                     s.mark(3);
                     for (int code : {16, 24, 28, 30}) {
                         s.space(1);
                         for (int b = 0; b < 5; ++b)
                             ((code >> b) & 1) ? s.mark(1) : s.space(1);
                         s.mark(1);
                     }
                     s.mark(3).silence(0.5);
                 },
                 4, "T|M|"},
        EdgeCase{"one_and_a_half_stop_bits_keep_all",
                 [](Signal &s) { s.mark(3).codes({16, 24, 28, 30}).mark(3).silence(0.5); }, 4, "TOMV|"},
        // A stop bit that is space fails the frame and ends the run.
        EdgeCase{"bad_stop_bit",
                 [](Signal &s) {
                     s.mark(3).codes({3});
                     s.space(1).space(1).space(1).space(1).space(1).space(1).space(1.5).mark(3);
                     s.codes({3}).mark(2).silence(0.5);
                 },
                 4, "A|A|"},
        // Heavy noise on the tones: squelch 10 rejects, squelch 0 accepts.
        EdgeCase{"noisy_squelch_10",
                 [](Signal &s) {
                     s.amplitude = 0.1;
                     s.mark(3).text("EEEEEEEE").mark(2);
                     std::mt19937 gen(3);
                     std::normal_distribution<float> dist(0.0f, 0.07f);
                     for (float &v : s.samples)
                         v += dist(gen);
                     s.silence(0.5);
                 },
                 10, ""},
        EdgeCase{"clamped_squelch_high",
                 [](Signal &s) { s.mark(3).text("EE").mark(2).silence(0.5); }, 15, "EE|"},
        EdgeCase{"clamped_squelch_low",
                 [](Signal &s) { s.mark(3).text("EE").mark(2).silence(0.5); }, -3, "EE|"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RTTYDecoder, SquelchLevelSeparatesNoise)
{
    // The same noisy signal: level 0 decodes (most of) it, level 10 nothing,
    // and -3 behaves as 0, 15 as 10.
    Signal s;
    s.amplitude = 0.1;
    s.mark(3).text("EEEEEEEE").mark(2);
    std::mt19937 gen(3);
    std::normal_distribution<float> dist(0.0f, 0.07f);
    for (float &v : s.samples)
        v += dist(gen);
    s.silence(0.5);
    const Recorder r0 = run(s.samples, 0);
    EXPECT_GE(std::count(r0.events.begin(), r0.events.end(), 'E'), 6);
    EXPECT_EQ(run(s.samples, -3).events, r0.events);
    EXPECT_EQ(run(s.samples, 10).text(), "");
    EXPECT_EQ(run(s.samples, 15).events, run(s.samples, 10).events);
}

// Gaussian noise of unit power per sample before a band-pass of `width` Hz
// around 2125 Hz at `rate` (a Hamming-windowed sinc 8 ms long, unit gain in
// the pass band); `band` receives its noise bandwidth, rate / 2 · Σh².
std::vector<float> narrowed_noise(double rate, double width, double seconds, unsigned seed, double &band)
{
    const int half = static_cast<int>(std::lround(rate * 0.004));
    const int n = 2 * half + 1;
    std::vector<double> taps(static_cast<std::size_t>(n));
    double gain = 0.0;
    for (int k = 0; k < n; ++k) {
        const double x = width / rate * (k - half); // a low-pass to width / 2, moved up below
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        taps[k] = (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * k / (n - 1))) * sinc;
        gain += taps[k];
    }
    double squares = 0.0;
    for (int k = 0; k < n; ++k) {
        taps[k] *= 2.0 / gain * std::cos(2.0 * std::numbers::pi * 2125.0 * (k - half) / rate);
        squares += taps[k] * taps[k];
    }
    band = rate / 2.0 * squares;
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> white(static_cast<std::size_t>(seconds * rate) + taps.size());
    for (float &v : white)
        v = dist(gen);
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double acc = 0.0;
        for (std::size_t k = 0; k < taps.size(); ++k)
            acc += taps[k] * white[i + k];
        out[i] = static_cast<float>(acc);
    }
    return out;
}

// The quality of every window, read hop by hop.
std::vector<double> window_qualities(RTTYDecoder &d, const std::vector<float> &audio)
{
    std::vector<double> q;
    const std::size_t hop = static_cast<std::size_t>(d.hop_n());
    for (std::size_t at = 0; at + hop <= audio.size(); at += hop) {
        d.feed(audio.data() + at, hop);
        q.push_back(d.quality());
    }
    return q;
}

double mean_of(const std::vector<double> &values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// The main receive decoder is never told a noise band: told none, or one it
// cannot narrow, a decoder reads every window and decodes every frame
// exactly as one never told.
TEST(RTTYDecoder, NoiseBandUnsetOrTooWideLeavesTheQualityAsMeasured)
{
    Signal s(6000, 45.45, 2210, 2040);
    s.amplitude = 0.2;
    s.mark(3).frame(31).text("CQ DE JA1RTY 599 001").mark(2);
    std::mt19937 gen(5);
    std::normal_distribution<float> dist(0.0f, 0.15f);
    for (float &v : s.samples)
        v += dist(gen);
    s.noise(2.0, 0.15, 6);

    struct Case {
        const char *name;
        std::vector<double> bands; // set in this order
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"zero", {0.0}},           {"negative", {-500.0}},          {"not a number", {nan}},
        {"infinite", {inf}},       {"half the rate", {3000.0}},     {"wider than that", {5000.0}},
        {"set, then unset", {900.0, 0.0}},
    };
    const auto decode = [&](const std::vector<double> &bands) {
        RTTYDecoder d(6000, 45.45, 2210, 2040, false);
        for (double hz : bands)
            d.set_noise_band(hz);
        Recorder r;
        r.attach(d);
        return std::make_tuple(window_qualities(d, s.samples), r.events, d.noise_band());
    };
    const auto [qualities, events, none] = decode({});
    ASSERT_NE(events.find("599"), std::string::npos);
    for (const Case &c : cases) {
        const auto [q, e, band] = decode(c.bands);
        EXPECT_EQ(q, qualities) << c.name; // exact doubles
        EXPECT_EQ(e, events) << c.name;
        EXPECT_EQ(band, 0.0) << c.name;
    }
}

// Behind a filter that narrows the noise, the tones' share of noise alone
// rises about as many times as the band narrows, and a squelch level would
// pass it; told the filter's noise band, the decoder reads such noise about
// as it reads noise over the whole band, so the level keeps its meaning. At
// the skimmer channel's 6 kHz.
TEST(RTTYDecoder, NarrowedNoiseReadsAsWholeBandNoiseWhenItsBandIsKnown)
{
    const double rate = 6000;
    std::mt19937 gen(3);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> white(static_cast<std::size_t>(30 * rate));
    for (float &v : white)
        v = dist(gen);
    RTTYDecoder whole(rate, 45.45, 2210, 2040, false);
    const double reference = mean_of(window_qualities(whole, white));
    ASSERT_GT(reference, 0.05);
    ASSERT_LT(reference, 0.09) << "whole-band noise reads below squelch level 4";

    for (double width : {1000.0, 1500.0}) {
        double band = 0.0;
        const std::vector<float> noise = narrowed_noise(rate, width, 30.0, 4, band);
        ASSERT_NEAR(band, width * 0.9, width * 0.1) << width;
        RTTYDecoder raw(rate, 45.45, 2210, 2040, false);
        EXPECT_GT(mean_of(window_qualities(raw, noise)), 1.8 * reference) << width;
        RTTYDecoder told(rate, 45.45, 2210, 2040, false);
        told.set_noise_band(band);
        EXPECT_DOUBLE_EQ(told.noise_band(), band);
        EXPECT_NEAR(mean_of(window_qualities(told, noise)), reference, 0.15 * reference) << width;
    }

    // A station in such noise still decodes at level 4.
    double band = 0.0;
    const std::vector<float> noise = narrowed_noise(rate, 1000.0, 6.0, 8, band);
    Signal s(rate, 45.45, 2210, 2040);
    s.amplitude = 0.5;
    s.mark(3).frame(31).text("CQ DE JA1RTY JA1RTY 599 001").mark(2);
    s.samples.resize(noise.size(), 0.0f);
    for (std::size_t i = 0; i < noise.size(); ++i)
        s.samples[i] += 0.2f * noise[i];
    RTTYDecoder d(rate, 45.45, 2210, 2040, false);
    d.set_noise_band(band);
    Recorder r;
    r.attach(d);
    d.feed(s.samples);
    EXPECT_NE(r.text().find("CQ DE JA1RTY JA1RTY 599 001"), std::string::npos) << r.events;
}

TEST(RTTYDecoder, ResetDropsTheRunSilently)
{
    Signal s;
    s.mark(3).text("AAA").mark(2);
    RTTYDecoder d;
    Recorder r;
    r.attach(d);
    d.feed(s.samples);
    EXPECT_EQ(r.events, "AAA");
    EXPECT_TRUE(d.run_open());
    const double t = d.stream_time();
    d.reset();
    EXPECT_FALSE(d.run_open());
    EXPECT_EQ(d.stream_time(), t); // the stream clock is never reset
    EXPECT_EQ(d.last_signal_time, 0.0);
    Signal quiet;
    quiet.silence(1.0);
    d.feed(quiet.samples);
    EXPECT_EQ(r.events, "AAA"); // no break after a reset
    Signal again;
    again.mark(3).text("B").mark(2).silence(0.5);
    d.feed(again.samples);
    EXPECT_EQ(r.events, "AAAB|");
}

TEST(RTTYDecoder, ResetPutsTheShiftBackToLetters)
{
    Signal s;
    s.mark(3).codes({27, 1}).mark(2);
    RTTYDecoder d;
    Recorder r;
    r.attach(d);
    d.feed(s.samples);
    d.reset();
    Signal t;
    t.mark(3).codes({1}).mark(2);
    d.feed(t.samples);
    EXPECT_EQ(r.events, "3E");
}

TEST(RTTYDecoder, ConfigureRebuildsOnlyForNewTones)
{
    RTTYDecoder d;
    EXPECT_EQ(d.basis_builds(), 1);
    d.configure(50, 2125, 2295, true);
    EXPECT_EQ(d.basis_builds(), 1);
    EXPECT_DOUBLE_EQ(d.bit_time(), 0.02);
    d.configure(50, 1275, 1445, false);
    EXPECT_EQ(d.basis_builds(), 2);

    // Neither resets a frame in progress: a retune in mid-frame to the same
    // tones still yields the character.
    Signal s;
    s.mark(3).frame(3).mark(2);
    RTTYDecoder e;
    Recorder r;
    r.attach(e);
    const std::size_t half = 1056 * 5;
    e.feed(s.samples.data(), half);
    e.configure(45.45, 2125, 2295, false);
    e.feed(s.samples.data() + half, s.samples.size() - half);
    EXPECT_EQ(r.events, "A");
}

TEST(RTTYDecoder, TieCountsAsMark)
{
    // Exact zeros: em == es == 0 is a tie, so mark: no start edge ever.
    std::vector<float> zeros(48000, 0.0f);
    EXPECT_EQ(run(zeros).events, "");
    RTTYDecoder d;
    Recorder r;
    r.attach(d);
    d.feed(zeros);
    EXPECT_EQ(d.quality(), 0.0);
}

TEST(RTTYDecoder, SixKilohertzChannel)
{
    Signal s(6000);
    s.mark(3).frame(31).text("CQ 599").mark(2).silence(0.4);
    RTTYDecoder d(6000);
    Recorder r;
    r.attach(d);
    d.feed(s.samples);
    EXPECT_EQ(r.events, "CQ 599|");
}

} // namespace
} // namespace ravelk
