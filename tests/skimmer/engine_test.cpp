// The skimmer engine on synthetic IQ: decoding several stations at once,
// finding and losing pairs, the channel limit, resets and the JA filter.
#include "core/error.h"
#include "skimmer/ry_skimmer.h"
#include "iq_signals.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

namespace ravelk {
namespace {

using ry_skimmer::Channel;
using ry_skimmer::EngineOptions;
using ry_skimmer::SkimmerEngine;
using test::Complex;

// Tuning centre in Hz that the tests below feed unless they set their own. Offsets are relative to
// it, so a pair whose middle is at +1000 lies around 14,091,000 Hz, with its tones 85 Hz to either
// side.
constexpr double CENTRE = 14090000.0;

// One on_text report, held by value so that a test can still read it after the engine has moved
// on. The mark is an absolute frequency in Hz, not an offset from the centre.
struct Line {
    double mark;
    QString call, line, recent;
};

// Gathers decoded lines in the order the engine reports them. The callback made by options()
// captures this object's address, so a Collector must stay where it is and outlive the engine; the
// tests therefore declare it before the engine, which is then destroyed first.
struct Collector {
    std::vector<Line> lines;
    EngineOptions options(double span = 20000.0, bool mark_high = true)
    {
        EngineOptions o;
        o.on_text = [this](double mark, const QString &call, const QString &line, const QString &recent) {
            lines.push_back({mark, call, line, recent});
        };
        o.span = span;
        o.mark_high = mark_high;
        return o;
    }
};

// Cuts the signal into blocks as a receiver would deliver them. The last block may be shorter:
// 24,000 samples give five blocks of 4096 and one of 3520. The min() is needed because subspan()
// must not be asked for more than what remains. An empty signal feeds nothing, and successive
// calls on one engine continue the same stream.
void feed_all(SkimmerEngine &engine, const std::vector<Complex> &iq, std::int64_t rate, double centre = CENTRE,
              std::size_t block = 4096)
{
    for (std::size_t at = 0; at < iq.size(); at += block)
        engine.feed(std::span<const Complex>(iq).subspan(at, std::min(block, iq.size() - at)), rate, centre);
}

// Compares the middle of the pair, relative to the centre, and not the mark, which lies 85 Hz away
// from it. The limit itself still counts as near.
bool has_channel_near(const SkimmerEngine &engine, double offset, double within = 10.0)
{
    return std::any_of(engine.channels.begin(), engine.channels.end(),
                       [&](const auto &c) { return std::abs(c->offset - offset) <= within; });
}

// Quiet IQ of a given length with a little noise, so the floor is defined.
std::vector<Complex> quiet(double seconds, double rate, unsigned seed = 3)
{
    // The samples start at zero and the length is cut to a whole number: 1.5 s at 48 kHz gives
    // 72,000. The fixed default seed makes the noise the same on each run, so a failure can be
    // repeated.
    std::vector<Complex> iq(static_cast<std::size_t>(seconds * rate));
    test::add_noise(iq, 0.001, seed);
    return iq;
}

TEST(SkimmerEngineTest, DecodesSeveralStationsWithTheirFrequenciesAndCallsigns)
{
    struct Station {
        double offset;
        QString call;
    };
    // The middles are at least 3 kHz apart and lie within the 20 kHz span, so neither the
    // neighbour rule nor the edge of the search gets in the way.
    const std::vector<Station> stations = {
        {-7000.0, QStringLiteral("JA1AAA")}, {-2000.0, QStringLiteral("K1ABC")},
        {1000.0, QStringLiteral("DL2XYZ")},  {7500.0, QStringLiteral("JH3QRS")}};
    const double rate = 48000.0;
    std::vector<Complex> iq;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        // The leading line break closes anything decoded before the text, so that the first CQ
        // starts a line of its own.
        QString text = QStringLiteral("\n");
        for (int r = 0; r < 3; ++r)
            text += QStringLiteral("CQ TEST DE ") + stations[i].call + u' ' + stations[i].call + QStringLiteral(" K\n");
        test::mix_into(iq, test::rtty_iq(text, stations[i].offset, rate, 0.2, true, 0.1 * double(i)));
    }
    // Noise goes in once, after the mixing. Adding it per station would raise the floor with the
    // number of stations.
    test::add_noise(iq, 0.01);

    Collector got;
    SkimmerEngine engine(got.options());
    feed_all(engine, iq, std::int64_t(rate));

    for (const Station &station : stations) {
        // The tones are 170 Hz apart and the mark is the upper one here, hence half the shift
        // above the middle. For JA1AAA at -7000 this gives 14,083,085 Hz.
        const double mark = CENTRE + station.offset + 85.0;
        std::vector<Line> mine;
        for (const Line &l : got.lines)
            if (std::abs(l.mark - mark) < 10.0)
                mine.push_back(l);
        ASSERT_FALSE(mine.empty()) << station.call.toStdString();
        const QString expected = QStringLiteral("CQ TEST DE ") + station.call + u' ' + station.call + QStringLiteral(" K");
        const auto exact = std::count_if(mine.begin(), mine.end(), [&](const Line &l) { return l.line == expected; });
        // Two perfect copies out of the three sent are enough, which leaves room for one damaged
        // line, such as one cut short while the channel was still being set up.
        EXPECT_GE(exact, 2) << station.call.toStdString() << " first line: " << mine.front().line.toStdString();
        // The callsign is learnt from finished lines, so it is checked on the last report, when
        // the channel has had the most text to learn from.
        EXPECT_EQ(mine.back().call, station.call);
        EXPECT_TRUE(mine.back().recent.endsWith(mine.back().line));
    }
    // The check in the other direction: a channel opened on a sideband or an image would pass the
    // loop above unnoticed, but its lines match none of the four marks and fail here.
    for (const Line &l : got.lines)
        EXPECT_TRUE(std::any_of(stations.begin(), stations.end(),
                                [&](const Station &s) { return std::abs(l.mark - (CENTRE + s.offset + 85.0)) < 10.0; }))
            << "a line from nowhere at " << l.mark;
}

// A channel hears only its own side of the spectrum: a station 4250 Hz
// below it, which a channel that kept both sides would fold onto its own
// tones with mark and space swapped, neither garbles its text nor speaks
// on an empty channel.
TEST(SkimmerEngineTest, StationAtTheImageFrequencyStaysOutOfTheChannel)
{
    const double rate = 48000.0;
    const auto text = [](const QString &call) {
        QString t = QStringLiteral("\n");
        for (int r = 0; r < 3; ++r)
            t += QStringLiteral("CQ TEST DE ") + call + u' ' + call + QStringLiteral(" K\n");
        return t;
    };
    const auto expected = [](const QString &call) {
        return QStringLiteral("CQ TEST DE ") + call + u' ' + call + QStringLiteral(" K");
    };
    // A keyed signal may also pair one tone with a keying sideband, so its
    // channel can sit up to a channel spacing away from the true pair.
    const auto lines_at = [](const std::vector<Line> &lines, double mark, double within = 150.0) {
        std::vector<QString> out;
        for (const Line &l : lines)
            if (std::abs(l.mark - mark) < within)
                out.push_back(l.line);
        return out;
    };

    // Two stations 4250 Hz apart, the lower one a little stronger.
    {
        // The lower station is centred at -1250 Hz, so the expected marks are 14,093,085 and
        // 14,088,835 Hz. The two are far enough apart that the 150 Hz window of one cannot take in
        // lines of the other.
        const double upper = 3000.0, lower = upper - 4250.0;
        std::vector<Complex> iq = test::rtty_iq(text(QStringLiteral("JA1AAA")), upper, rate, 0.2, true, 0.0);
        test::mix_into(iq, test::rtty_iq(text(QStringLiteral("K9ZZ")), lower, rate, 0.3, true, 0.13));
        test::add_noise(iq, 0.01);
        Collector got;
        SkimmerEngine engine(got.options());
        feed_all(engine, iq, std::int64_t(rate));
        const auto mine = lines_at(got.lines, CENTRE + upper + 85.0);
        // The loop below would pass on an empty list, so a minimum of lines is asserted first.
        // After that a single garbled line is a failure, unlike in the test above, since garbling
        // is just what a leaking image would cause.
        ASSERT_GE(mine.size(), 2u);
        for (const QString &line : mine)
            EXPECT_EQ(line, expected(QStringLiteral("JA1AAA")));
        const auto theirs = lines_at(got.lines, CENTRE + lower + 85.0);
        ASSERT_GE(theirs.size(), 2u);
        for (const QString &line : theirs)
            EXPECT_EQ(line, expected(QStringLiteral("K9ZZ")));
    }
    // A channel set by hand on the image of a lone station stays silent.
    {
        // The image is centred at +2250 Hz, where nothing is sent; the channel placed there has
        // its mark at 14,092,335 Hz.
        const double station = -2000.0, image = station + 4250.0;
        std::vector<Complex> iq = test::rtty_iq(text(QStringLiteral("JH3QRS")), station, rate, 0.3, true, 0.2);
        test::add_noise(iq, 0.01);
        Collector got;
        SkimmerEngine engine(got.options());
        // A channel can be added by hand only after a first block, from which the engine learns
        // its rate and centre. This block lasts 4096 / 48000, about 0.09 s, too short for a scan
        // to have found the real station, so the count below is that of the added channel alone.
        engine.feed(std::span<const Complex>(iq).first(4096), std::int64_t(rate), CENTRE);
        engine.add_channel(CENTRE + image + 85.0);
        ASSERT_EQ(engine.channels.size(), 1u);
        // Continues at the sample after the first block. Starting again from the beginning would
        // repeat part of the keying and break up the characters.
        feed_all(engine, std::vector<Complex>(iq.begin() + 4096, iq.end()), std::int64_t(rate));
        // The 1 Hz window picks out the hand-set channel, which sits exactly where it was put. The
        // message may call front() because gtest evaluates it only on failure, and then the list
        // is not empty.
        EXPECT_TRUE(lines_at(got.lines, CENTRE + image + 85.0, 1.0).empty())
            << "first line: " << lines_at(got.lines, CENTRE + image + 85.0, 1.0).front().toStdString();
        // Proves that the signal was strong enough to decode; without this, silence on the image
        // could just mean that nothing was heard anywhere.
        EXPECT_FALSE(lines_at(got.lines, CENTRE + station + 85.0).empty());

    }
}

// The squelch behind the narrow channel filter. Noise alone on six channels
// set by hand gives no line in a minute; two stations keyed as the self-test
// keys them (its calls and text, 3 kHz either side of the centre) give their
// text word for word down to 0 dB signal-to-noise in 3 kHz, and the noise
// that follows when they stop adds nothing to it and prints nothing itself.
TEST(SkimmerEngineTest, SquelchHoldsNoiseBackAndLetsStationsThrough)
{
    struct Case {
        const char *name;
        bool stations;
        double snr_db; // each station's tone power over the noise in 3 kHz
        unsigned seed;
    };
    const std::vector<Case> cases = {
        {"noise alone, seed 1", false, 0.0, 1},  {"noise alone, seed 2", false, 0.0, 2},
        {"noise alone, seed 3", false, 0.0, 3},  {"noise alone, seed 4", false, 0.0, 4},
        {"stations at 10 dB", true, 10.0, 5},    {"stations at 3 dB", true, 3.0, 6},
        {"stations at 0 dB", true, 0.0, 7},      {"stations at 0 dB, other noise", true, 0.0, 8},
    };
    const double rate = 48000.0;
    const double noise = 0.01; // per component over 48 kHz: 2·noise²/16 in 3 kHz
    const QStringList calls = {QStringLiteral("JA1RTY"), QStringLiteral("JG3SKM")};
    const double offsets[] = {-3000.0, 3000.0};
    // The text holds no line break, so three copies make one line that is finished only when the
    // run ends after the station stops. It is 93 characters long with its last space, well under
    // the 200 a line can keep.
    const auto sent = [](const QString &call) {
        return QStringLiteral("CQ CQ DE ") + call + u' ' + call + QStringLiteral(" 599 001 ");
    };
    for (const Case &c : cases) {
        std::vector<Complex> iq;
        if (c.stations) {
            // A complex tone of amplitude A has power A², so A is the root of the wanted ratio
            // times the noise power in 3 kHz. That noise is 2 · 0.0001 / 16 = 0.0000125, which
            // gives an amplitude of about 0.0035 at 0 dB and 0.0112 at 10 dB.
            const double amplitude = std::sqrt(std::pow(10.0, c.snr_db / 10.0) * 2.0 * noise * noise / 16.0);
            for (int i = 0; i < 2; ++i)
                test::mix_into(iq, test::rtty_iq(sent(calls[i]).repeated(3), offsets[i], rate, amplitude));
            // Appends silence, 720,000 zero samples, before the noise is added, so the tail holds
            // noise at the same level as the rest. It gives the decoder time to end its run and
            // any false characters a chance to show up.
            iq.resize(iq.size() + static_cast<std::size_t>(15.0 * rate)); // the stations have stopped
        } else {
            iq.resize(static_cast<std::size_t>(60.0 * rate));
        }
        test::add_noise(iq, noise, c.seed);

        Collector got;
        SkimmerEngine engine(got.options());
        const std::size_t block = 4096;
        engine.feed(std::span<const Complex>(iq).first(block), std::int64_t(rate), CENTRE);
        // With no tones present the search has nothing to find, so the channels must be forced
        // open for the squelch to be tested at all. They are placed 3 kHz apart, clear of each
        // other's 150 Hz neighbourhood. In the station cases the engine has to find both pairs by
        // itself.
        if (!c.stations) {
            for (double middle : {-7500.0, -4500.0, -1500.0, 1500.0, 4500.0, 7500.0})
                engine.add_channel(CENTRE + middle + 85.0);
            // Makes sure none of the six was refused; a refused one would print nothing and let
            // the test pass for the wrong reason.
            ASSERT_EQ(engine.channels.size(), 6u) << c.name;
        }
        feed_all(engine, std::vector<Complex>(iq.begin() + block, iq.end()), std::int64_t(rate));

        // Lines are sorted by station index, with -1 for those near neither. In the noise cases
        // the inner loop does not run, so whatever is printed lands under -1.
        std::map<int, std::vector<QString>> by_station;
        for (const Line &l : got.lines) {
            int station = -1;
            for (int i = 0; c.stations && i < 2; ++i)
                if (std::abs(l.mark - (CENTRE + offsets[i] + 85.0)) < 10.0)
                    station = i;
            by_station[station].push_back(l.line);
        }
        for (const QString &line : by_station[-1])
            ADD_FAILURE() << c.name << ": a line from noise: " << line.toStdString();
        for (int i = 0; c.stations && i < 2; ++i) {
            std::vector<std::string> lines;
            for (const QString &line : by_station[i])
                lines.push_back(line.toStdString());
            // Comparing whole lists makes this strict: a missing word, a line broken in two or an
            // extra line from the noise afterwards each fails. trimmed() is there because the sent
            // text ends in a space that the finished line does not keep. Plain strings let gtest
            // print both sides readably.
            EXPECT_EQ(lines, std::vector<std::string>{sent(calls[i]).repeated(3).trimmed().toStdString()}) << c.name;
        }
    }
}

TEST(SkimmerEngineTest, ReversedPolarityDecodesAndReportsTheLowerToneAsMark)
{
    const double rate = 48000.0;
    std::vector<Complex> iq = test::rtty_iq(QStringLiteral("\nRYRY DE JA9ZZZ JA9ZZZ\nRYRY DE JA9ZZZ JA9ZZZ\n"),
                                            -4000.0, rate, 0.2, false);
    test::add_noise(iq, 0.01);
    Collector got;
    // The engine has to be told the polarity: the signal above is keyed with the mark low, and
    // mark_high = false matches it.
    SkimmerEngine engine(got.options(20000.0, false));
    feed_all(engine, iq, std::int64_t(rate));
    ASSERT_FALSE(got.lines.empty());
    // The middle is at -4000 Hz and the mark now half a shift below it, at 14,085,915 Hz. Had the
    // polarity been taken the other way, the report would be 170 Hz higher, far outside the 6 Hz
    // allowed.
    EXPECT_NEAR(got.lines.back().mark, CENTRE - 4000.0 - 85.0, 6.0);
    EXPECT_EQ(got.lines.back().line, QStringLiteral("RYRY DE JA9ZZZ JA9ZZZ"));
    EXPECT_EQ(got.lines.back().call, QStringLiteral("JA9ZZZ"));
}

// Steady, unkeyed carriers are enough here, because channels are opened from the spectrum and not
// from decoded text. Each case gets its own engine, so no channel is carried over.
TEST(SkimmerEngineTest, CarrierPairsMakeChannelsOnlyWithTheShiftAndComparableLevels)
{
    struct Case {
        const char *name;
        double spacing;
        double second_level; // amplitude of the upper carrier
        bool mark_high;
        bool channel;
    };
    // The cases bracket the limits instead of hitting them. The weaker carrier has an amplitude of
    // about 0.0112 at 19 dB and is accepted; the case called 20 dB is really 20.5 dB down, about
    // 0.0094, and is refused. Spacings 20 Hz off the shift on either side are refused too.
    const std::vector<Case> cases = {
        {"equal, 170 Hz", 170.0, 0.1, true, true},
        {"equal, 170 Hz, reversed", 170.0, 0.1, false, true},
        {"19 dB apart", 170.0, 0.1 * std::pow(10.0, -19.0 / 20.0), true, true},
        {"20 dB apart", 170.0, 0.1 * std::pow(10.0, -20.5 / 20.0), true, false},
        {"150 Hz", 150.0, 0.1, true, false},
        {"190 Hz", 190.0, 0.1, true, false},
    };
    const double rate = 48000.0;
    for (const Case &c : cases) {
        std::vector<Complex> iq = quiet(1.5, rate);
        // Keeps the middle at 5000 Hz whatever the spacing, so 170 Hz gives 4915 and 5085, and 150
        // Hz gives 4925 and 5075.
        const double lower = 5000.0 - c.spacing / 2;
        test::add_carrier(iq, lower, rate, 0.1);
        test::add_carrier(iq, lower + c.spacing, rate, c.second_level);
        Collector got;
        SkimmerEngine engine(got.options(20000.0, c.mark_high));
        feed_all(engine, iq, std::int64_t(rate));
        ASSERT_EQ(engine.channels.size(), c.channel ? 1u : 0u) << c.name;
        // Without a channel there is no first element to look at below.
        if (!c.channel)
            continue;
        const double offset = engine.channels[0]->offset;
        EXPECT_NEAR(offset, 5000.0, 6.0) << c.name;
        const double mark = engine.mark_for(offset);
        // The same two carriers give either mark, depending on the polarity alone: 14,095,085 Hz
        // with the mark high and 14,094,915 Hz reversed.
        EXPECT_NEAR(mark, CENTRE + (c.mark_high ? lower + c.spacing : lower), 6.0) << c.name;
    }
}

TEST(SkimmerEngineTest, PairsAtTheEdgeOfTheSpanAreNotSearched)
{
    const double rate = 48000.0;
    const double span = 10000.0; // reach: 4800 Hz
    struct Case {
        double middle;
        bool found;
    };
    // At 4800 both carriers, 4715 and 4885, still lie inside the displayed ±5000 Hz, yet the pair
    // is not taken: the search stops short of the edge of the display. The negative cases show
    // that the limit is the same on both sides.
    for (const Case c : {Case{4600.0, true}, Case{4800.0, false}, Case{-4800.0, false}, Case{-4600.0, true}}) {
        std::vector<Complex> iq = quiet(1.5, rate);
        test::add_carrier(iq, c.middle - 85.0, rate, 0.1);
        test::add_carrier(iq, c.middle + 85.0, rate, 0.1);
        Collector got;
        SkimmerEngine engine(got.options(span));
        feed_all(engine, iq, std::int64_t(rate));
        EXPECT_EQ(!engine.channels.empty(), c.found) << c.middle;
    }
}

// Time here is counted in samples, as now() reports it, so half a minute of signal can be fed as
// fast as the machine allows and the result does not depend on its speed.
TEST(SkimmerEngineTest, SignalsAppearAndVanishOnTheSampleClock)
{
    const double rate = 24000.0;
    std::vector<Complex> iq = quiet(30.0, rate);
    // A stays throughout; B is on from 5 s to 12 s.
    test::add_carrier(iq, -3085.0, rate, 0.1);
    test::add_carrier(iq, -2915.0, rate, 0.1);
    test::add_carrier(iq, 2915.0, rate, 0.1, 5.0, 12.0);
    test::add_carrier(iq, 3085.0, rate, 0.1, 5.0, 12.0);
    Collector got;
    SkimmerEngine engine(got.options());
    // Looks the channel up afresh for each block, since a feed may remove it and leave an earlier
    // pointer dangling.
    const auto find_b = [&]() -> const Channel * {
        for (const auto &c : engine.channels)
            if (std::abs(c->offset - 3000.0) <= 10.0)
                return c.get();
        return nullptr;
    };
    std::optional<double> appeared, last_seen, removed;
    // 720,000 samples divide into exactly 300 such blocks, so subspan() below needs no shortening
    // at the end. The block also sets the precision of the times measured here, 0.1 s.
    const std::size_t block = 2400; // 0.1 s
    for (std::size_t at = 0; at < iq.size(); at += block) {
        engine.feed(std::span<const Complex>(iq).subspan(at, block), std::int64_t(rate), CENTRE);
        // The first second is left out because A cannot have a channel until a scan has seen it.
        if (engine.now() >= 1.0) {
            EXPECT_TRUE(has_channel_near(engine, -3000.0)) << "A lost at " << engine.now();
        }
        if (const Channel *b = find_b()) {
            EXPECT_FALSE(removed) << "B came back";
            if (!appeared)
                appeared = engine.now();
            // Copied on each pass, because the value is needed after the channel itself has been
            // destroyed.
            last_seen = b->seen;
        } else if (appeared && !removed) {
            removed = engine.now();
        }
    }
    ASSERT_TRUE(appeared && removed);
    EXPECT_GT(*appeared, 5.0);
    EXPECT_LT(*appeared, 6.0) << "found at the first scans after it appeared";
    EXPECT_GE(*last_seen, 12.0) << "the averaged spectrum still shows it for a while";
    EXPECT_GE(*removed - *last_seen, 8.0) << "kept until 8 s of samples passed since it was last seen";
    // The extra half second covers the wait for the next scan and the 0.1 s steps in which the
    // removal is noticed.
    EXPECT_LT(*removed - *last_seen, 8.5) << "removed at the first scan after that";
}

TEST(SkimmerEngineTest, ThirteenPairsKeepTheTwelveStrongestUntilOneExpires)
{
    const double rate = 48000.0;
    std::vector<Complex> iq = quiet(25.0, rate);
    // Pair i at -7800 + 1200·i Hz, each 1 dB weaker than the one before;
    // the strongest stops at 5 s.
    std::vector<double> middles;
    // The middles run from -7800 to +6600 Hz, all within reach. The amplitude falls from 0.2 to
    // about 0.05, so the last pair is still easy to hear and is left out for want of a place, not
    // for weakness.
    for (int i = 0; i < 13; ++i) {
        const double middle = -7800.0 + 1200.0 * i;
        middles.push_back(middle);
        const double amplitude = 0.2 * std::pow(10.0, -i / 20.0);
        // A time far beyond the end of the signal stands for a carrier that does not stop.
        const double to = i == 0 ? 5.0 : 1e9;
        test::add_carrier(iq, middle - 85.0, rate, amplitude, 0.0, to);
        test::add_carrier(iq, middle + 85.0, rate, amplitude, 0.0, to);
    }
    Collector got;
    SkimmerEngine engine(got.options());
    // The first 4 s end before the strongest pair stops, so the ranking is made with all thirteen
    // on the air.
    feed_all(engine, std::vector<Complex>(iq.begin(), iq.begin() + std::ptrdiff_t(4 * rate)), std::int64_t(rate));
    ASSERT_EQ(engine.channels.size(), 12u);
    EXPECT_FALSE(has_channel_near(engine, middles[12])) << "the weakest pair gets no channel";
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(has_channel_near(engine, middles[std::size_t(i)])) << i;

    // At 12 s the strongest has been off for 7 s. Its channel still holds a place, because a
    // channel goes only after 8 s unseen, which here cannot be before 13 s.
    feed_all(engine, std::vector<Complex>(iq.begin() + std::ptrdiff_t(4 * rate), iq.begin() + std::ptrdiff_t(12 * rate)),
             std::int64_t(rate));
    EXPECT_TRUE(has_channel_near(engine, middles[0])) << "the strongest stopped at 5 s, kept until 8 s later";
    EXPECT_FALSE(has_channel_near(engine, middles[12])) << "ignored while 12 channels are live";
    // The remaining 13 s take the stream past that expiry and leave time for a later scan to give
    // the free place to the thirteenth pair.
    feed_all(engine, std::vector<Complex>(iq.begin() + std::ptrdiff_t(12 * rate), iq.end()), std::int64_t(rate));
    EXPECT_FALSE(has_channel_near(engine, middles[0]));
    EXPECT_TRUE(has_channel_near(engine, middles[12])) << "the 13th takes the freed place";
    EXPECT_EQ(engine.channels.size(), 12u);
}

TEST(SkimmerEngineTest, NewCentreOrLostSamplesRemoveEveryChannel)
{
    const double rate = 48000.0;
    std::vector<Complex> iq = quiet(1.5, rate);
    test::add_carrier(iq, 1915.0, rate, 0.1);
    test::add_carrier(iq, 2085.0, rate, 0.1);
    // Just 100 samples, about 2 ms, so what happens to the channels comes from the change in the
    // stream and not from a scan of new data.
    const std::vector<Complex> block(100, Complex{});
    struct Case {
        const char *name;
        std::int64_t rate;
        double centre;
        bool gap;
        bool kept;
    };
    // The first case is the control: the same short block without a change must leave the channel
    // alone. A shift of the centre by as little as 1 Hz counts as a new stream, since stored
    // offsets and spectrum would no longer match the frequencies.
    for (const Case &c : {Case{"same stream", 48000, CENTRE, false, true}, Case{"new centre", 48000, CENTRE + 1, false, false},
                          Case{"new rate", 96000, CENTRE, false, false}, Case{"gap", 48000, CENTRE, true, false}}) {
        Collector got;
        SkimmerEngine engine(got.options());
        feed_all(engine, iq, std::int64_t(rate));
        ASSERT_EQ(engine.channels.size(), 1u) << c.name;
        engine.feed(block, c.rate, c.centre, c.gap);
        EXPECT_EQ(engine.channels.size(), c.kept ? 1u : 0u) << c.name;
        // The averaged spectrum must go together with the channels; if it stayed, old peaks could
        // open channels at wrong frequencies after the change.
        EXPECT_EQ(engine.psd.empty(), !c.kept) << c.name;
    }
}

TEST(SkimmerEngineTest, BadRateOrCentreIsRefused)
{
    const std::vector<Complex> block(64, Complex{});
    struct Case {
        std::int64_t rate;
        double centre;
        bool ok;
    };
    // Both ends of the accepted range, 6000 and 8,000,000, are tried together with their
    // neighbours one outside. Infinity and not-a-number need cases of their own because no
    // ordinary range reveals them.
    for (const Case &c : {Case{5999, CENTRE, false}, Case{6000, CENTRE, true}, Case{8000000, CENTRE, true},
                          Case{8000001, CENTRE, false}, Case{48000, std::nan(""), false},
                          Case{48000, INFINITY, false}}) {
        SkimmerEngine engine;
        if (c.ok) {
            EXPECT_NO_THROW(engine.feed(block, c.rate, c.centre)) << c.rate;
        } else {
            // A plain try block instead of EXPECT_THROW, since the text of the error is checked as
            // well as its type.
            try {
                engine.feed(block, c.rate, c.centre);
                ADD_FAILURE() << "accepted " << c.rate << " " << c.centre;
            } catch (const ValueError &e) {
                EXPECT_STREQ(e.what(), "IQ rate/center");
            }
        }
    }
}

TEST(SkimmerEngineTest, ChannelAddedByHandLivesAboutAnHourAndRespectsItsNeighbours)
{
    const double rate = 48000.0;
    SkimmerEngine engine;
    engine.add_channel(CENTRE + 1000.0);
    EXPECT_TRUE(engine.channels.empty()) << "nothing before the first block";
    feed_all(engine, quiet(0.5, rate), std::int64_t(rate));
    // The argument is a mark frequency, while the channel stores the middle: 1085 less half the
    // shift gives the offset of 1000 expected below.
    engine.add_channel(CENTRE + 1085.0);
    ASSERT_EQ(engine.channels.size(), 1u);
    EXPECT_DOUBLE_EQ(engine.channels[0]->offset, 1000.0);
    engine.add_channel(CENTRE + 1085.0 + 149.0); // within 150 Hz
    engine.add_channel(CENTRE + 9900.0);         // beyond the reach
    EXPECT_EQ(engine.channels.size(), 1u);
    // 20 s of noise is well past the 8 s after which a channel found by the search would be
    // dropped. The other seed keeps this noise from repeating the first stretch.
    feed_all(engine, quiet(20.0, rate, 9), std::int64_t(rate));
    ASSERT_EQ(engine.channels.size(), 1u) << "an empty hand-added channel stays";
    // The long life comes from setting the last-seen time an hour ahead: added at 0.5 s, the
    // channel counts as seen at 3600.5 s. The ordinary expiry rule then does the rest, and the
    // noise fed since has not moved the value.
    EXPECT_NEAR(engine.channels[0]->seen, 0.5 + 3600.0, 0.1);
}

TEST(SkimmerEngineTest, SwitchingTheJaFilterOnDropsChannelsOutsideTheJaSections)
{
    const double rate = 48000.0;
    const double centre = 14070000.0;
    std::vector<Complex> iq = quiet(1.5, rate);
    for (double middle : {-3000.0, 3000.0}) { // marks 14,067,085 (outside) and 14,073,085 (inside)
        test::add_carrier(iq, middle - 85.0, rate, 0.1);
        test::add_carrier(iq, middle + 85.0, rate, 0.1);
    }
    Collector got;
    SkimmerEngine engine(got.options());
    feed_all(engine, iq, std::int64_t(rate), centre);
    ASSERT_EQ(engine.channels.size(), 2u);
    // Set on a running engine; the next feed applies it, even one of ten samples that is far too
    // short for a new scan.
    engine.ja_only = true;
    engine.feed(std::vector<Complex>(10, Complex{}), std::int64_t(rate), centre);
    ASSERT_EQ(engine.channels.size(), 1u);
    EXPECT_NEAR(engine.channels[0]->offset, 3000.0, 6.0);
    // This mark, 14,068,000 Hz, is near the centre and about 5 kHz from the remaining channel, so
    // neither the reach nor the neighbour rule can be what refuses it.
    engine.add_channel(centre - 2000.0);
    EXPECT_EQ(engine.channels.size(), 1u) << "no hand-added channel outside the sections";
}

TEST(SkimmerChannelTest, FinishedLinesAndTheCallsignTheyName)
{
    std::vector<QString> emitted;
    // The channel is driven directly, with no engine or audio: characters go in through on_char()
    // and finished lines come out through the callback. One channel serves the whole table, so the
    // order of the steps matters; a callsign learnt in one step is what an unchanged step expects
    // to find.
    Channel channel(0.0, 48000.0, [&](Channel &, const QString &line) { emitted.push_back(line); });
    const auto say = [&](const QString &text) {
        for (QChar c : text)
            channel.on_char(c.toLatin1());
    };
    struct Step {
        const char *text;
        const char *line; // "" when nothing is reported
        const char *call; // the channel's callsign afterwards
    };
    // Runs of spaces shrink to one and leading ones vanish. After DE the first word that is a
    // valid callsign wins, so XX is passed over for 7J1ABC. Without DE a callsign is taken only if
    // the line holds exactly one.
    const std::vector<Step> steps = {
        {"  K1\r", "", ""},                             // two characters: dropped
        {"CQ  CQ   DE JA1XYZ JA1XYZ\n", "CQ CQ DE JA1XYZ JA1XYZ", "JA1XYZ"},
        {"JH2AAA DE K5ZZ K\n", "JH2AAA DE K5ZZ K", "K5ZZ"}, // DE wins over another call
        {"JH2AAA 599 W1AW\n", "JH2AAA 599 W1AW", "K5ZZ"},   // two calls, no DE: unchanged
        {"TU 5NN\n", "TU 5NN", "K5ZZ"},                     // no callsign: unchanged
        {"DE XX DE 7J1ABC\n", "DE XX DE 7J1ABC", "7J1ABC"}, // first valid run after DE
        {"QRZ? VK2XX\n", "QRZ? VK2XX", "VK2XX"},            // the one callsign of the line
    };
    for (const Step &s : steps) {
        emitted.clear();
        say(QString::fromLatin1(s.text));
        if (*s.line) {
            // Exactly one line also proves that the short first line was thrown away and not
            // merely held back, since it would otherwise come out together with the second.
            ASSERT_EQ(emitted.size(), 1u) << s.text;
            EXPECT_EQ(emitted[0], QString::fromLatin1(s.line));
        } else {
            EXPECT_TRUE(emitted.empty()) << s.text;
        }
        EXPECT_EQ(channel.call, QString::fromLatin1(s.call)) << s.text;
    }
    // Reported lines are joined by single spaces, and the dropped K1 has left no trace.
    EXPECT_EQ(channel.recent, QStringLiteral("CQ CQ DE JA1XYZ JA1XYZ JH2AAA DE K5ZZ K JH2AAA 599 W1AW TU 5NN "
                                             "DE XX DE 7J1ABC QRZ? VK2XX"));
    // A line longer than 200 characters keeps its last 200; recent its last 1200.
    emitted.clear();
    // 251 characters go in; the last 200 are 199 times A and the final B, so the excess is cut
    // from the front.
    say(QString(250, u'A') + QStringLiteral("B\n"));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].size(), 200);
    EXPECT_TRUE(emitted[0].endsWith(u'B'));
    // Eight lines of 199 with seven spaces between them make 1599 characters, enough to fill
    // recent to its limit whatever it held before.
    for (int i = 0; i < 8; ++i)
        say(QString(199, u'C') + u'\n');
    EXPECT_EQ(channel.recent.size(), 1200);
}

// Noise that slips past the squelch comes a frame at a time: a run that ends
// before it has given Channel::RUN_MIN characters reports nothing, not even a
// line it finished; a longer one reports its lines as they end. '|' marks the
// decoder's break.
TEST(SkimmerChannelTest, RunsShorterThanTheMinimumAreDroppedAsNoise)
{
    struct Case {
        const char *name;
        const char *received;
        std::vector<std::string> lines;
    };
    // In "ABC\rDE|" the finished line waits until D and E bring the run to five characters; ABC is
    // then reported, while DE, with two characters, is too short to be a line. QRZ at the end of
    // the last case does come out, because its run had long passed the minimum. Three short runs
    // of ten characters in total give nothing, as the count restarts at each break.
    const std::vector<Case> cases = {
        {"three characters", "ABC|", {}},
        {"four characters", "AB C|", {}},
        {"five characters", "ABCDE|", {"ABCDE"}},
        {"a line the burst finished", "ABC\r|", {}},
        {"a line held until its run is long enough", "ABC\rDE|", {"ABC"}},
        {"every run counts afresh", "ABC|DEF|GHIJ|", {}},
        {"a station, then a burst", "CQ DE K1ABC|XYZ|", {"CQ DE K1ABC"}},
        {"lines of a long run", "K1ABC\rDE JA1XYZ\nQRZ|", {"K1ABC", "DE JA1XYZ", "QRZ"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> emitted;
        Channel channel(0.0, 48000.0, [&](Channel &, const QString &line) { emitted.push_back(line.toStdString()); });
        for (const char *p = c.received; *p; ++p) {
            if (*p == '|')
                channel.end_run();
            else
                channel.on_char(*p);
        }
        EXPECT_EQ(emitted, c.lines) << c.name;
    }
}

TEST(SkimmerChannelTest, DecimationFactorFollowsTheEngineRate)
{
    struct Case {
        double rate;
        int factor;
    };
    // The results follow rate / 6000 rounded to the nearest whole number, with halves going to the
    // even one: 15000 gives 2.5 and so 2, 21000 gives 3.5 and so 4, 9000 gives 1.5 and so 2. At
    // 3000 the half would round to 0, and the factor is held at 1.
    for (const Case c : {Case{120000.0, 20}, Case{96000.0, 16}, Case{48000.0, 8}, Case{6000.0, 1}, Case{3000.0, 1},
                         Case{15000.0, 2}, Case{21000.0, 4}, Case{9000.0, 2}})
        EXPECT_EQ(Channel::factor_for(c.rate), c.factor) << c.rate;
}

TEST(SkimmerEngineTest, SpectrumCoversTheDisplayedSpanAtEachScan)
{
    const double rate = 48000.0;
    std::vector<std::pair<std::size_t, double>> calls;
    EngineOptions options;
    options.span = 10000.0;
    // The lambda must return void, because ASSERT_EQ leaves it with a plain return. Equal lengths
    // are asserted first, since the two lists are read as pairs of frequency and level.
    options.on_spectrum = [&](const std::vector<double> &freqs, const std::vector<double> &db, double centre,
                              double shown) {
        ASSERT_EQ(freqs.size(), db.size());
        EXPECT_DOUBLE_EQ(centre, CENTRE);
        EXPECT_GE(freqs.front(), CENTRE - 5000.0);
        EXPECT_LE(freqs.back(), CENTRE + 5000.0);
        calls.emplace_back(freqs.size(), shown);
    };
    SkimmerEngine engine(options);
    // An engine that has not been fed reports 4096; the size is settled by the rate of the stream,
    // and at 48 kHz it becomes 8192, which makes bins of about 5.9 Hz.
    EXPECT_EQ((SkimmerEngine{}.fft_size()), 4096u);
    feed_all(engine, quiet(2.0, rate), std::int64_t(rate));
    EXPECT_EQ(engine.fft_size(), 8192u);
    ASSERT_GE(calls.size(), 4u) << "a scan about every 0.4 s of samples";
    // 2 s of samples hold five intervals of 0.4 s; the last scan may fall just past the end, hence
    // four or five.
    EXPECT_LE(calls.size(), 5u);
    EXPECT_DOUBLE_EQ(calls[0].second, 10000.0);
}

} // namespace
} // namespace ravelk
