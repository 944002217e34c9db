// Keyboard sessions and the live AFSK transmitter on a scripted backend
// paced faster than real time.
#include "core/diagnostics.h"
#include "core/station_settings.h"
#include "fake_backend.h"
#include "modem/decoder.h"
#include "modem/live_tx.h"
#include "support/test_support.h"
#include "tx_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace ravelk {
namespace {

using test::FakeBackendScope;
using test::FinishRecorder;
using test::PttMode;
using test::PttScript;

// The decoder runs at the settings the fixture transmits with, and the returned text keeps CR and
// LF, so a test can tell whether the line ending was sent.
std::string decode(const std::vector<float> &samples)
{
    std::string out;
    RTTYDecoder d(48000, 45.45, 2125, 2295, false, [&out](char c) { out += c; });
    d.feed(samples);
    return out;
}

TEST(ToneEncoder, ShiftRulesPerCharacterAndIdle)
{
    // One encoder serves all the checks below, in this order, because the shift state left by one
    // character decides the length of the next.
    ToneEncoder e(48000, 45.45, 2125, 2295, false);
    // A frame is 7.5 bits, about 7920.8 samples, so a result of 2 means a shift code plus the
    // character, about 15842 samples. The 0.01 tolerance absorbs rounding to whole samples.
    auto frames = [](const std::vector<float> &a) { return static_cast<double>(a.size()) / (7.5 * 48000 / 45.45); };
    EXPECT_NEAR(frames(e.character(U'1')), 2, 0.01);  // FIGS 1
    EXPECT_NEAR(frames(e.character(U'2')), 1, 0.01);  // 2
    EXPECT_NEAR(frames(e.character(U' ')), 1, 0.01);  // space
    EXPECT_NEAR(frames(e.character(U'3')), 2, 0.01);  // FIGS again after a space
    EXPECT_NEAR(frames(e.character(U'\n')), 2, 0.01); // CR LF
    EXPECT_NEAR(frames(e.idle()), 1, 0.01);           // LTRS
    // The idle LTRS frame also clears the encoder's own shift state. If it did not, '4' would go
    // out without FIGS and be read as a letter.
    EXPECT_FALSE(e.shift.figures);
    EXPECT_NEAR(frames(e.character(U'4')), 2, 0.01); // FIGS after an idle frame
    EXPECT_NEAR(frames(e.character(U'a')), 2, 0.01); // LTRS A
    // The whole stream is one continuous sine.
    ToneEncoder f(48000, 45.45, 2125, 2295, false);
    // The parts are joined before checking so that the seams between separate character() calls
    // are tested as well; going from Y to 5 also puts a shift code into the stream.
    std::vector<float> all;
    for (char32_t c : {U'R', U'Y', U'5'}) {
        const auto part = f.character(c);
        all.insert(all.end(), part.begin(), part.end());
    }
    // At full amplitude the bound is about 0.30 per sample. A phase restart at a tone or character
    // boundary can step further than that.
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LE(std::abs(all[i] - all[i - 1]), 2 * M_PI * 2295 / 48000 * 1.0001);
}

// Device 0 is the usual primary and device 1 serves as the secondary. The fake backend is declared
// before the engine, so it outlives the engine at teardown.
class LiveTx : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagnostics::configure(dir.path());
        fake->add_device("Speaker", 0, 2);
        fake->add_device("Headphones", 0, 2);
        // Four times faster than real time.
        fake->device(0).pace = fake->device(1).pace = 1.0 / 48000 / 4;
    }
    // The Result only tells whether the session was accepted. Device and PTT failures arrive later
    // through the finish callback, so tests check both. The 0.5 passed on is the primary gain.
    Result start(std::shared_ptr<LiveText> s, PttScript &on, PttScript &off, FinishRecorder &finish,
                 bool offline = false, Json device = "0")
    {
        finish.engine = &engine;
        return start_live(engine, std::move(s), device, ToneSettings::from_json(advanced), 0.5, on.call(), off.call(),
                          finish.callback(),
                          [this](long long epoch, std::size_t count, const QString &) {
                              // Progress is recorded under the lock; the tests read the list only
                              // after finish.wait() has returned.
                              std::lock_guard lock(m);
                              if (progress.empty())
                                  first_progress = monotonic_now();
                              progress.emplace_back(epoch, count);
                          },
                          offline);
    }
    QTemporaryDir dir;
    FakeBackendScope fake;
    AudioEngine engine;
    // These values must stay equal to those in decode(), or the recorded audio no longer turns
    // back into text.
    const Json advanced = {{"rtty_baud", 45.45}, {"mark_hz", 2125.0}, {"space_hz", 2295.0}, {"invert", false}};
    std::mutex m;
    std::vector<std::pair<long long, std::size_t>> progress;
    double first_progress = 0.0;
};

TEST_F(LiveTx, WithoutHoldEndsAfterTheTextWithCrLf)
{
    // The clock is read before LiveText is built, so the measured delay covers the entire 0.5 s
    // correction window given to its constructor.
    const double built = monotonic_now();
    auto s = std::make_shared<LiveText>("ABC", 0.5, false);
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(start(s, on, off, finish).ok);
    ASSERT_TRUE(finish.wait(15));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(finish.message, "送信完了");
    EXPECT_FALSE(finish.busy_at_finish);
    const auto audio = fake->samples(0);
    EXPECT_EQ(decode(audio), "ABC\r\n");
    // Nothing but lead-in and LTRS frames during the correction window.
    EXPECT_GE(first_progress - built, 0.5);
    EXPECT_EQ(on.calls.load(), 1);
    EXPECT_EQ(off.calls.load(), 1);
    // Each typed character is reported once with a running count under epoch 0. The closing CR LF
    // is sent but adds no entry.
    EXPECT_EQ(progress, (std::vector<std::pair<long long, std::size_t>>{{0, 1}, {0, 2}, {0, 3}}));
    const QByteArray log = test::read_file(QDir(dir.path()).filePath("tx.log"));
    EXPECT_TRUE(log.contains("Direct AFSK completed success=True 送信完了"));
}

TEST_F(LiveTx, HoldEndsAfterTheIdleTimeWithoutCrLf)
{
    // With hold on, the session stays open after its last character and closes itself once 0.5 s
    // pass without new text.
    auto s = std::make_shared<LiveText>("AB 12", 0.0, true, 0.5);
    PttScript on, off;
    FinishRecorder finish;
    const double t0 = monotonic_now();
    ASSERT_TRUE(start(s, on, off, finish).ok);
    ASSERT_TRUE(finish.wait(15));
    EXPECT_GE(monotonic_now() - t0, 0.5);
    EXPECT_TRUE(finish.ok);
    EXPECT_TRUE(s->closing);
    // The idle LTRS frames sent while holding print nothing, so the decoded text must match
    // exactly, including the figures after the space.
    EXPECT_EQ(decode(fake->samples(0)), "AB 12");
}

TEST_F(LiveTx, ReplayStartsAgainUnderANewEpoch)
{
    auto s = std::make_shared<LiveText>("AB", 0.0, true, 0.6);
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(start(s, on, off, finish).ok);
    // Waiting for both records ensures that the first pass is complete; the 0.6 s idle time then
    // leaves the session open long enough for replay() to reach it.
    ASSERT_TRUE(test::wait_until([&] { return s->records().size() == 2; }, 10000));
    s->replay();
    ASSERT_TRUE(finish.wait(15));
    EXPECT_TRUE(finish.ok);
    // The count restarts at 1 with the new epoch, which lets a listener tell the second A from the
    // first. The records, by contrast, accumulate to four.
    EXPECT_EQ(progress, (std::vector<std::pair<long long, std::size_t>>{{0, 1}, {0, 2}, {1, 1}, {1, 2}}));
    EXPECT_EQ(decode(fake->samples(0)), "ABAB");
    EXPECT_EQ(s->records().size(), 4u);
}

TEST_F(LiveTx, StopAbortsAndReleases)
{
    // The 5 s idle time keeps the session from ending by itself, so the finish seen here comes
    // from stop_tx().
    auto s = std::make_shared<LiveText>("ABCDEFGHIJ", 0.0, true, 5.0);
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(start(s, on, off, finish).ok);
    ASSERT_TRUE(test::wait_until([&] { return s->records().size() >= 2; }, 10000));
    engine.stop_tx();
    ASSERT_TRUE(finish.wait(5));
    EXPECT_FALSE(finish.ok);
    EXPECT_EQ(finish.message, "送信中止");
    EXPECT_EQ(off.calls.load(), 1);
    EXPECT_GE(fake->aborts[0], 1);
    // Stopping after two of ten characters must cut the text short; ten records would mean that
    // the queue was drained first.
    EXPECT_LT(s->records().size(), 10u);
}

TEST_F(LiveTx, FailuresBeforeSound)
{
    struct Case {
        Json device;
        PttMode on;
        bool offline;
        QString message;
    };
    for (const Case &c : {Case{"UNSET", PttMode::True, false, "送信失敗: 未設定"},
                          Case{"0", PttMode::False, false, "送信失敗: PTTを確認できないため送信しませんでした"},
                          Case{"0", PttMode::Missing, false, "送信失敗: PTTを確認できないため送信しませんでした"}}) {
        // Fresh scripts for each case keep the call counts from adding up over the loop.
        PttScript on, off;
        on.mode = c.on;
        FinishRecorder finish;
        ASSERT_TRUE(start(std::make_shared<LiveText>("A", 0.0, false), on, off, finish, c.offline, c.device).ok);
        ASSERT_TRUE(finish.wait(5));
        EXPECT_FALSE(finish.ok);
        EXPECT_EQ(finish.message, c.message);
        // The release is sent even when keying was never confirmed, since the transmitter's real
        // state is then unknown.
        EXPECT_EQ(off.calls.load(), 1);
        EXPECT_TRUE(fake->samples(0).empty());
        EXPECT_EQ(fake->open_now.load(), 0);
    }
}

TEST_F(LiveTx, OfflineKeysNothing)
{
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(start(std::make_shared<LiveText>("E", 0.0, false), on, off, finish, true).ok);
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(on.calls.load(), 0);
    EXPECT_EQ(off.calls.load(), 0);
}

TEST_F(LiveTx, OfflineWithoutPrimaryPlaysTheSecondaryAlone)
{
    engine.configure_secondary(
        SecondaryAudioSettings::from_json(Json{{"enabled", true}, {"device", "1"}, {"gain", 0.25}}));
    PttScript on, off;
    FinishRecorder finish;
    // Offline, an unusable primary does not end the session as long as the secondary can play. The
    // primary's problem is reported through secondary_notice() instead.
    ASSERT_TRUE(start(std::make_shared<LiveText>("E", 0.0, false), on, off, finish, true, "UNSET").ok);
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(engine.secondary_notice(), "未設定");
    const auto audio = fake->samples(1);
    EXPECT_EQ(decode(audio), "E\r\n");
    // The primary gain of 0.5 must not be multiplied in: 0.25 is expected here, not 0.125.
    float peak = 0;
    for (float v : audio)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.25f, 0.001f); // the secondary gain, fixed
}

TEST_F(LiveTx, MonitorThatCannotKeepUpReportsOnceAndStops)
{
    // The monitor device stalls from the start, while the primary must still deliver the complete
    // text.
    fake->device(1).stall_after = 0;
    engine.configure_secondary(
        SecondaryAudioSettings::from_json(Json{{"enabled", true}, {"device", "1"}, {"gain", 1.0}}));
    std::atomic<int> reports{0};
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(start(std::make_shared<LiveText>("TEST TEST", 0.0, false), on, off, finish).ok);
    ASSERT_TRUE(finish.wait(20));
    EXPECT_TRUE(finish.ok) << finish.message.toStdString();
    EXPECT_EQ(engine.secondary_notice(), "第二AudioOUTが追従できません。出力先を確認してください。");
    EXPECT_EQ(decode(fake->samples(0)), "TEST TEST\r\n");
    EXPECT_EQ(fake->open_now.load(), 0);
}

TEST_F(LiveTx, SecondaryOnThePrimaryDeviceGetsNoMonitor)
{
    engine.configure_secondary(
        SecondaryAudioSettings::from_json(Json{{"enabled", true}, {"device", "0"}, {"gain", 1.0}}));
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(start(std::make_shared<LiveText>("E", 0.0, false), on, off, finish).ok);
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(engine.secondary_notice(), "");
    EXPECT_EQ(fake->opened.load(), 2); // opened, found to be the primary, closed
    EXPECT_EQ(decode(fake->samples(0)), "E\r\n");
}

TEST_F(LiveTx, BusyEngineRefuses)
{
    // Claiming the engine by hand makes start() refuse at once through its Result, so there is no
    // finish to wait for.
    ASSERT_TRUE(engine.begin_tx());
    PttScript on, off;
    FinishRecorder finish;
    const Result r = start(std::make_shared<LiveText>("E"), on, off, finish);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "送信中です");
    // No session took over the claim made above, so the flag has to be cleared here.
    engine.tx_active = false;
}

} // namespace
} // namespace ravelk
