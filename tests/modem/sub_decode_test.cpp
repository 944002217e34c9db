/*
 * Runs the two side decoders on synthetic RTTY audio, first through the worker alone and then
 * behind the audio engine. Blocks are offered from the calling thread into a bounded mailbox, the
 * worker's own thread decodes them, and characters come back through a callback with the decoder's
 * index. Results therefore arrive later than the audio, so the cases poll for text instead of
 * reading it at once. Starting, stopping and clearing decide which blocks may still be decoded.
 */
#include "modem/sub_decode.h"
#include "modem/audio_engine.h"

#include "core/error.h"

#include "signal_helpers.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <mutex>
#include <thread>

using namespace ravelk;
using namespace std::chrono_literals;
using ravelk::test::poll_until;

namespace {
constexpr double RATE = 48000.0;
// 20 ms of audio at 48 kHz.
constexpr std::size_t BLOCK = 960;

// Filled on the worker's thread and read on the main one, so both methods take the lock. Thread
// ids are kept per character to show which loop produced it.
struct Received {
    std::mutex lock;
    std::string text[2];
    std::vector<std::thread::id> threads;
    void add(int index, char c)
    {
        std::lock_guard guard(lock);
        text[index] += c;
        threads.push_back(std::this_thread::get_id());
    }
    std::string get(int index)
    {
        // Returns a copy made under the lock, so the caller can search it while more characters
        // arrive.
        std::lock_guard guard(lock);
        return text[index];
    }
};

// Offers the audio in input-callback blocks, keeping the mailbox from overflowing.
void play(SubDecodeWorker &worker, const std::vector<float> &audio)
{
    for (std::size_t at = 0; at < audio.size(); at += BLOCK) {
        // The mailbox holds eight blocks, so waiting for fewer than four leaves room and nothing
        // is dropped. A failed assertion here leaves only this function, not the calling case.
        ASSERT_TRUE(poll_until([&] { return worker.backlog() < 4; }));
        // The last block may be shorter than the others.
        worker.offer(std::span<const float>(audio).subspan(at, std::min(BLOCK, audio.size() - at)));
    }
}

std::vector<float> rtty(double mark, double space, const QString &text)
{
    test::Signal s(RATE, 45.45, mark, space);
    // Low enough that three such signals added together peak at 0.9, still inside full scale.
    s.amplitude = 0.3;
    // Steady mark before and after the text sets off the first start bit and the last character
    // from silence.
    s.mark(8).text(text).mark(8);
    return s.samples;
}

std::vector<float> block(float value = 0.0f)
{
    return std::vector<float>(BLOCK, value);
}
} // namespace

TEST(SubDecodeWorker, TwoSignalsBesideTheMainOneEachDecodedByItsOwnDecoder)
{
    // Main signal at 2125/2295 (centre 2210); A 300 Hz below, B 300 Hz above.
    auto a = rtty(1825, 1995, QStringLiteral("CQ CQ DE JA1AAA JA1AAA K "));
    auto b = rtty(2425, 2595, QStringLiteral("RYRY 599 TU 73 DE K7BBB "));
    // The extra four blocks, 80 ms, keep audio coming after the last character of the longer
    // signal.
    std::vector<float> mix(std::max(a.size(), b.size()) + 4 * BLOCK, 0.0f);
    for (std::size_t i = 0; i < a.size(); ++i)
        mix[i] += a[i];
    for (std::size_t i = 0; i < b.size(); ++i)
        mix[i] += b[i];

    Received got;
    // The callback refers to got, which is declared first and so outlives the worker.
    SubDecodeWorker worker(RATE, [&](int index, char c) { got.add(index, c); });
    worker.configure(0, 45.45, 1825, 1995, false);
    worker.configure(1, 45.45, 2425, 2595, false, 3);
    worker.start();
    play(worker, mix);
    // play() returns once the last block is offered, not when it is decoded, hence the wait.
    ASSERT_TRUE(poll_until([&] { return got.get(1).find("K7BBB") != std::string::npos; }));
    ASSERT_TRUE(poll_until([&] { return got.get(0).find("JA1AAA K") != std::string::npos; }));
    EXPECT_NE(got.get(0).find("CQ CQ DE JA1AAA JA1AAA K"), std::string::npos) << got.get(0);
    EXPECT_NE(got.get(1).find("RYRY 599 TU 73 DE K7BBB"), std::string::npos) << got.get(1);
    // Neither decoder may pick up the other's signal, although both get the same mixed audio.
    EXPECT_EQ(got.get(0).find("K7BBB"), std::string::npos);
    EXPECT_EQ(got.get(1).find("JA1AAA"), std::string::npos);
    worker.stop();
    EXPECT_EQ(worker.live_loops(), 0);
    EXPECT_EQ(worker.dropped(), 0u);
}

TEST(SubDecodeWorker, AFullMailboxDropsItsOldestBlocksAndCountsThem)
{
    // Not started, so nothing empties the mailbox and the counts are exact.
    SubDecodeWorker worker(RATE, {});
    for (int i = 0; i < 9; ++i)
        worker.offer(block(static_cast<float>(i)));
    EXPECT_EQ(worker.backlog(), 8u);
    EXPECT_EQ(worker.dropped(), 1u);
    // The mailbox is already full, so each of the 11 blocks pushes one out: 1 + 11 = 12 dropped,
    // and 8 of the 20 remain.
    for (int i = 0; i < 11; ++i)
        worker.offer(block());
    EXPECT_EQ(worker.backlog(), 8u);
    EXPECT_EQ(worker.dropped(), 12u);
}

TEST(SubDecodeWorker, StopClearsAndRestartDecodesNewBlocksOnly)
{
    Received got;
    SubDecodeWorker worker(RATE, [&](int index, char c) { got.add(index, c); });
    worker.configure(0, 45.45, 1825, 1995, false);
    // Audio offered before a clear is never decoded.
    const auto old_audio = rtty(1825, 1995, QStringLiteral("OLD OLD OLD "));
    // Eight blocks fill the mailbox exactly, so this adds nothing to the dropped count.
    for (std::size_t at = 0; at + BLOCK <= 8 * BLOCK; at += BLOCK)
        worker.offer(std::span<const float>(old_audio).subspan(at, BLOCK));
    worker.clear();
    EXPECT_EQ(worker.backlog(), 0u);

    worker.start();
    worker.stop();
    // After a stop, offered blocks are ignored, unlike before the first start, when they are
    // queued.
    worker.offer(block());
    EXPECT_EQ(worker.backlog(), 0u);
    // Remembered to show that the ignored block and the paced replay both leave the count alone.
    const auto dropped = worker.dropped();

    worker.start();
    play(worker, rtty(1825, 1995, QStringLiteral("NEW TEXT ")));
    ASSERT_TRUE(poll_until([&] { return got.get(0).find("NEW TEXT") != std::string::npos; }));
    EXPECT_EQ(got.get(0).find("OLD"), std::string::npos);
    EXPECT_EQ(worker.dropped(), dropped);
    // The settings survive a stop.
    worker.stop();
    EXPECT_EQ(worker.decoder_settings(0).mark_hz, 1825.0);
}

TEST(SubDecodeWorker, ConfigureTouchesOnlyItsOwnDecoder)
{
    SubDecodeWorker worker(RATE, {});
    // Only decoder 1 is configured, so decoder 0 must still show its defaults.
    worker.configure(1, 50.0, 1000, 1200, true, 7);
    const RTTYDecoder a = worker.decoder_settings(0);
    const RTTYDecoder b = worker.decoder_settings(1);
    EXPECT_EQ(a.mark_hz, 2125.0);
    EXPECT_EQ(a.space_hz, 2295.0);
    EXPECT_EQ(a.baud, 45.45);
    EXPECT_EQ(a.sq_level, 4);
    EXPECT_EQ(b.mark_hz, 1000.0);
    EXPECT_EQ(b.space_hz, 1200.0);
    EXPECT_EQ(b.baud, 50.0);
    EXPECT_TRUE(b.invert);
    EXPECT_EQ(b.sq_level, 7);
    worker.configure(0, 45.45, 2125, 2295, false, 42);
    // A level of 42 is limited to 10 instead of being refused, while an index other than 0 or 1
    // throws.
    EXPECT_EQ(worker.decoder_settings(0).sq_level, 10);
    EXPECT_THROW(worker.configure(2, 45.45, 2125, 2295, false), ValueError);
}

TEST(SubDecodeWorker, AfterASlowStopTheOldLoopNeverRunsBesideTheNewOne)
{
    Received got;
    SubDecodeWorker worker(RATE, [&](int index, char c) { got.add(index, c); });
    worker.configure(0, 45.45, 1825, 1995, false);
    // Shared between this thread and the loop's hook, hence atomic.
    std::atomic<bool> stall{false};
    std::atomic<bool> stalled{false};
    std::atomic<bool> woke{false};
    worker.set_loop_hook([&] {
        // The exchange clears the request as it reads it, so a single pass sleeps and the new loop
        // is not held up as well.
        if (stall.exchange(false)) {
            stalled = true;
            std::this_thread::sleep_for(1500ms);
            woke = true;
        }
    });
    worker.start();
    stall = true;
    worker.offer(block()); // wakes the loop into the stall
    ASSERT_TRUE(poll_until([&] { return stalled.load(); }));

    const auto before = std::chrono::steady_clock::now();
    worker.stop(); // gives up after 1 s
    // The limit lies between the 1 s wait and the 1.5 s sleep, so a stop that waited for the loop
    // to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1400ms);
    EXPECT_FALSE(woke.load());
    // Starts the new run while the old loop is still asleep, then waits for it to wake. The text
    // is played only then, when a surviving old loop could take blocks and split it.
    worker.start();
    ASSERT_TRUE(poll_until([&] { return woke.load(); }));
    play(worker, rtty(1825, 1995, QStringLiteral("IN ORDER 12345 ")));
    ASSERT_TRUE(poll_until([&] { return got.get(0).find("IN ORDER 12345") != std::string::npos; }))
        << got.get(0);
    // Only the new run's loop is left; every character came from it.
    EXPECT_TRUE(poll_until([&] { return worker.live_loops() == 1; }, 500));
    {
        // Reads the list directly, so it takes the lock itself. Equal ids mean that no character
        // came from the old loop.
        std::lock_guard guard(got.lock);
        ASSERT_FALSE(got.threads.empty());
        for (const auto &id : got.threads)
            EXPECT_EQ(id, got.threads.front());
    }
    worker.stop();
    EXPECT_EQ(worker.live_loops(), 0);
}

TEST(SubDecodeWorker, DecodesBesideTheMainDecoderThroughTheEngine)
{
    std::mutex main_lock;
    std::string main_text;
    AudioEngine engine(48000, [&](char c) {
        std::lock_guard guard(main_lock);
        main_text += c;
    });
    engine.configure_decoder(45.45, 2125, 2295, false);
    Received got;
    auto worker = std::make_shared<SubDecodeWorker>(engine.sample_rate, [&](int index, char c) { got.add(index, c); });
    // Left at its default squelch level here, unlike the first case, which passes 3 for decoder 1.
    worker->configure(0, 45.45, 1825, 1995, false);
    worker->configure(1, 45.45, 2425, 2595, false);
    engine.set_sub_worker(worker);
    worker->start();

    const auto main_signal = rtty(2125, 2295, QStringLiteral("MAIN SIGNAL TEXT "));
    const auto a = rtty(1825, 1995, QStringLiteral("SIDE A TEXT "));
    const auto b = rtty(2425, 2595, QStringLiteral("SIDE B TEXT "));
    std::vector<float> mix(std::max({main_signal.size(), a.size(), b.size()}) + 4 * BLOCK, 0.0f);
    // All three signals start together and overlap, so each decoder has to separate its own from
    // two others.
    for (const auto *part : {&main_signal, &a, &b})
        for (std::size_t i = 0; i < part->size(); ++i)
            mix[i] += (*part)[i];
    // Only whole blocks are sent. What remains is shorter than one block and lies in the silent
    // tail.
    for (std::size_t at = 0; at + BLOCK <= mix.size(); at += BLOCK) {
        ASSERT_TRUE(poll_until([&] { return worker->backlog() < 4; }));
        // One call serves the main decoder and, through the worker set above, both side decoders.
        engine.input_block(mix.data() + at, BLOCK);
    }
    ASSERT_TRUE(poll_until([&] { return got.get(0).find("SIDE A TEXT") != std::string::npos; }))
        << got.get(0);
    ASSERT_TRUE(poll_until([&] { return got.get(1).find("SIDE B TEXT") != std::string::npos; }))
        << got.get(1);
    {
        std::lock_guard guard(main_lock);
        EXPECT_NE(main_text.find("MAIN SIGNAL TEXT"), std::string::npos) << main_text;
    }
    EXPECT_EQ(got.get(0).find("MAIN"), std::string::npos);
    EXPECT_EQ(got.get(1).find("MAIN"), std::string::npos);

    // While a transmission holds the engine the sub decoders are offered nothing.
    ASSERT_TRUE(poll_until([&] { return worker->backlog() == 0; }));
    // The mailbox was emptied first, so a leftover block cannot be mistaken for one offered during
    // the transmission.
    engine.tx_active = true;
    engine.input_block(mix.data(), BLOCK);
    EXPECT_EQ(worker->backlog(), 0u);
    engine.tx_active = false;
    // Detached before it is stopped, so the engine no longer holds a worker that has ended.
    engine.set_sub_worker(nullptr);
    worker->stop();
}
