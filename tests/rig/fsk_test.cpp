// FSK keying: settings check, encoder, frames, bit clock, and whole
// transmissions against the CI-V simulator, decoded by minimodem.
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "keying_fixture.h"
#include "modem/fake_backend.h"
#include "modem/live_tx.h"
#include "modem/tx_helpers.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "../bench/fsk_lateness.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using test::CivSimulator;
using test::Pty;

Json radio_section(const char *model = "IC-7300", const char *port = "COM3", const char *ptt = "CI-V")
{
    return Json {{"model", model}, {"com_port", port}, {"ptt", ptt}, {"tx_method", "fsk"}};
}

TEST(FskValidate, Rules)
{
    struct Case {
        const char *name;
        Json radio, options, external;
        QString error;  // empty: accepted
        bool shared;
    };
    // Names the keying port in lower case, and port names are compared without regard to case, so
    // this is the same port. It is accepted because its role is ptt and its line, RTS, is not the
    // keying line DTR.
    const Json ext_ptt_other {{"enabled", true}, {"com_port", "com9"}, {"role", "ptt"}, {"line", "RTS"}, {"reversed", true}};
    // The RADIO keyword is matched exactly while port names ignore case: "com3" counts as the
    // radio's COM3 and is shared, but "radio" is taken as a separate port. " auto ", "Unset" and
    // blanks all count as no port chosen and give fsk.port_note. An external line on another port
    // is accepted even as prekey on DTR.
    const std::vector<Case> cases = {
        {"shared RADIO", radio_section(), {{"port", "RADIO"}, {"line", "DTR"}}, {}, {}, true},
        {"shared by name", radio_section(), {{"port", "com3"}, {"line", "DTR"}}, {}, {}, true},
        {"radio lower case", radio_section(), {{"port", "radio"}, {"line", "DTR"}}, {}, {}, false},
        {"AFSK-only model", radio_section("IC-735"), {{"port", "COM9"}}, {}, "fsk3.afsk_only", false},
        {"unknown model", radio_section("EXTERNAL-MANUAL"), {{"port", "COM9"}}, {}, "fsk3.unverified", false},
        {"bad line", radio_section(), {{"port", "COM9"}, {"line", "CTS"}}, {}, "fsk.invalid", false},
        {"no reverse", radio_section("IC-781"), {{"port", "COM9"}, {"mode", "RTTY-R"}}, {}, "fsk.invalid", false},
        {"auto port", radio_section(), {{"port", " auto "}}, {}, "fsk.port_note", false},
        {"unset port", radio_section(), {{"port", "Unset"}}, {}, "fsk.port_note", false},
        {"empty port", radio_section(), {{"port", "  "}}, {}, "fsk.port_note", false},
        {"shared on IC-7600", radio_section("IC-7600"), {{"port", "RADIO"}}, {}, "fsk3.separate", false},
        {"shared on TS-890S", radio_section("TS-890S"), {{"port", "RADIO"}}, {}, "fsk3.separate", false},
        {"PTT on the keying line", radio_section("IC-7300", "COM3", "DTR"), {{"port", "RADIO"}, {"line", "DTR"}}, {}, "fsk.conflict", false},
        {"external prekey on keying port", radio_section(), {{"port", "COM9"}},
         {{"enabled", true}, {"com_port", "com9"}, {"role", "prekey"}, {"line", "RTS"}}, "fsk.conflict", false},
        {"external on the same line", radio_section(), {{"port", "COM9"}, {"line", "RTS"}},
         {{"enabled", true}, {"com_port", "COM9"}, {"role", "ptt"}, {"line", "RTS"}}, "fsk.conflict", false},
        {"external ptt other line", radio_section(), {{"port", "COM9"}, {"line", "DTR"}}, ext_ptt_other, {}, false},
        {"external elsewhere", radio_section(), {{"port", "COM9"}},
         {{"enabled", true}, {"com_port", "COM5"}, {"role", "prekey"}, {"line", "DTR"}}, {}, false},
    };
    for (const auto &c : cases) {
        try {
            // validate() returns whether the key shares the radio's port and throws Error for a
            // refusal, so a case ends in one of two branches: a return needs an empty error, a
            // throw needs the matching text.
            const bool shared = fsk::validate(RadioSettings::from_json(c.radio), FskSettings::from_json(c.options),
                                              ExternalControlSettings::from_json(c.external));
            EXPECT_TRUE(c.error.isEmpty()) << c.name << " was accepted";
            EXPECT_EQ(shared, c.shared) << c.name;
        } catch (const Error &e) {
            EXPECT_EQ(e.text(), tr(c.error)) << c.name;
        }
    }
    EXPECT_TRUE(fsk::enabled(RadioSettings::of(Json {{"radio", {{"tx_method", "fsk"}}}})));
    EXPECT_FALSE(fsk::enabled(RadioSettings::of(Json {{"radio", Json::object()}})));
    EXPECT_FALSE(fsk::enabled(RadioSettings::of(Json::object())));
    // Pins the size of the model list, so adding or removing a model has to be matched here.
    EXPECT_EQ(fsk::SUPPORTED.size(), 45u);
}

std::vector<int> encode(const QString &text)
{
    // One encoder serves the whole text because its shift state carries over: a character's codes
    // depend on what came before it. A fresh encoder per character would lose that state.
    fsk::CodeEncoder enc;
    std::vector<int> out;
    for (char32_t ch : code_points(text))
        for (int c : enc.char_codes(ch))
            out.push_back(c);
    return out;
}

TEST(FskEncoder, ShiftRules)
{
    struct Case {
        QString text;
        std::vector<int> codes;
    };
    // 27 shifts to figures and 31 to letters; the encoder starts in letters, so "ry" needs no
    // shift. In "599 001", 27 precedes 599, 4 is the space, and 27 comes again before 001 although
    // figures were already on, since a receiver may fall back to letters on a space. Line ends
    // also make the shift repeat: "1\n2" gives 27 23, then 8 2 for CR LF, then 27 19. A lone CR
    // stays a single 8, and a tab goes out as a space.
    const std::vector<Case> cases = {
        {"599 001", {27, 16, 24, 24, 4, 27, 22, 22, 23}},
        {"5NN", {27, 16, 31, 12, 12}},
        {"ry", {10, 21}},
        {"A\nB", {3, 8, 2, 25}},
        {"1\n2", {27, 23, 8, 2, 27, 19}},
        {"1\r2", {27, 23, 8, 27, 19}},
        {"1\t2", {27, 23, 4, 27, 19}},
        {"1 A", {27, 23, 4, 31, 3}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encode(c.text), c.codes) << c.text.toStdString();
    // Data bits go least significant first: 0b10011 gives mark, mark, space, space, mark. With a
    // one-bit start of space before and 1.5 bits of mark after, a frame lasts 7.5 bits.
    EXPECT_EQ(fsk::frame(0b10011), (std::vector<std::pair<bool, double>> {
                                       {false, 1.0}, {true, 1.0}, {true, 1.0}, {false, 1.0}, {false, 1.0}, {true, 1.0}, {true, 1.5}}));
}

// A clock that moves by the time waited (plus an optional oversleep) and
// by 10 us each time it is read, as a busy poll would see it.
class FakeClock : public fsk::Clock {
public:
    double now() override { return t += 0.00001; }
    // Time moves first, then the hook runs, then cancel is read. A hook that sets cancel is
    // therefore seen by the same wait, and a hook that adds to t makes this wait look late. No
    // real time passes.
    bool wait(const CancelEvent &cancel, double seconds) override
    {
        t += seconds + oversleep;
        if (on_wait)
            on_wait(t);
        return cancel.is_set();
    }
    double t = 1000.0;
    double oversleep = 0.0;
    std::function<void(double)> on_wait;
};

TEST(FskBitClock, AbsoluteDeadlines)
{
    FakeClock clock;
    CancelEvent cancel;
    std::vector<std::pair<double, bool>> marks;
    // At 50 baud a bit is 20 ms. The three-bit mark is one element and code 31 adds seven, which
    // makes eight calls; the callback runs for each element even when the level stays at mark, as
    // it does through the data bits of 31.
    fsk::BitClock bits([&](bool m) { marks.emplace_back(clock.t, m); }, cancel, 50.0, &clock);
    ASSERT_TRUE(bits.emit_element(true, 3));
    ASSERT_TRUE(bits.code(31));
    ASSERT_EQ(marks.size(), 8u);
    const std::vector<double> starts = {0, 3, 4, 5, 6, 7, 8, 9};
    for (std::size_t i = 0; i < marks.size(); ++i)
        EXPECT_NEAR(marks[i].first - 1000.0, starts[i] * 0.02, 0.0006) << i;
    EXPECT_NEAR(bits.deadline - 1000.0, 10.5 * 0.02, 1e-4);
    // Sleeping 0.3 ms too long per wait does not add up: the deadlines are absolute.
    FakeClock late;
    late.oversleep = 0.0003;
    std::vector<double> at;
    fsk::BitClock drift([&](bool) { at.push_back(late.t); }, cancel, 50.0, &late);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(drift.code(0));
    // The last call is the stop element of frame 200: 199 frames of 7.5 bits plus 6 bits is 1498.5
    // bits, or 29.97 s. With seven elements a frame, 1400 oversleeps of 0.3 ms would add 0.42 s if
    // each pushed the next, far beyond the 1 ms allowed.
    EXPECT_NEAR(at.back() - 1000.0, (199 * 7.5 + 6) * 0.02, 0.001);
}

// The keying clock sleeps towards each edge's absolute instant, a little
// before it, and on the real clock raises the keying thread to real-time
// scheduling while it keys (where the system allows it).
TEST(FskBitClock, SleepsTowardsAbsoluteEdges)
{
    struct Recording : FakeClock {
        std::vector<double> targets;
        bool sleep_until(const CancelEvent &cancel, double deadline) override
        {
            targets.push_back(deadline);
            return fsk::Clock::sleep_until(cancel, deadline);
        }
    } clock;
    // 0.4 ms stays inside the 0.5 ms by which each sleep stops short, so a sleep still wakes
    // before its edge.
    clock.oversleep = 0.0004;
    CancelEvent cancel;
    fsk::BitClock bits([](bool) {}, cancel, 50.0, &clock);
    const double start = bits.deadline;
    ASSERT_TRUE(bits.code(0));
    ASSERT_TRUE(bits.code(0));
    // Start, five data bits and the stop bit, twice: every sleep ends 0.5 ms
    // before its edge, however late the one before woke up.
    ASSERT_EQ(clock.targets.size(), 14u);
    // The ends of the elements in bits from the start: six of one bit, then a stop of 1.5 that
    // ends at 7.5, and the second frame from there to 15. The first target is thus 20 ms less 0.5
    // ms, or 19.5 ms.
    const std::vector<double> edges = {1, 2, 3, 4, 5, 6, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 15};
    for (std::size_t i = 0; i < edges.size(); ++i)
        EXPECT_NEAR(clock.targets[i], start + edges[i] * 0.02 - 0.0005, 1e-9) << i;
    EXPECT_FALSE(clock.realtime());
    EXPECT_TRUE(fsk::RealtimeClock().realtime());
}

TEST(FskBitClock, OverrunAndCancel)
{
    FakeClock clock;
    CancelEvent cancel;
    fsk::BitClock bits([](bool) {}, cancel, 50.0, &clock);
    ASSERT_TRUE(bits.emit_element(true, 1));
    clock.t += 0.021;  // the next element would start more than a bit late
    try {
        // Being late by more than one bit is an error and not just a longer element: 21 ms against
        // a bit of 20 ms.
        bits.emit_element(false, 1);
        FAIL() << "no overrun";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), tr("fsk.timing"));
    }
    FakeClock c2;
    fsk::BitClock b2([](bool) {}, cancel, 50.0, &c2);
    // Cancelling is not an error: the code under way ends with false, and as cancel stays set, the
    // next element gives false as well.
    c2.on_wait = [&](double) { cancel.set(); };
    EXPECT_FALSE(b2.code(5));
    EXPECT_FALSE(b2.emit_element(true, 1));
}

// The bit-clock benchmark's run: an element the clock refuses for starting
// more than a bit late is the run's worst element and is counted, with the
// lateness the clock's own check saw; a run without a stop counts every
// element it sent.
TEST(FskBitClock, LatenessRunCountsTheElementThatStoppedIt)
{
    struct Case {
        const char *what;
        int stall_at;        // the wait after which the clock jumps (-1: never)
        double stall;        // seconds
        bool stopped;
    };
    const Case cases[] = {
        {"no stall", -1, 0.0, false},
        {"a stall under a bit", 20, 0.015, false},
        {"a stall of three bits", 20, 0.06, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        int waits = 0;
        // The count is compared before it goes up, so stall_at 20 means the twenty-first wait and
        // fires once. With one wait per element, wait 0 is the mark, 1 to 7 and 8 to 14 are two
        // characters, and 15 to 20 are the first six elements of the third; the seventh then
        // starts late.
        clock.on_wait = [&](double) {
            if (waits++ == c.stall_at)
                clock.t += c.stall;
        };
        const bench::LatenessRun run = bench::measure_lateness(50.0, 10, clock, QStringLiteral("RY"));
        EXPECT_EQ(run.stopped, c.stopped);
        ASSERT_FALSE(run.lateness.empty());
        const double worst = *std::max_element(run.lateness.begin(), run.lateness.end());
        if (c.stopped) {
            // Three bits of mark, two whole characters of seven elements,
            // then the third character's first six and the refused seventh.
            EXPECT_EQ(run.characters, 2);
            EXPECT_EQ(run.lateness.size(), 1u + 3u * 7u);
            EXPECT_GT(run.lateness.back(), 0.02) << "the refused element is counted";
            // The sleep ends 0.5 ms before the edge, so the 60 ms jump leaves about 59.5 ms of
            // lateness; the 1 ms tolerance covers that difference and the clock's own small steps.
            EXPECT_NEAR(run.lateness.back(), c.stall, 0.001);
            EXPECT_DOUBLE_EQ(worst, run.lateness.back());
        } else {
            EXPECT_EQ(run.characters, 10);
            EXPECT_EQ(run.lateness.size(), 1u + 10u * 7u) << "every element once";
            EXPECT_LT(worst, 0.02);
            if (c.stall_at >= 0) {
                EXPECT_NEAR(worst, c.stall, 0.001);
            }
        }
    }
}

// Writes the recorded keying line as AFSK (mark 2125 Hz, space 2295 Hz).
QByteArray render_wav(const std::vector<platform::LineEvent> &events, const std::string &line, bool invert,
                      double start, double end)
{
    const int rate = 48000;
    // Pairs each change with mark or space. A line that is off is mark, and invert swaps the two:
    // off gives true normally and false when inverted. Changes before start are dropped, so the
    // audio is at mark until the first one kept.
    std::vector<std::pair<double, bool>> marks;  // (time, mark)
    for (const auto &e : events)
        if (e.what == line && e.time >= start)
            marks.emplace_back(e.time, (!e.level) != invert);
    QByteArray pcm;
    double phase = 0;
    bool mark = true;
    std::size_t k = 0;
    const int total = static_cast<int>((end - start + 0.3) * rate);
    for (int n = 0; n < total; ++n) {
        const double t = start + n / double(rate);
        // A loop, since several changes can fall within one sample of about 21 us; the latest of
        // them wins.
        while (k < marks.size() && marks[k].first <= t)
            mark = marks[k++].second;
        // The phase is accumulated instead of computed from t, so the tone changes frequency
        // without a jump in the waveform that could disturb the decoder.
        phase += 2 * M_PI * (mark ? 2125.0 : 2295.0) / rate;
        const auto s = static_cast<qint16>(std::lround(std::sin(phase) * 12000));
        pcm.append(reinterpret_cast<const char *>(&s), 2);
    }
    QByteArray wav("RIFF");
    auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size counts what follows it: 36 bytes of headers plus the samples. The fields after
    // it describe 16-bit mono PCM, so a sample frame is 2 bytes and the byte rate is 48000 * 2 =
    // 96000. Numbers are copied in host byte order, which suits WAV on a little-endian machine.
    u32(36 + pcm.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(pcm.size());
    return wav + pcm;
}

class FskTx : public ::testing::Test {
protected:
    // The recorder is in place before the radio connects. The key gets a pseudo-terminal of its
    // own, so these tests run with a dedicated keying port and not the shared radio port.
    void SetUp() override
    {
        ports = std::make_unique<test::RecordingPorts>();
        sim = std::make_unique<CivSimulator>(0x94, 19200);
        radio = std::make_unique<CIVController>(0x94, QStringLiteral("IC-7300"));
        ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
        radio_json = radio_section("IC-7300", sim->path().c_str());
        options = {{"port", key_pty.path()}, {"line", "DTR"}, {"invert", false}, {"mode", "RTTY"}};
    }
    // The worker ends before the radio it uses goes, and the recorder goes last because destroying
    // the radio still closes the held key port and records that.
    void TearDown() override
    {
        engine.reset();
        radio.reset();
        sim.reset();
        ports.reset();
    }
    // Starts one transmission and waits for finished.
    std::pair<bool, QString> run(const QString &text, PttCall on = [] { return true; },
                                 PttCall off = [] { return true; }, fsk::Clock *clock = nullptr,
                                 Json advanced = {{"rtty_baud", 45.45}})
    {
        return run_with(text, nullptr, nullptr, std::move(on), std::move(off), clock, std::move(advanced));
    }
    std::pair<bool, QString> run_with(std::optional<QString> text, std::shared_ptr<LiveText> session,
                                      ProgressCallback progress, PttCall on, PttCall off, fsk::Clock *clock,
                                      Json advanced = {{"rtty_baud", 45.45}})
    {
        // The recorder sits on this stack frame and the worker calls into it, so the function must
        // not return before both the finish call and the end of the worker. The two waits below
        // see to that. The checks after them hold for each transmission started through here: one
        // finish call, with the busy flag already clear by then.
        test::FinishRecorder done;
        done.engine = engine.get();
        const auto started = fsk::start_fsk(*engine, *radio, RadioSettings::from_json(radio_json),
                                            FskSettings::from_json(options), ToneSettings::from_json(advanced),
                                            std::move(on), std::move(off), done.callback(), std::move(text), std::move(session),
                                            std::move(progress), ExternalControlSettings {}, nullptr, clock);
        EXPECT_TRUE(started.ok) << started.message.toStdString();
        if (!started.ok)
            return {false, started.message};
        EXPECT_EQ(started.message, QStringLiteral("送信開始"));
        EXPECT_TRUE(done.wait(20.0));
        EXPECT_TRUE(engine->wait_tx(5.0));
        std::lock_guard g(done.m);
        EXPECT_EQ(done.calls, 1);
        EXPECT_FALSE(done.busy_at_finish) << "the busy flag was still set in finished";
        EXPECT_FALSE(engine->tx_active.load());
        return {done.ok, done.message};
    }

    // The clock the recorded line events are stamped with: it lives as long as
    // the fixture, since the held key session still records when the radio
    // closes it in TearDown.
    FakeClock line_clock;
    std::unique_ptr<test::RecordingPorts> ports;
    Pty key_pty;
    std::unique_ptr<CivSimulator> sim;
    std::unique_ptr<CIVController> radio;
    // Made after the radio and destroyed before it: its destructor ends the worker.
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    Json radio_json, options;
};

TEST_F(FskTx, KeyedLineDecodesInMinimodem)
{
    FakeClock &clock = line_clock;
    // Line events are stamped with fake time, so their spacing is that of 45.45 baud although no
    // real time is spent on the bits; render_wav() depends on that.
    ports->clock = [this] { return line_clock.t; };
    const double start = clock.t;
    int on_calls = 0, off_calls = 0;
    const auto result = run(QStringLiteral("CQ TEST DE JA1ABC 599 001"), [&] { ++on_calls; return true; },
                            [&] { ++off_calls; return true; }, &clock);
    EXPECT_TRUE(result.first) << result.second.toStdString();
    EXPECT_EQ(result.second, QStringLiteral("送信完了"));
    EXPECT_EQ(on_calls, 1);
    EXPECT_EQ(off_calls, 1);
    const auto keys = ports->for_device(key_pty.path());
    ASSERT_EQ(keys.size(), 1u);
    const auto events = keys[0]->events();
    // The line came up at rest (mark: DTR off) before the port opened.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].what, "rts");
    EXPECT_FALSE(events[0].was_open);
    EXPECT_EQ(events[1].what, "dtr");
    EXPECT_FALSE(events[1].level);
    EXPECT_EQ(events[2].what, "open");
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("fsk.wav"));
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(render_wav(events, "dtr", false, start, clock.t));
    f.close();
    QProcess mm;
    // An independent decoder checks the whole chain. The mark and space tones and the sample rate
    // have to match render_wav(), and the rtty mode runs at the 45.45 baud that run() sets.
    mm.start(QStringLiteral("minimodem"), {"--rx", "-q", "-R", "48000", "-M", "2125", "-S", "2295", "-f", wav, "rtty"});
    ASSERT_TRUE(mm.waitForFinished(30000));
    const QString decoded = QString::fromUtf8(mm.readAllStandardOutput());
    EXPECT_TRUE(decoded.contains(QStringLiteral("CQ TEST DE JA1ABC 599 001"))) << decoded.toStdString();
    // The key session stays held for the next transmission.
    ASSERT_TRUE(radio->_fsk_key_session);
    EXPECT_TRUE(radio->_fsk_key_session->port->is_open());
}

TEST_F(FskTx, SessionReusedUntilTheSignatureChanges)
{
    FakeClock clock;
    EXPECT_TRUE(run(QStringLiteral("A"), [] { return true; }, [] { return true; }, &clock).first);
    sim->clear_requests();
    EXPECT_TRUE(run(QStringLiteral("B"), [] { return true; }, [] { return true; }, &clock).first);
    // Reused: no receive check after opening (only the mode check's read).
    EXPECT_EQ(test::hex_list(sim->requests()), (std::vector<std::string> {"1C 00", "04"}));
    EXPECT_EQ(ports->for_device(key_pty.path()).size(), 1u);
    // The inverted line rests at the other level, so the held port is not kept: it is closed and a
    // second one opened. The extra 1C 00 at the end of the request list is the receive check that
    // follows an opening.
    options["invert"] = true;
    sim->clear_requests();
    EXPECT_TRUE(run(QStringLiteral("C"), [] { return true; }, [] { return true; }, &clock).first);
    const auto keys = ports->for_device(key_pty.path());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_FALSE(keys[0]->is_open());
    EXPECT_TRUE(keys[1]->is_open());
    EXPECT_EQ(test::hex_list(sim->requests()), (std::vector<std::string> {"1C 00", "04", "1C 00"}));
    radio->disconnect();
    EXPECT_FALSE(keys[1]->is_open());
    EXPECT_FALSE(radio->_fsk_key_session);
}

TEST_F(FskTx, RefusalsAtStart)
{
    auto none = [](bool, const QString &) {};
    // Claims the busy flag as a running transmission would. No worker stands behind it, so it is
    // cleared by hand afterwards; otherwise the later starts would stop at this same message
    // instead of their own.
    ASSERT_TRUE(engine->begin_tx());
    auto r = fsk::start_fsk(*engine, *radio, RadioSettings::from_json(radio_json), FskSettings::from_json(options),
                            ToneSettings::from_json(Json {{"rtty_baud", 45.45}}), {}, {}, none, QStringLiteral("x"));
    EXPECT_EQ(r.message, QStringLiteral("送信中です"));
    engine->tx_active = false;
    for (double baud : {29.99, 300.01}) {
        r = fsk::start_fsk(*engine, *radio, RadioSettings::from_json(radio_json), FskSettings::from_json(options),
                           ToneSettings::from_json(Json {{"rtty_baud", baud}}), {}, {}, none, QStringLiteral("x"));
        EXPECT_EQ(r.message, tr("fsk.invalid")) << baud;
    }
    Json ext {{"enabled", true}, {"com_port", key_pty.path()}, {"role", "ptt"}, {"line", "RTS"}};
    r = fsk::start_fsk(*engine, *radio, RadioSettings::from_json(radio_json), FskSettings::from_json(options),
                       ToneSettings::from_json(Json {{"rtty_baud", 45.45}}), {}, {}, none,
                       QStringLiteral("x"), nullptr, nullptr, ExternalControlSettings::from_json(ext), nullptr);
    EXPECT_EQ(r.message, tr("fsk.conflict"));
    radio->disconnect();
    r = fsk::start_fsk(*engine, *radio, RadioSettings::from_json(radio_json), FskSettings::from_json(options),
                       ToneSettings::from_json(Json {{"rtty_baud", 45.45}}), {}, {}, none, QStringLiteral("x"));
    EXPECT_EQ(r.message, tr("fsk.connected"));
    // A refusal has to leave the busy flag clear, or the next transmission could not start.
    EXPECT_FALSE(engine->tx_active);
}

TEST_F(FskTx, PttNotConfirmedStillReleases)
{
    FakeClock clock;
    int off_calls = 0;
    // False means that PTT was not confirmed, not that the radio is receiving, so the release runs
    // all the same. The reported message is built from the failure prefix, the stage and the
    // reason.
    const auto result = run(QStringLiteral("X"), [] { return false; }, [&] { ++off_calls; return true; }, &clock);
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, tr("送信失敗: ") + tr("v122.stage_ptt") + ": " + tr("PTTを確認できないため送信しませんでした"));
    EXPECT_EQ(off_calls, 1);
    // Here PTT on is confirmed but its release is not; that warning takes the place of the usual
    // completion message.
    const auto result2 = run(QStringLiteral("X"), [] { return true; }, [] { return false; }, &clock);
    EXPECT_EQ(result2.second, QStringLiteral("PTT解除を確認できません。無線機を確認してください。"));
}

TEST_F(FskTx, StopDuringSettleSendsNothing)
{
    FakeClock clock;
    int off_calls = 0;
    // Stops from within the PTT on call and still reports PTT as on. The stop is then found before
    // the first element, and the release is due because PTT was raised.
    const auto result = run(QStringLiteral("X"), [&] { engine->stop_tx(); return true; },
                            [&] { ++off_calls; return true; }, &clock);
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, QStringLiteral("送信中止"));
    EXPECT_EQ(off_calls, 1);
    // The line never left mark (DTR off) after the port opened.
    for (const auto &e : ports->for_device(key_pty.path())[0]->events()) {
        if (e.what == "dtr") {
            EXPECT_FALSE(e.level);
        }
    }
}

TEST_F(FskTx, ModeAndReceiveFailures)
{
    FakeClock clock;
    // Refuses the mode change, which is tried before the keying port is opened, so no key session
    // is left behind.
    sim->ng({0x06});
    auto result = run(QStringLiteral("X"), [] { return true; }, [] { return true; }, &clock);
    EXPECT_EQ(result.second, tr("送信失敗: ") + tr("v122.stage_mode") + ": " + tr("fsk.mode_failed"));
    EXPECT_FALSE(radio->_fsk_key_session);
    sim->clear_rules();
    // Transmitting after the port opened: the receive check fails.
    clock.on_wait = [&](double) {
        auto st = sim->state();
        st.tx = true;
        sim->set_state(st);
    };
    result = run(QStringLiteral("X"), [] { return true; }, [] { return true; }, &clock);
    EXPECT_EQ(result.second, tr("送信失敗: ") + tr("v122.stage_receive") + ": " + tr("v122.receive_failed"));
}

// The dedicated key's line never left mark (DTR off) while its port was open.
void expect_line_at_mark(const std::shared_ptr<platform::RecordingSerialPort> &port)
{
    for (const auto &e : port->events())
        if (e.what == "dtr") {
            EXPECT_FALSE(e.level);
        }
}

TEST_F(FskTx, StopDuringTheReceiveCheck)
{
    // Once the new port has settled the radio reports transmitting, so the
    // receive check goes on reading; the stop comes after its first read.
    FakeClock clock;
    std::thread stopper;
    clock.on_wait = [&](double) {
        // A joinable stopper means the hook has done its work, so later waits leave the state and
        // the thread alone.
        if (stopper.joinable())
            return;
        auto st = sim->state();
        st.tx = true;
        sim->set_state(st);
        // The count is taken before the thread starts, so the next request to arrive is the
        // receive check's read. The stop comes from another thread because the worker is busy with
        // that check. The 5 s limit is real time and keeps a missing read from hanging the test.
        const std::size_t seen = sim->requests().size();
        stopper = std::thread([this, seen] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (sim->requests().size() == seen && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            engine->stop_tx();
        });
    };
    int on_calls = 0, off_calls = 0;
    const auto result = run(QStringLiteral("X"), [&] { ++on_calls; return true; }, [&] { ++off_calls; return true; },
                            &clock);
    stopper.join();
    EXPECT_FALSE(result.first);
    // A stop during this stage is reported as a failure of the stage, unlike a stop once PTT is
    // on, which gives 送信中止.
    EXPECT_EQ(result.second, tr("送信失敗: ") + tr("v122.stage_receive") + ": " + tr("v122.cancelled"));
    EXPECT_EQ(on_calls, 0);
    EXPECT_EQ(off_calls, 0);  // PTT was never attempted
    // A failed transmission keeps the held session; the line stayed at mark.
    ASSERT_TRUE(radio->_fsk_key_session);
    EXPECT_TRUE(radio->_fsk_key_session->port->is_open());
    const auto keys = ports->for_device(key_pty.path());
    ASSERT_EQ(keys.size(), 1u);
    expect_line_at_mark(keys[0]);
}

TEST_F(FskTx, KeyingPortThatCannotOpen)
{
    FakeClock clock;
    ASSERT_TRUE(run(QStringLiteral("A"), [] { return true; }, [] { return true; }, &clock).first);
    ASSERT_TRUE(radio->_fsk_key_session);
    // This copy keeps the port object alive after the radio drops its session, so it can still be
    // asked whether it is open.
    const auto held = radio->_fsk_key_session->port;
    const std::string missing = "/dev/ravelk-no-such-keying-port";
    // Opens the missing path directly to learn the error's wording, which the transmission must
    // pass on unchanged.
    std::string open_error;
    try {
        platform::SerialPort probe;
        probe.open(missing, {});
    } catch (const platform::SerialError &e) {
        open_error = e.what();
    }
    ASSERT_FALSE(open_error.empty());
    // Another keying port, which cannot open: the held session is given up
    // first, and the transmission fails before PTT.
    options["port"] = missing;
    int on_calls = 0, off_calls = 0;
    const auto result = run(QStringLiteral("B"), [&] { ++on_calls; return true; }, [&] { ++off_calls; return true; },
                            &clock);
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, tr("送信失敗: ") + tr("v122.stage_port") + ": " + QString::fromStdString(open_error));
    EXPECT_EQ(on_calls, 0);
    EXPECT_EQ(off_calls, 0);
    EXPECT_FALSE(held->is_open());
    EXPECT_FALSE(radio->_fsk_key_session);
    // The working port again: opened anew and keyed.
    options["port"] = key_pty.path();
    EXPECT_TRUE(run(QStringLiteral("C"), [] { return true; }, [] { return true; }, &clock).first);
    EXPECT_EQ(ports->for_device(key_pty.path()).size(), 2u);
    ASSERT_TRUE(radio->_fsk_key_session);
    EXPECT_TRUE(radio->_fsk_key_session->port->is_open());
}

TEST_F(FskTx, DisconnectWhileKeying)
{
    // A few elements into the keying, another thread disconnects the radio
    // while the worker waits for its next deadline.
    FakeClock clock;
    int on_calls = 0, off_calls = 0, waits_keyed = 0;
    bool disconnected = false;
    clock.on_wait = [&](double) {
        // Waits count from the PTT on call, so opening and settling the port do not use them up.
        // Joining inside the hook finishes the disconnect before the worker's wait returns, which
        // makes the moment repeatable; it would hang if disconnect() waited for the keying worker.
        if (on_calls == 1 && ++waits_keyed == 4) {
            std::thread other([&] { radio->disconnect(); });
            other.join();
            disconnected = true;
        }
    };
    const auto result = run(QStringLiteral("CQ CQ"), [&] { ++on_calls; return true; },
                            [&] { ++off_calls; return true; }, &clock);
    ASSERT_TRUE(disconnected);
    EXPECT_FALSE(result.first);
    EXPECT_EQ(on_calls, 1);
    EXPECT_EQ(off_calls, 1);  // PTT released once
    const auto keys = ports->for_device(key_pty.path());
    ASSERT_EQ(keys.size(), 1u);  // nothing reopened the port
    EXPECT_FALSE(keys[0]->is_open());
    EXPECT_FALSE(radio->_fsk_key_session);
    const auto events = keys[0]->events();
    EXPECT_EQ(events.back().what, "close");  // no line change after the close
    // The closed port refuses the line, and that is the reported failure.
    try {
        // Asks the closed port for a line change to get its own error text. The transmission
        // reports that text bare, without the prefix and stage that failures before keying carry.
        keys[0]->set_dtr(false);
        ADD_FAILURE() << "the closed keying port took a line change";
    } catch (const platform::SerialError &e) {
        EXPECT_EQ(result.second, QString::fromUtf8(e.what()));
    }
    // Connected again, the next transmission opens the keying port anew.
    ASSERT_TRUE(radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200")).connected);
    clock.on_wait = nullptr;
    EXPECT_TRUE(run(QStringLiteral("B"), [] { return true; }, [] { return true; }, &clock).first);
    EXPECT_EQ(ports->for_device(key_pty.path()).size(), 2u);
}

// The ITA2 codes keyed on a line, read back from its recorded changes as a
// receiver reads them: a start element (space) after mark, then the five
// data elements sampled in their middles, least significant first.
std::vector<int> keyed_codes(const std::vector<platform::LineEvent> &events, const std::string &line, double baud,
                             double from)
{
    std::vector<std::pair<double, bool>> levels;  // (time, mark)
    for (const auto &e : events)
        if (e.what == line && e.time >= from)
            levels.emplace_back(e.time, !e.level);
    // The level in force at t is that of the latest change not after it; before the first change
    // the line counts as resting at mark.
    const auto mark_at = [&](double t) {
        bool mark = true;
        for (const auto &[when, m] : levels) {
            if (when > t)
                break;
            mark = m;
        }
        return mark;
    };
    const double bit = 1.0 / baud;
    std::vector<int> codes;
    double t = from;
    for (;;) {
        // A start is a change to space with mark half a bit earlier. The earlier look rejects an
        // entry that repeats space, and searching from t on keeps data bits of the last character
        // from being taken for a start.
        const auto start = std::find_if(levels.begin(), levels.end(),
                                        [&](const auto &l) { return l.first >= t && !l.second && mark_at(l.first - bit / 2); });
        if (start == levels.end())
            break;
        int code = 0;
        // Samples at 1.5, 2.5 and so on up to 5.5 bits after the start edge. For mark, mark,
        // space, space, mark the bits 1, 2 and 16 are set, which gives 19.
        for (int k = 0; k < 5; ++k)
            if (mark_at(start->first + (1.5 + k) * bit))
                code |= 1 << k;
        EXPECT_TRUE(mark_at(start->first + 6.5 * bit)) << "no stop element";
        codes.push_back(code);
        // Resumes within the stop element, which runs from 6 to 7.5 bits: past the data, but ahead
        // of the next start even when it follows at once.
        t = start->first + 6.5 * bit;
    }
    return codes;
}

std::vector<int> without_idle(std::vector<int> codes)
{
    // Removes every 31, including one that is a real shift before letters, so it suits texts where
    // that shift is not under test. For example 31 31 3 27 23 becomes 3 27 23.
    std::erase(codes, LTRS_SHIFT);
    return codes;
}

// A keyboard session keyed on the fake clock; what went out is read back
// from the recorded keying line.
class FskKeyboard : public FskTx {
protected:
    struct Sent {
        std::pair<bool, QString> result;
        std::vector<int> codes;
        std::vector<std::tuple<long long, std::size_t, QString>> progress;
        double end = 0.0;
    };
    Sent send(const std::shared_ptr<LiveText> &live, std::function<void(long long, std::size_t)> on_progress = {},
              PttCall off = [] { return true; })
    {
        // The recorder keeps using this clock until TearDown, which is why the clock is a member
        // and not a local of one call. It must be the same one that keys, or from and the event
        // times could not be compared.
        ports->clock = [this] { return clock.t; };
        const double from = clock.t;
        Sent sent;
        sent.result = run_with(std::nullopt, live,
                               [&](long long epoch, std::size_t count, const QString &ch) {
                                   sent.progress.emplace_back(epoch, count, ch);
                                   if (on_progress)
                                       on_progress(epoch, count);
                               },
                               [] { return true; }, std::move(off), &clock);
        sent.end = clock.t;
        const auto keys = ports->for_device(key_pty.path());
        EXPECT_FALSE(keys.empty());
        // Takes the latest port opened for the device; from leaves out what earlier sends put on
        // it. 45.45 has to match the default in run_with().
        if (!keys.empty())
            sent.codes = keyed_codes(keys.back()->events(), "dtr", 45.45, from);
        return sent;
    }
    FakeClock clock;
};

using Progress = std::vector<std::tuple<long long, std::size_t, QString>>;

TEST_F(FskKeyboard, TypedTextAfterItsDelayThenEndsWithoutCrLf)
{
    auto live = std::make_shared<LiveText>(QString(), 1.0, false, 2.0);
    ASSERT_TRUE(live->update(QStringLiteral("a1"), clock.t));
    const Sent sent = send(live);
    EXPECT_TRUE(sent.result.first) << sent.result.second.toStdString();
    EXPECT_EQ(sent.result.second, QStringLiteral("送信完了"));
    // LTRS after the lead-in, idle LTRS frames until the text is a second
    // old (keying starts 0.27 s after it was typed; frames of 165 ms), then
    // the text; no CR LF at the end.
    ASSERT_GE(sent.codes.size(), 4u);
    EXPECT_EQ(std::vector<int>(sent.codes.end() - 3, sent.codes.end()), (std::vector<int> {3, 27, 23}));
    const auto leading = std::count(sent.codes.begin(), sent.codes.end() - 3, LTRS_SHIFT);
    // All codes before the text are LTRS. The wait left is 1 - 0.27 = 0.73 s, about 4.4 frames of
    // 165 ms, so around five are expected and one either way is allowed.
    EXPECT_EQ(leading, static_cast<long>(sent.codes.size()) - 3);
    EXPECT_GE(leading, 4);
    EXPECT_LE(leading, 6);
    EXPECT_EQ(sent.progress, (Progress {{0, 1, "a"}, {0, 2, "1"}}));
    EXPECT_EQ(live->records(), (std::vector<char32_t> {U'a', U'1'}));
    EXPECT_FALSE(live->closing);
}

TEST_F(FskKeyboard, TextAddedWhileSendingAndIdleExpiry)
{
    auto live = std::make_shared<LiveText>(QString(), 0.0, true, 1.0);
    ASSERT_TRUE(live->update(QStringLiteral("A1"), clock.t));
    double last_char_at = 0.0;
    // Runs in the middle of the session, as a character is reported. update() takes the whole text
    // so far, not just the addition, and gets it in before the session can run idle.
    const Sent sent = send(live, [&](long long, std::size_t count) {
        last_char_at = clock.t;
        if (count == 2) {
            EXPECT_TRUE(live->update(QStringLiteral("A1 2"), clock.t));
        }
    });
    EXPECT_TRUE(sent.result.first) << sent.result.second.toStdString();
    // The added digit follows a space: FIGS again.
    EXPECT_EQ(without_idle(sent.codes), (std::vector<int> {3, 27, 23, 4, 27, 19}));
    EXPECT_EQ(sent.progress, (Progress {{0, 1, "A"}, {0, 2, "1"}, {0, 3, " "}, {0, 4, "2"}}));
    // Held open with LTRS frames for the idle time, ended on a frame boundary.
    EXPECT_TRUE(live->closing);
    const double frame = 7.5 / 45.45;
    // The idle time is 1 s and the session ends on a frame boundary after it; two frames of slack
    // put the upper limit at about 1.33 s.
    EXPECT_GE(sent.end - last_char_at, 1.0);
    EXPECT_LE(sent.end - last_char_at, 1.0 + 2 * frame);
    EXPECT_EQ(sent.codes.back(), LTRS_SHIFT);
}

TEST_F(FskKeyboard, ReplaySendsLtrsThenTheTextAgainUnderTheNewEpoch)
{
    auto live = std::make_shared<LiveText>(QString(), 0.0, false, 2.0);
    ASSERT_TRUE(live->update(QStringLiteral("12"), clock.t));
    const Sent sent = send(live, [&](long long epoch, std::size_t count) {
        if (epoch == 0 && count == 2) {
            // replay() returns the new epoch, 1. Called on the last character, it keeps the
            // session from ending; the count starts again at 1, and after the LTRS between the
            // passes 27 is needed before the digits once more. Both passes stay in records(),
            // hence four entries.
            EXPECT_EQ(live->replay(), 1);
        }
    });
    EXPECT_TRUE(sent.result.first) << sent.result.second.toStdString();
    EXPECT_EQ(sent.codes, (std::vector<int> {LTRS_SHIFT, 27, 23, 19, LTRS_SHIFT, 27, 23, 19}));
    EXPECT_EQ(sent.progress, (Progress {{0, 1, "1"}, {0, 2, "2"}, {1, 1, "1"}, {1, 2, "2"}}));
    EXPECT_EQ(live->records().size(), 4u);
}

TEST_F(FskKeyboard, StopEndsTheSessionAndReleasesPtt)
{
    // Held open with no idle limit, so the stop is what ends this session.
    auto live = std::make_shared<LiveText>(QString(), 0.0, true, std::nullopt);
    ASSERT_TRUE(live->update(QStringLiteral("AB"), clock.t));
    int off_calls = 0;
    const Sent sent = send(
        live,
        [&](long long, std::size_t count) {
            if (count == 1)
                engine->stop_tx();
        },
        [&] {
            ++off_calls;
            return true;
        });
    EXPECT_FALSE(sent.result.first);
    EXPECT_EQ(sent.result.second, QStringLiteral("送信中止"));
    EXPECT_EQ(off_calls, 1);
    // B is not recorded, as the stop came while A was reported, yet A's frame is whole on the
    // line: the stop does not cut the character already counted.
    EXPECT_EQ(live->records(), (std::vector<char32_t> {U'A'}));
    EXPECT_EQ(sent.codes, (std::vector<int> {LTRS_SHIFT, 3}));
    // The line is back at mark (DTR off) once the transmission is over.
    const auto events = ports->for_device(key_pty.path()).back()->events();
    const auto last = std::find_if(events.rbegin(), events.rend(), [](const auto &e) { return e.what == "dtr"; });
    ASSERT_NE(last, events.rend());
    EXPECT_FALSE(last->level);
}

// FSK and AFSK share one busy flag and one cancel event.
TEST_F(FskTx, SharesTheTransmitContractWithAfsk)
{
    test::FakeBackendScope fake;
    const int speaker = fake->add_device("Speaker", 0, 2);
    // Playing in real time keeps AFSK busy long enough for the FSK start below to meet it still
    // sending.
    fake->device(speaker).pace = 1.0 / 48000;  // plays in real time
    const Json out = "0";
    test::FinishRecorder afsk;
    afsk.engine = engine.get();
    ASSERT_TRUE(engine->send_text("CQ CQ CQ", out, 45.45, 2125, 2295, false, 0.5, [] { return true; },
                                  [] { return true; }, afsk.callback())
                    .ok);
    const auto refused = fsk::start_fsk(*engine, *radio, RadioSettings::from_json(radio_json),
                                        FskSettings::from_json(options),
                                        ToneSettings::from_json(Json {{"rtty_baud", 45.45}}),
                                        [] { return true; }, [] { return true; }, [](bool, const QString &) {},
                                        QStringLiteral("X"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, QStringLiteral("送信中です"));
    engine->stop_tx();
    ASSERT_TRUE(afsk.wait());
    EXPECT_EQ(afsk.message, QStringLiteral("送信中止"));
    ASSERT_TRUE(engine->wait_tx(5.0));

    // While FSK keys, neither AFSK sender may start.
    const int opened = fake->opened.load();
    FakeClock clock;
    std::vector<Result> tried;
    const auto result = run(
        QStringLiteral("X"),
        [&] {
            // Tried from the PTT on call, when FSK already holds the busy flag. The opened count
            // is unchanged at the end, so both are refused before an audio device is opened. tried
            // is read after run() has waited for the worker.
            tried.push_back(engine->send_text("X", out, 45.45, 2125, 2295, false, 0.5, {}, {}, {}));
            tried.push_back(start_live(*engine, std::make_shared<LiveText>(), out,
                                       ToneSettings::from_json(Json::object()), 0.5, {}, {}, {}, {}));
            return true;
        },
        [] { return true; }, &clock);
    EXPECT_TRUE(result.first) << result.second.toStdString();
    ASSERT_EQ(tried.size(), 2u);
    for (const auto &r : tried) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, QStringLiteral("送信中です"));
    }
    EXPECT_EQ(fake->opened.load(), opened);
}

// The settings dialog's external-line test borrows the held keying port.
TEST_F(FskTx, BorrowForPttTest)
{
    const Json stored {{"enabled", true}, {"com_port", key_pty.path()}, {"role", "ptt"}, {"line", "RTS"},
                       {"reversed", true}, {"delay_seconds", 0.1}};
    const ExternalControlSettings external = ExternalControlSettings::from_json(stored);
    EXPECT_EQ(fsk::borrow_for_ptt_test(*radio, external), nullptr) << "no session held yet";
    fsk::prepare_connection(*radio, RadioSettings::from_json(radio_json), FskSettings::from_json(options), external);
    ASSERT_TRUE(radio->_fsk_key_session);
    const auto held = radio->_fsk_key_session->port;
    // The port came up with the external line at its inactive level.
    const auto events = ports->for_device(key_pty.path()).at(0)->events();
    const auto before_open = std::find_if(events.begin(), events.end(), [](const auto &e) { return e.what == "rts"; });
    ASSERT_NE(before_open, events.end());
    EXPECT_FALSE(before_open->was_open);
    // Reversed means active low, so the inactive level is on. Setting it before the opening keeps
    // the line from signalling PTT for a moment.
    EXPECT_TRUE(before_open->level);

    QString upper = QString::fromStdString(key_pty.path()).toUpper();
    const auto with = [&](const char *key, Json value) {
        Json c = stored;
        c[key] = std::move(value);
        return c;
    };
    struct Case {
        const char *name;
        Json config;
        // Port means the held port is lent, None that nullptr comes back, and Conflict that an
        // Error is thrown.
        enum { Port, None, Conflict } expect;
    };
    // Each case but the first changes one stored setting. Another port gives nullptr, while a
    // changed role, line, polarity or enabled flag on the held port throws. For the polarity, the
    // held RTS rests on, while reversed false would need it off.
    const std::vector<Case> cases = {
        {"same settings", stored, Case::Port},
        {"port named in another case", with("com_port", upper.toStdString()), Case::Port},
        {"another port", with("com_port", "/dev/ttyS9"), Case::None},
        {"line disabled", with("enabled", false), Case::Conflict},
        {"prekey role", with("role", "prekey"), Case::Conflict},
        {"the keying line", with("line", "DTR"), Case::Conflict},
        {"no such line", with("line", "CTS"), Case::Conflict},
        {"other idle level", with("reversed", false), Case::Conflict},
    };
    for (const auto &c : cases) {
        try {
            const auto port = fsk::borrow_for_ptt_test(*radio, ExternalControlSettings::from_json(c.config));
            EXPECT_NE(c.expect, Case::Conflict) << c.name;
            EXPECT_EQ(port, c.expect == Case::Port ? held : nullptr) << c.name;
        } catch (const Error &e) {
            EXPECT_EQ(c.expect, Case::Conflict) << c.name;
            EXPECT_EQ(e.text(), tr("fsk.conflict")) << c.name;
        }
    }
    radio->disconnect();
    EXPECT_EQ(fsk::borrow_for_ptt_test(*radio, external), nullptr) << "disconnected";
    // Disconnecting closes the port itself; the copy held here does not keep it open.
    EXPECT_FALSE(held->is_open());
}

}  // namespace
}  // namespace ravelk
