// The transmit contract of the one-shot sender, on a scripted backend.
#include "core/diagnostics.h"
#include "fake_backend.h"
#include "modem/audio_engine.h"
#include "modem/rtty_codec.h"
#include "support/test_support.h"
#include "tx_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using test::FakeBackendScope;
using test::FinishRecorder;
using test::PttMode;
using test::PttScript;

const Json OUT = "0"; // a device number stored by an older release: device 0

// One row of the transmit table: how the key-on and key-off calls answer, what is changed before
// the send, and what the engine must then report and do with the stream.
struct TxCase {
    const char *name;
    PttMode on;
    PttMode off;
    // May be null. It receives the key-on script but not the key-off one, whose answer is set
    // entirely by the off field.
    std::function<void(test::FakeBackend &, AudioEngine &, PttScript &)> setup;
    bool ok;
    QString message;
    bool stream_opened;
    bool aborted;
};

class TransmitContract : public ::testing::TestWithParam<TxCase> {
protected:
    void SetUp() override
    {
        // The log is written to this directory and the test reads tx.log back from it, so an
        // invalid directory has to stop the test before its body runs.
        ASSERT_TRUE(dir.isValid());
        diagnostics::configure(dir.path());
        // The first device added gets index 0, which OUT selects and the rows reach through
        // device(0).
        fake->add_device("Speaker", 0, 2);
    }
    QTemporaryDir dir;
    FakeBackendScope fake;
};

TEST_P(TransmitContract, StartsAndStops)
{
    const TxCase &c = GetParam();
    AudioEngine engine;
    PttScript on, off;
    on.mode = c.on;
    off.mode = c.off;
    // Runs before the send so that hooks and faults are in place when it begins. PttScript looks
    // up its side effect at the moment of the call, so setting it here is early enough.
    if (c.setup)
        c.setup(*fake.backend, engine, on);
    FinishRecorder finish;
    finish.engine = &engine;
    // The Result covers the start alone. Rows that fail at PTT or at opening the stream still
    // start with ok, and their failure arrives through finish.
    const Result started = engine.send_text("CQ TEST", OUT, 45.45, 2125, 2295, false, 0.5, on.call(), off.call(),
                                            finish.callback());
    ASSERT_TRUE(started.ok) << started.message.toStdString();
    EXPECT_EQ(started.message, QStringLiteral("送信開始"));
    ASSERT_TRUE(finish.wait());
    EXPECT_TRUE(engine.wait_tx(5.0));
    EXPECT_EQ(finish.calls, 1);
    EXPECT_FALSE(finish.busy_at_finish); // busy cleared before finished
    EXPECT_FALSE(engine.tx_active.load());
    EXPECT_EQ(finish.ok, c.ok);
    EXPECT_EQ(finish.message, c.message);
    EXPECT_EQ(fake->opened.load() > 0, c.stream_opened);
    EXPECT_EQ(fake->open_now.load(), 0); // everything opened was closed
    EXPECT_EQ(fake->aborts[0] > 0, c.aborted);
    // A Missing script hands out an empty call, so there is nothing to count. In the other rows
    // key-off runs exactly once, even when key-on was refused or threw and no stream was opened.
    if (c.off != PttMode::Missing) {
        EXPECT_EQ(off.calls.load(), 1); // released in every case
    }
    // A completed send has written the whole text at the amplitude given to send_text. The sizes
    // are compared first because the loop indexes written by the length of audio. The stride of 97
    // does not divide 960, so the compared positions drift through the blocks: 873 lies in the
    // first, and 970 is offset 10 of the second.
    if (c.ok) {
        const auto audio = encode_text_audio("CQ TEST", 48000, 45.45, 2125, 2295, false, 1.0);
        const auto written = fake->samples(0);
        ASSERT_EQ(written.size(), audio.size());
        for (std::size_t i = 0; i < audio.size(); i += 97)
            ASSERT_FLOAT_EQ(written[i], audio[i] * 0.5f);
    }
    // A matching line reads "AFSK completed success=True 送信完了", so the log has to carry the same
    // message as the callback.
    const QByteArray log = test::read_file(QDir(dir.path()).filePath("tx.log"));
    EXPECT_TRUE(log.contains((QStringLiteral("AFSK completed success=") + (c.ok ? "True " : "False ") + c.message).toUtf8()))
        << log.toStdString();
}

const QString FAILED = QStringLiteral("送信失敗: ");
// Must stay below FAILED: globals of one source file are initialised in order of definition, and
// this one copies the prefix.
const QString NOT_CONFIRMED = FAILED + QStringLiteral("PTTを確認できないため送信しませんでした");

// Key-on and key-off are judged differently. Key-on must answer exactly true: false, no answer or
// no call at all ends the send before a stream is opened. Key-off spoils a finished send only by
// answering false or throwing, while no answer or no call still counts as success. Stops and
// stalls while the stream is running lead to an abort; a failed close does not.
INSTANTIATE_TEST_SUITE_P(
    Table, TransmitContract,
    ::testing::Values(
        TxCase{"clean", PttMode::True, PttMode::True, nullptr, true, "送信完了", true, false},
        TxCase{"release_answers_none", PttMode::True, PttMode::None, nullptr, true, "送信完了", true, false},
        TxCase{"no_release_call", PttMode::True, PttMode::Missing, nullptr, true, "送信完了", true, false},
        TxCase{"ptt_false", PttMode::False, PttMode::True, nullptr, false, NOT_CONFIRMED, false, false},
        TxCase{"ptt_not_exactly_true", PttMode::None, PttMode::True, nullptr, false, NOT_CONFIRMED, false, false},
        TxCase{"ptt_missing", PttMode::Missing, PttMode::True, nullptr, false, NOT_CONFIRMED, false, false},
        TxCase{"ptt_throws", PttMode::Throws, PttMode::True, nullptr, false, FAILED + "line busy", false, false},
        TxCase{"release_false", PttMode::True, PttMode::False, nullptr, false,
               "PTT解除を確認できません。無線機を確認してください。", true, false},
        TxCase{"release_throws", PttMode::True, PttMode::Throws, nullptr, false, "PTT解除失敗: line busy", true, false},
        TxCase{"stop_in_ptt_wait", PttMode::True, PttMode::True,
               [](test::FakeBackend &, AudioEngine &e, PttScript &on) { on.side_effect = [&e] { e.stop_tx(); }; },
               false, "送信中止", false, false},
        TxCase{"stop_mid_stream", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &e, PttScript &) {
                   // The second argument is the running total of samples, so the stop comes at
                   // 4800 samples, 0.1 s into the audio at 48000 Hz.
                   b.on_write = [&e](int, std::size_t total) {
                       if (total >= 960 * 5)
                           e.stop_tx();
                   };
               },
               false, "送信中止", true, true},
        TxCase{"stalled_write", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &, PttScript &) { b.device(0).stall_after = 960 * 3; }, false,
               FAILED + "audio output stalled", true, true},
        TxCase{"device_vanishes_mid_stream", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &, PttScript &) { b.device(0).vanish_after = 960 * 4; }, false,
               FAILED + "Device unavailable", true, true},
        TxCase{"drain_never_ends", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &, PttScript &) { b.device(0).drain_hangs = true; }, false,
               FAILED + "audio output stalled", true, true},
        TxCase{"abort_fails", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &e, PttScript &) {
                   // The stop on the first write leads to the abort, which then fails. The abort
                   // failure is reported in place of the plain "送信中止".
                   b.device(0).fail_abort = true;
                   b.on_write = [&e](int, std::size_t) { e.stop_tx(); };
               },
               false, "音声停止失敗: abort refused", true, true},
        TxCase{"close_fails", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &, PttScript &) { b.device(0).fail_close = true; }, false,
               "音声終了失敗: close refused", true, false},
        TxCase{"open_fails", PttMode::True, PttMode::True,
               [](test::FakeBackend &b, AudioEngine &, PttScript &) { b.device(0).fail_open = true; }, false,
               FAILED + "Device unavailable", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

class TransmitStarter : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagnostics::configure(dir.path());
        fake->add_device("Speaker", 0, 2);
    }
    QTemporaryDir dir;
    FakeBackendScope fake;
};

TEST_F(TransmitStarter, RefusesWhileBusyAndLeavesTheRunningOneAlone)
{
    // The pace is in seconds per sample: 960 samples take 5 ms instead of 20 ms. The first send
    // must still be running when the second is requested.
    fake->device(0).pace = 1.0 / 48000 / 4; // four times real time
    AudioEngine engine;
    PttScript on, off;
    FinishRecorder first;
    ASSERT_TRUE(engine.send_text("RYRYRY", OUT, 45.45, 2125, 2295, false, 0.3, on.call(), off.call(), first.callback()).ok);
    FinishRecorder second;
    const Result refused = engine.send_text("X", OUT, 45.45, 2125, 2295, false, 0.9, on.call(), off.call(), second.callback());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, QStringLiteral("送信中です"));
    EXPECT_DOUBLE_EQ(engine.tx_gain(), 0.3); // the refused start changed nothing
    ASSERT_TRUE(first.wait());
    EXPECT_TRUE(first.ok);
    // A refusal is reported by the Result alone; the callback of the refused send is not called.
    EXPECT_EQ(second.calls, 0);
    // Both sends share this script, so a refused start that keyed the radio would raise the count
    // to 2.
    EXPECT_EQ(on.calls.load(), 1);
}

TEST_F(TransmitStarter, UnresolvableDeviceIsRefusedWithoutTouchingTheFlag)
{
    AudioEngine engine;
    // Set beforehand so that a start which cleared the flag before resolving the device would be
    // noticed below.
    engine.tx_cancel.set();
    PttScript on, off;
    FinishRecorder finish;
    // A full device identity that matches nothing in the fake, which has just "Speaker". The
    // refusal names the device by its name field.
    const Json gone = {{"backend", "ALSA"}, {"id", "ALSA:5:USB Audio"}, {"kind", "output"}, {"name", "USB Audio"}, {"index", 5}};
    const Result r = engine.send_text("X", gone, 45.45, 2125, 2295, false, 0.5, on.call(), off.call(), finish.callback());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("音声デバイスが未接続または無効です: USB Audio"));
    EXPECT_FALSE(engine.tx_active.load());
    EXPECT_TRUE(engine.tx_cancel.is_set());
    const Result unset = engine.send_text("X", "UNSET", 45.45, 2125, 2295, false, 0.5, on.call(), off.call(), finish.callback());
    EXPECT_EQ(unset.message, QStringLiteral("Audio OUT: 未設定"));
    // Covers both refusals above: neither keyed the radio nor reported a finish.
    EXPECT_EQ(on.calls.load(), 0);
    EXPECT_EQ(finish.calls, 0);
}

TEST_F(TransmitStarter, GainChangeTakesEffectAtTheNextBlock)
{
    AudioEngine engine;
    engine.set_tx_gain(0.2); // replaced by the amplitude of the send
    // The hook sees a total of 2880 once the third block is written, so the new gain first applies
    // to sample 2880.
    fake->on_write = [&engine](int, std::size_t total) {
        if (total == 960 * 3)
            engine.set_tx_gain(0.1);
    };
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(engine.send_text("TEST", OUT, 45.45, 2125, 2295, false, 0.8, on.call(), off.call(), finish.callback()).ok);
    ASSERT_TRUE(finish.wait());
    ASSERT_TRUE(finish.ok);
    const auto audio = encode_text_audio("TEST", 48000, 45.45, 2125, 2295, false, 1.0);
    const auto written = fake->samples(0);
    ASSERT_EQ(written.size(), audio.size());
    // Every sample is compared here, because a gain that changed a few samples early or late would
    // slip through a stride.
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const float gain = i < 960 * 3 ? 0.8f : 0.1f;
        ASSERT_FLOAT_EQ(written[i], audio[i] * gain) << i;
    }
}

TEST_F(TransmitStarter, WaitFromTheFinishedCallbackReturnsAtOnce)
{
    AudioEngine engine;
    PttScript on, off;
    std::atomic<bool> returned{false};
    FinishRecorder finish;
    auto inner = finish.callback();
    ASSERT_TRUE(engine.send_text("E", OUT, 45.45, 2125, 2295, false, 0.5, on.call(), off.call(),
                                 [&](bool ok, const QString &m) {
                                     // The callback belongs to the send being waited for, so a
                                     // blocking wait would hold up its own finish. The 30 s limit
                                     // is longer than the 5 s allowed below, which turns such a
                                     // block into a failure.
                                     returned = engine.wait_tx(30.0);
                                     inner(ok, m);
                                 }).ok);
    ASSERT_TRUE(finish.wait(5.0));
    EXPECT_TRUE(returned.load());
}

TEST_F(TransmitStarter, GainSetters)
{
    AudioEngine engine;
    // Out-of-range values are clamped, not refused: 0.01 becomes the receive floor 0.05, 1.5 and
    // -1 become the transmit limits 0.9 and 0.0, and a squelch of 12 becomes 10.
    engine.set_rx_gain(0.01);
    EXPECT_DOUBLE_EQ(engine.rx_gain(), 0.05);
    engine.set_tx_gain(1.5);
    EXPECT_DOUBLE_EQ(engine.tx_gain(), 0.9);
    engine.set_tx_gain(-1);
    EXPECT_DOUBLE_EQ(engine.tx_gain(), 0.0);
    engine.set_decode_sq(12);
    EXPECT_EQ(engine.decoder.sq_level, 10);
    const auto gen = engine.decode_generation();
    engine.set_decode_enabled(false);
    EXPECT_EQ(engine.decode_generation(), gen + 1);
    // Switching decoding off raised the generation by one. New tones set while it is off reach the
    // decoder without raising it again.
    engine.configure_decoder(50, 1275, 1445, true);
    EXPECT_EQ(engine.decode_generation(), gen + 1);
    EXPECT_DOUBLE_EQ(engine.decoder.mark_hz, 1275);
}

} // namespace
} // namespace ravelk
