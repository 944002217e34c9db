// The skimmer window's logic without widgets: input options and their
// checks, the tuning rule, and sessions of input from a recorded band, from
// sources that fail, and from one that never delivers.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "iq_signals.h"
#include "skimmer/ry_iq.h"
#include "skimmer/ry_skimmer.h"
#include "skimmer/skimmer_session.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

using ravelk::test::ui_key;
using ravelk::test::ui_text;

namespace ravelk {
namespace {

using ry_skimmer::InputOptions;
using ry_skimmer::SkimmerSession;
using test::Complex;

// These tests cover the skimmer's logic from the tuning rule through the input options to whole
// sessions, without any window. A session gets its source from a factory, which the fixture
// replaces to keep the sample, error and end callbacks and to play the device itself. Starting a
// source happens in the background and its result arrives through the event loop, while timeouts,
// errors and row ages are handled in refresh. Tests therefore have to let events run, advance the
// fixture's clocks and call refresh before they look at the state.
TEST(DialForMarkTest, AfskPutsTheMarkOnTheReceiveToneAndFskOnTheMark)
{
    struct Case {
        double mark;
        const char *method, *mode;
        double tone;
        std::int64_t dial;
    };
    // With afsk the dial lies one tone above the mark for LSB and one below for USB: 14085000 +
    // 2125 is 14087125. With fsk the tone is ignored. Ties round to the even hertz: 7040000 +
    // 1275.5 gives 7041275.5, which becomes 7041276. Mode names match in either case, with or
    // without the -D.
    for (const Case &c : {Case{14085000.0, "afsk", "LSB-D", 2125.0, 14087125},
                          Case{14085000.0, "afsk", "USB-D", 2125.0, 14082875},
                          Case{14085000.0, "afsk", "usb", 2125.0, 14082875},
                          Case{14085000.0, "fsk", "USB-D", 2125.0, 14085000},
                          Case{14085000.4, "fsk", "LSB-D", 2125.0, 14085000},
                          Case{14085000.5, "fsk", "LSB-D", 2125.0, 14085000}, // a tie to the even one
                          Case{14085001.5, "fsk", "LSB-D", 2125.0, 14085002},
                          Case{7040000.0, "afsk", "LSB", 1275.5, 7041276}})
        EXPECT_EQ(ry_skimmer::dial_for_mark(c.mark, QString::fromLatin1(c.method), QString::fromLatin1(c.mode), c.tone),
                  c.dial)
            << c.method << " " << c.mode << " " << c.mark;
}

TEST(InputOptionsTest, SavedRecordsPrefillAndBadFieldsTakeTheirDefaults)
{
    const Json saved = Json::parse(R"({"model": "IC-7760", "method": "rtl", "dll": "C:/sdr/rtlsdr.dll",
        "serial": "00000001", "center": 7.0415, "span": 40000, "reverse": true, "direct": 2})");
    // The centre is saved in MHz, and a valid saved value wins over the frequency passed as third
    // argument, here 21080000.
    const InputOptions o = InputOptions::from_saved(QStringLiteral("rtl"), saved, 21080000);
    EXPECT_EQ(o.model, QStringLiteral("IC-7760"));
    EXPECT_EQ(o.dll, QStringLiteral("C:/sdr/rtlsdr.dll"));
    EXPECT_EQ(o.serial, QStringLiteral("00000001"));
    EXPECT_DOUBLE_EQ(o.center, 7.0415);
    EXPECT_EQ(o.center_hz(), 7041500);
    EXPECT_EQ(o.span, 40000);
    EXPECT_TRUE(o.reverse);
    EXPECT_EQ(o.direct, 2);
    // A record written by to_json has to load into the same options, otherwise settings would
    // drift with each opening of the setup.
    EXPECT_EQ(InputOptions::from_saved(QStringLiteral("rtl"), o.to_json(), std::nullopt).to_json(), o.to_json());

    // Without a saved record the centre comes from the frequency passed in, or is 14.090 MHz when
    // there is none.
    const InputOptions none = InputOptions::from_saved(QStringLiteral("extio"), Json(), std::nullopt);
    EXPECT_EQ(none.model, QStringLiteral("IC-7610"));
    EXPECT_EQ(none.center_hz(), 14090000);
    EXPECT_EQ(none.span, 20000);
    EXPECT_FALSE(none.serial);
    EXPECT_EQ(InputOptions::from_saved(QStringLiteral("extio"), Json(), 7040000).center_hz(), 7040000);

    // Each field is wrong in type or range, and each is replaced on its own. A missing span
    // becomes 20000 as above, but an unknown one becomes 10000.
    const Json odd = Json::parse(R"({"model": 5, "span": 12345, "direct": 7, "reverse": "yes", "center": "x",
        "serial": 3})");
    const InputOptions fixed = InputOptions::from_saved(QStringLiteral("rtl"), odd, 3500000);
    EXPECT_EQ(fixed.model, QStringLiteral("IC-7610"));
    EXPECT_EQ(fixed.span, 10000) << "an unknown span selects the first entry";
    EXPECT_EQ(fixed.direct, 0);
    EXPECT_FALSE(fixed.reverse);
    EXPECT_EQ(fixed.center_hz(), 3500000);
    EXPECT_FALSE(fixed.serial);
}

TEST(InputOptionsTest, DllSearchKeepsTheMethodsFilesTwoLevelsDeep)
{
    QTemporaryDir dir;
    // The search goes by name and depth: extio needs a name that begins with it and ends in .dll,
    // in either case, while rtl accepts just the two library names. a/b is still searched and
    // a/b/c is not.
    for (const char *name : {"ExtIO_IC7610.dll", "extio_x.DLL", "a/ExtIO_deep.dll", "a/b/extio_two.dll",
                             "a/b/c/extio_three.dll", "notextio.dll", "extio.txt", "rtlsdr.dll", "a/LibRtlSdr.dll",
                             "a/rtlsdr2.dll"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(QFileInfo(path).path());
        test::write_file(path, "MZ");
    }
    const auto names = [&](const QString &method) {
        QStringList out;
        for (const QString &p : ry_skimmer::find_dlls(dir.path(), method))
            out << QDir(dir.path()).relativeFilePath(p);
        return out;
    };
    // The order is by character code, so the capital E comes before a, and a before the small e.
    EXPECT_EQ(names(QStringLiteral("extio")), (QStringList{QStringLiteral("ExtIO_IC7610.dll"),
                                                            QStringLiteral("a/ExtIO_deep.dll"),
                                                            QStringLiteral("a/b/extio_two.dll"),
                                                            QStringLiteral("extio_x.DLL")}));
    EXPECT_EQ(names(QStringLiteral("rtl")),
              (QStringList{QStringLiteral("a/LibRtlSdr.dll"), QStringLiteral("rtlsdr.dll")}));
    EXPECT_TRUE(ry_skimmer::find_dlls(dir.filePath(QStringLiteral("missing")), QStringLiteral("rtl")).isEmpty());
}

// A DLL header of the given machine (0x14C 32-bit, 0x8664 64-bit).
QByteArray pe_file(std::uint16_t machine)
{
    QByteArray bytes(0x100, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Byte 60 holds the offset of the PE header, here 0x80; the three higher bytes of the offset
    // stay zero.
    bytes[60] = char(0x80);
    // The length is given because the signature contains zero bytes, at which a plain string would
    // end.
    bytes.replace(0x80, 4, QByteArray("PE\0\0", 4));
    // The machine is stored low byte first: 0x8664 becomes 0x64, 0x86 and 0x14C becomes 0x4C,
    // 0x01.
    bytes[0x84] = char(machine & 0xFF);
    bytes[0x85] = char(machine >> 8);
    return bytes;
}

TEST(InputOptionsTest, AcceptingChecksTheInputAndKeepsTheSettingsOnFailure)
{
    QTemporaryDir dir;
    ConfigStore store(dir.filePath(QStringLiteral("ravelk.json")), dir.filePath(QStringLiteral("macros.json")));
    const QString root = dir.filePath(QStringLiteral("install"));
    QDir().mkpath(root + QStringLiteral("/lib/iq"));
    // Just the 32-bit bridge is installed, so an ExtIO DLL is acceptable or not depending on its
    // machine type.
    test::write_file(ry_skimmer::bridge_path(root, 32), "bridge");
    const QString dll64 = dir.filePath(QStringLiteral("ExtIO_64.dll"));
    const QString dll32 = dir.filePath(QStringLiteral("ExtIO_32.dll"));
    test::write_file(dll64, pe_file(0x8664));
    test::write_file(dll32, pe_file(0x14C));

    // Returns the error's text, or nothing when the options were accepted and saved. The options
    // are taken by value, so one attempt does not change what the next starts from.
    const auto attempt = [&](InputOptions o) -> QString {
        try {
            ry_skimmer::accept_options(store, o, root);
            return QString();
        } catch (const Error &e) {
            return e.text();
        }
    };
    InputOptions extio;
    extio.dll = dir.filePath(QStringLiteral("nothing.dll"));
    EXPECT_EQ(attempt(extio), QStringLiteral("ry.no_dll"));
    EXPECT_FALSE(store.data["ui"].contains("ry_skimmer_inputs")) << "no setting changed";

    extio.dll = dll64;
    const QString missing = attempt(extio);
    // The message names the missing 64-bit bridge, since a DLL can be loaded only by a process of
    // its own bitness.
    EXPECT_TRUE(missing.contains(ry_skimmer::bridge_path(root, 64))) << missing.toStdString();
    EXPECT_FALSE(store.data["ui"].contains("ry_skimmer_inputs"));

    InputOptions rtl;
    rtl.method = QStringLiteral("rtl");
    rtl.dll = dll64;
    // The same 64-bit DLL passes for rtl, which needs no bridge; what is missing is the serial
    // number of the device.
    EXPECT_EQ(attempt(rtl), QStringLiteral("ry.no_device"));
    rtl.serial = QStringLiteral("00000001");
    EXPECT_EQ(attempt(rtl), QString());

    extio.dll = dll32;
    extio.center = 21.08;
    EXPECT_EQ(attempt(extio), QString());
    ConfigStore reread(store.config_path(), store.macro_path());
    // Each method keeps its own record, so accepting extio leaves the rtl settings saved just
    // before it in place.
    const Json &inputs = reread.data["ui"]["ry_skimmer_inputs"];
    EXPECT_EQ(inputs["extio"]["dll"], dll32.toStdString());
    EXPECT_DOUBLE_EQ(inputs["extio"]["center"].get<double>(), 21.08);
    EXPECT_EQ(inputs["rtl"]["serial"], "00000001");

    // A failed save puts the records back as they were.
    const Json before = store.data["ui"]["ry_skimmer_inputs"];
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    extio.center = 7.04;
    EXPECT_EQ(attempt(extio), QStringLiteral("disk full"));
    ConfigStore::set_write_fault_for_tests({});
    EXPECT_EQ(store.data["ui"]["ry_skimmer_inputs"], before);

    InputOptions file;
    file.method = QStringLiteral("file");
    file.file = dir.filePath(QStringLiteral("none.wav"));
    // The path is set but no such file exists, and this gives the same request as choosing none.
    EXPECT_EQ(attempt(file), ui_key(u"Choose an IQ file."));
    InputOptions sound;
    sound.method = QStringLiteral("sound");
    EXPECT_EQ(attempt(sound), ui_key(u"Choose an input device."));
}

// ---- sessions ----

// A source of the test's making.
class FakeSource : public ry_skimmer::IQSource {
public:
    // Runs inside start, which the session calls away from the test's thread. A test can throw
    // here to fail the start or block here to delay it.
    std::function<void()> on_start;
    // Atomic because stop may come from the thread that finishes a late start while the test reads
    // the count.
    std::atomic<int> stops{0};
    void start() override
    {
        if (on_start)
            on_start();
    }
    void stop() override { ++stops; }
};

// The two clocks are separate because the session uses them for different things: wall time for
// the age of rows, monotonic time for the wait for IQ.
struct Clock {
    double wall = 1.8e9, mono = 100.0;
};

// A session whose clocks, transmit state, JA filter and source are controlled by the test. The
// functions hold a pointer to the fixture, so it must not be copied or moved once built.
struct SessionFixture {
    SkimmerSession session;
    Clock clock;
    bool tx = false, ja = false;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    ry_iq::SamplesCallback samples;
    ry_iq::ErrorCallback error;
    std::function<void()> end;

    SessionFixture()
    {
        session.clocks = {[this] { return clock.wall; }, [this] { return clock.mono; }};
        session.transmitting = [this] { return tx; };
        session.ja_only = [this] { return ja; };
        // The callbacks are empty until start_input has asked for a source, so a test may call
        // samples, error or end only after that. A second start would get the same source object
        // and replace the callbacks.
        session.source_factory = [this](const InputOptions &, ry_iq::SamplesCallback s, ry_iq::ErrorCallback e,
                                         std::function<void()> done) {
            samples = std::move(s);
            error = std::move(e);
            end = std::move(done);
            return source;
        };
    }
    // Must come before start_input, which refuses to start without options. The centre is in MHz,
    // so 14.07 stands for the 14070000 Hz used with the samples.
    void options(const char *method)
    {
        InputOptions o;
        o.method = QString::fromLatin1(method);
        o.center = 14.07;
        session.options = o;
    }
    // Ticks until pred holds (each tick 250 ms of both clocks).
    bool tick_until(const std::function<bool()> &pred, int ticks = 200)
    {
        // The default of 200 ticks gives 50 s on the session's clocks in about 4 s of real time.
        // qWait runs the event loop, so results from other threads arrive before refresh looks at
        // them.
        for (int i = 0; i < ticks; ++i) {
            QTest::qWait(20);
            clock.wall += 0.25;
            clock.mono += 0.25;
            session.refresh();
            if (pred())
                return true;
        }
        return false;
    }
};

TEST(SkimmerSessionTest, ARecordedBandGivesRowsAtTheMarksAndOutputLines)
{
    SessionFixture f;
    f.options("file");
    std::vector<Complex> iq;
    // The signals are centred 3000 Hz below and 4000 Hz above 14070000. The mark lies half the 170
    // Hz shift, 85 Hz, above each centre, which gives 14067085 and 14074085.
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nCQ DE JR1IQF JR1IQF K\nCQ DE JR1IQF JR1IQF K\n"), -3000.0,
                                     48000.0, 0.25));
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nQRZ DE 8J1RL 8J1RL\nQRZ DE 8J1RL 8J1RL\n"), 4000.0, 48000.0,
                                     0.25, true, 0.2));
    test::add_noise(iq, 0.01);
    std::atomic<bool> stop{false};
    std::thread player;
    f.source->on_start = [&] {
        player = std::thread([&] {
            // Each block of 4096 samples holds about 85 ms of signal and is sent every 20 ms,
            // roughly four times faster than real time. The last block may be shorter.
            for (std::size_t at = 0; at < iq.size() && !stop; at += 4096) {
                f.samples(std::span<const Complex>(iq).subspan(at, std::min<std::size_t>(4096, iq.size() - at)), 48000,
                          14070000.0, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    };
    QSignalSpy changed(&f.session, &SkimmerSession::changed);
    ASSERT_TRUE(f.session.start_input());
    // Between the request and the end of the source's start, all three controls are off, so the
    // user can neither start twice nor change the settings under a starting device.
    EXPECT_FALSE(f.session.start_enabled);
    EXPECT_FALSE(f.session.stop_enabled);
    EXPECT_FALSE(f.session.settings_enabled);
    EXPECT_EQ(f.session.status, tr("ry.connecting"));
    ASSERT_TRUE(test::wait_until([&] { return f.session.stop_enabled; }));
    // The band holds four lines, two from each station; three are enough to have heard at least
    // one station twice.
    ASSERT_TRUE(f.tick_until([&] { return f.session.rows.size() >= 2 && f.session.output.size() >= 3; }));
    const auto rows = f.session.visible_rows();
    const auto row_at = [&](std::int64_t hz) {
        // Six hertz either way allows for the decoder's frequency steps; the two signals are 7000
        // Hz apart, so a match is unambiguous.
        return std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return std::abs(r.hz - hz) <= 6; });
    };
    ASSERT_NE(row_at(14070000 - 3000 + 85), rows.end());
    EXPECT_EQ(row_at(14070000 - 3000 + 85)->call, QStringLiteral("JR1IQF"));
    ASSERT_NE(row_at(14070000 + 4000 + 85), rows.end());
    EXPECT_EQ(row_at(14070000 + 4000 + 85)->call, QStringLiteral("8J1RL"));
    // The mark in MHz with six decimals (within a bin of the true one), the
    // call and the line.
    EXPECT_TRUE(std::any_of(f.session.output.begin(), f.session.output.end(), [](const QString &l) {
        // The sixth decimal is left open, so marks from 14067080 to 14067089 Hz pass.
        return l.startsWith(QStringLiteral("14.06708")) && l.endsWith(QStringLiteral("  JR1IQF  CQ DE JR1IQF JR1IQF K"));
    })) << f.session.output.join(u'|').toStdString();
    EXPECT_EQ(f.session.rows.size(), 2u) << "each signal keeps one row";
    EXPECT_TRUE(f.session.status.startsWith(tr("ry.receiving")));
    EXPECT_TRUE(f.session.spectrum);
    EXPECT_TRUE(f.session.first_iq);
    EXPECT_GT(changed.count(), 0);

    // The worker is fetched while the session runs, so that it can still be asked about its state
    // after the stop.
    const auto worker = f.session.worker();
    f.session.stop_input();
    // The player is stopped after the session, so blocks may still arrive during and after
    // stop_input; the session has to tolerate them.
    stop = true;
    player.join();
    EXPECT_TRUE(worker->stopped());
    EXPECT_EQ(f.source->stops.load(), 1);
    EXPECT_FALSE(f.session.running());
    EXPECT_EQ(f.session.status, tr("ry.stopped"));
    EXPECT_TRUE(f.session.start_enabled && f.session.settings_enabled && !f.session.stop_enabled);

    // Rows age out after 120 s of wall clock; the JA filter hides rows
    // outside the JA sections (14.067085 is not in one).
    f.ja = true;
    // The filter hides rows without removing them: 14067085 lies below the section that starts at
    // 14070000, and 14074085 stays visible.
    EXPECT_EQ(f.session.visible_rows().size(), 1u);
    f.ja = false;
    f.clock.wall += 121.0;
    // Old rows leave during refresh, which therefore also has to work after the input was stopped.
    f.session.refresh();
    EXPECT_TRUE(f.session.rows.empty());
}

TEST(SkimmerSessionTest, FailuresStopTheInputAndShowTheirError)
{
    const QString hint = tr("ry.log_hint");
    {
        SCOPED_TRACE("start fails");
        SessionFixture f;
        f.options("rtl");
        // The exception is thrown away from the test's thread, and the session has to carry it
        // over. No refresh is needed for it to show.
        f.source->on_start = [] { throw Error(QStringLiteral("RTL-SDR: serial / device")); };
        f.session.start_input();
        ASSERT_TRUE(test::wait_until([&] { return f.session.status_error; }));
        EXPECT_EQ(f.session.failure, QStringLiteral("RTL-SDR: serial / device"));
        EXPECT_TRUE(f.session.status.contains(QStringLiteral("RTL-SDR: serial / device")));
        EXPECT_TRUE(f.session.status.endsWith(hint));
        EXPECT_FALSE(f.session.running());
        EXPECT_TRUE(f.session.start_enabled);
        // A source whose start failed is stopped too, since it may already have opened part of its
        // device.
        EXPECT_GE(f.source->stops.load(), 1);
    }
    {
        SCOPED_TRACE("source reports an error while running");
        SessionFixture f;
        f.options("extio");
        f.session.start_input();
        ASSERT_TRUE(test::wait_until([&] { return f.session.stop_enabled; }));
        const auto worker = f.session.worker();
        // An error from a running source is picked up in refresh, so four ticks are allowed. It
        // has two lines, and the second must be in the status as well.
        f.error(QStringLiteral("bridge said goodbye\nExtIO (exit=3)"));
        ASSERT_TRUE(f.tick_until([&] { return f.session.status_error; }, 4));
        EXPECT_TRUE(f.session.status.contains(QStringLiteral("ExtIO (exit=3)")));
        EXPECT_TRUE(worker->stopped());
        EXPECT_FALSE(f.session.running());
        // A late error of the stopped run no longer reaches the window.
        f.error(QStringLiteral("late"));
        f.session.refresh();
        EXPECT_FALSE(f.session.status.contains(QStringLiteral("late")));
    }
    {
        SCOPED_TRACE("no IQ for 15 s");
        SessionFixture f;
        f.options("rtl");
        f.session.start_input();
        ASSERT_TRUE(test::wait_until([&] { return f.session.stop_enabled; }));
        EXPECT_EQ(f.session.status, tr("ry.wait_iq"));
        // 59 steps of 0.25 s make 14.75 s, just under the limit; the half second after them makes
        // 15.25 s. Only the monotonic clock moves, so the limit must not depend on wall time.
        for (int i = 0; i < 59; ++i) {
            f.clock.mono += 0.25;
            f.session.refresh();
        }
        EXPECT_TRUE(f.session.running()) << "14.75 s without data";
        f.clock.mono += 0.5;
        f.session.refresh();
        EXPECT_FALSE(f.session.running());
        // The failure keeps the message key and the status shows its translation, so code can
        // compare the one while the user reads the other.
        EXPECT_EQ(f.session.failure, QStringLiteral("ry.no_iq"));
        EXPECT_TRUE(f.session.status.contains(tr("ry.no_iq")));
    }
    {
        // The end of a file is a normal stop: no failure, the notice in the
        // normal colour, and an INFO record with the translated text.
        SCOPED_TRACE("the file ends");
        QTemporaryDir logs;
        // The log goes to a folder of this block's own, so the checks below see the records of
        // this session alone.
        diagnostics::configure(logs.path());
        SessionFixture f;
        f.options("file");
        f.session.start_input();
        ASSERT_TRUE(test::wait_until([&] { return f.session.stop_enabled; }));
        f.end();
        ASSERT_TRUE(f.tick_until([&] { return !f.session.running(); }, 4));
        EXPECT_TRUE(f.session.failure.isEmpty()) << f.session.failure.toStdString();
        EXPECT_FALSE(f.session.status_error);
        EXPECT_EQ(f.session.status, ui_text(u"The IQ file has been played to its end."));
        EXPECT_TRUE(f.session.start_enabled);
        EXPECT_FALSE(f.session.stop_enabled);
        const QString log = QString::fromUtf8(test::read_file(QDir(logs.path()).filePath(QStringLiteral("ry_skimmer.log"))));
        EXPECT_FALSE(log.contains(QStringLiteral(" ERROR "))) << log.toStdString();
        // The key must have been translated before it was logged; a bare key would tell a reader
        // of the log little.
        EXPECT_FALSE(log.contains(ui_key(u"The IQ file has been played to its end."))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(" INFO Input ended: ") +
                                 ui_text(u"The IQ file has been played to its end.")))
            << log.toStdString();
        // The log folder applies to the whole process and is about to be removed with logs, so
        // logging is pointed away from it first.
        diagnostics::configure(QString());
    }
    {
        SCOPED_TRACE("the engine fails");
        SessionFixture f;
        f.options("file");
        f.session.start_input();
        ASSERT_TRUE(test::wait_until([&] { return f.session.stop_enabled; }));
        const std::vector<Complex> block(512);
        f.samples(block, 5000, 14090000.0, false); // a rate the engine refuses
        // Twenty ticks are 5 s of session time, well below the 15 s limit for missing IQ, so the
        // stop has to come from the refused rate.
        ASSERT_TRUE(f.tick_until([&] { return !f.session.running(); }, 20));
        EXPECT_EQ(f.session.failure, QStringLiteral("IQ rate/center"));
    }
}

TEST(SkimmerSessionTest, TransmissionBlocksOnlyTheIcomInput)
{
    for (const char *method : {"extio", "rtl"}) {
        SessionFixture f;
        f.tx = true;
        f.options(method);
        // While transmitting, extio is refused at once with a message, but rtl starts normally and
        // leaves no failure.
        f.session.start_input();
        const bool extio = QLatin1String(method) == QLatin1String("extio");
        EXPECT_EQ(f.session.running(), !extio) << method;
        EXPECT_EQ(f.session.failure, extio ? ui_key(u"Wait for transmission to finish.") : QString())
            << method;
        // For extio nothing is running here, so stop_input must also accept a session that never
        // started.
        f.session.stop_input();
    }
    SessionFixture none;
    EXPECT_FALSE(none.session.start_input()) << "no options: the window runs the setup";
}

TEST(SkimmerSessionTest, AStartThatEndsAfterStopStopsItsOwnSource)
{
    SessionFixture f;
    f.options("rtl");
    // Holds the source inside start until the test lets it go, which fixes the order: start
    // requested, input stopped, start finished.
    std::atomic<bool> release{false};
    f.source->on_start = [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    f.session.start_input();
    // Must return while start is still blocked. It stops the source once, so a source has to
    // accept stop during its own start.
    f.session.stop_input();
    EXPECT_EQ(f.source->stops.load(), 1);
    release = true;
    // The device may have opened after the first stop, so the late start stops its source again.
    // Without this second call it would stay open with no session to close it.
    ASSERT_TRUE(test::wait_until([&] { return f.source->stops.load() == 2; }));
    // The late success must not be shown either: the stop control stays off and the status remains
    // stopped.
    EXPECT_FALSE(f.session.stop_enabled);
    EXPECT_EQ(f.session.status, tr("ry.stopped"));
}

} // namespace
} // namespace ravelk
