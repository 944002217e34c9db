// The skimmer worker and its hand-over to the window: the bounded input
// queue, drops and gaps, stopping, failures, run numbers and the mailbox.
#include "iq_signals.h"
#include "skimmer/ry_skimmer.h"
#include "support/timing.h"

#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ravelk {
namespace {

using namespace ry_skimmer;
using ravelk::test::poll_until;
using test::Complex;

// Drives the worker and its hand-over without a window. Offered samples wait in a bounded queue
// for the DSP thread, which feeds them to an engine; lines, spectra and failures then pass through
// a SkimmerHandover, and drain() collects them as one tick of a window would. bind_run() ties a
// worker and its callbacks to a run number, so output of an ended run is discarded. The thread
// works in its own time, so tests poll counters such as samples() before checking results. The
// centre frequency is given in hertz with each block.
constexpr double CENTRE = 7030000.0;

// Filled by the block hook on the DSP thread and read by the test thread, so both sides take the
// lock. The hook shares ownership, which keeps the record alive as long as the worker may call it.
struct Seen {
    std::mutex lock;
    std::vector<bool> gaps;
    std::size_t count()
    {
        std::lock_guard g(lock);
        return gaps.size();
    }
};

TEST(SkimmerWorkerTest, AFullQueueDropsNewBlocksAndTheNextAcceptedOneIsAGap)
{
    SkimmerWorker worker(EngineOptions{});
    auto seen = std::make_shared<Seen>();
    worker.set_block_hook([seen](std::size_t, std::int64_t, double, bool gap) {
        std::lock_guard g(seen->lock);
        seen->gaps.push_back(gap);
    });
    const std::vector<Complex> block(480, Complex{});
    // The DSP thread is not running yet: the queue fills.
    for (int i = 0; i < 11; ++i)
        worker.offer(block, 48000, CENTRE);
    // The queue holds 8 blocks: of 11 offered, the first 8 stay and the last 3 are dropped.
    EXPECT_EQ(worker.dropped(), 3);
    worker.start();
    // Waiting until the queue is empty, here and after each later offer, makes sure that no
    // further block is dropped.
    ASSERT_TRUE(poll_until([&] { return seen->count() == 8; }, 10000));
    worker.offer(block, 48000, CENTRE);
    ASSERT_TRUE(poll_until([&] { return seen->count() == 9; }, 10000));
    worker.offer(block, 48000, CENTRE);
    ASSERT_TRUE(poll_until([&] { return seen->count() == 10; }, 10000));
    {
        std::lock_guard g(seen->lock);
        // The 8 queued blocks came before the loss and are no gaps. The ninth is the first one
        // accepted after it and carries the mark, and the tenth shows that the mark is cleared
        // again.
        EXPECT_EQ(seen->gaps, (std::vector<bool>{false, false, false, false, false, false, false, false, true, false}));
    }
    // A block the source marks as following lost samples counts one drop
    // even though it is accepted, and reaches the engine as a gap.
    worker.offer(block, 48000, CENTRE, true);
    ASSERT_TRUE(poll_until([&] { return seen->count() == 11; }, 10000));
    EXPECT_EQ(worker.dropped(), 4);
    {
        std::lock_guard g(seen->lock);
        EXPECT_TRUE(seen->gaps.back());
    }
    // Dropped blocks do not count: 11 processed blocks of 480 make 5280 samples. Polled because
    // the count may be updated after the hook has run.
    EXPECT_TRUE(poll_until([&] { return worker.samples() == 11 * 480; }, 10000));
}

TEST(SkimmerWorkerTest, StopEndsTheThreadPromptlyAndLaterOffersAreIgnored)
{
    SkimmerWorker worker(EngineOptions{});
    worker.start();
    const std::vector<Complex> block(4800, Complex{});
    worker.offer(block, 48000, CENTRE);
    ASSERT_TRUE(poll_until([&] { return worker.samples() == 4800; }, 10000));
    worker.stop();
    EXPECT_TRUE(worker.finished()) << "the DSP thread ended within the stop's wait";
    worker.offer(block, 48000, CENTRE);
    // Gives a wrongly accepted block time to be processed, which would raise the sample count.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(worker.samples(), 4800);
    // An offer after the stop is ignored, not dropped, so it must not look like an overload.
    EXPECT_EQ(worker.dropped(), 0);
    worker.stop(); // again: no harm
}

TEST(SkimmerWorkerTest, AnEngineFailureStopsTheWorkerAndReachesTheWindowOnTheNextTick)
{
    auto handover = std::make_shared<SkimmerHandover>();
    BoundRun run = bind_run(handover);
    const std::vector<Complex> block(100, Complex{});
    // The engine refuses a rate of 5999. The failure happens on the DSP thread, so it has to be
    // stored in the worker and cannot be caught here.
    run.on_samples(block, 5999, CENTRE, false);
    ASSERT_TRUE(poll_until([&] { return run.worker->error().has_value(); }, 10000));
    EXPECT_EQ(*run.worker->error(), QStringLiteral("IQ rate/center"));
    EXPECT_TRUE(run.worker->stopped());
    // The error is set while the thread is still ending, so the end is waited for separately.
    EXPECT_TRUE(poll_until([&] { return run.worker->finished(); }, 10000));
    // First tick: nothing waiting yet; the failure is posted for the next.
    EXPECT_TRUE(handover->drain(run.worker.get()).messages.empty());
    // With no worker passed, the message can only come from the mailbox, so it stays available
    // after the window has let go of the worker.
    const auto tick = handover->drain(nullptr);
    ASSERT_EQ(tick.messages.size(), 1u);
    EXPECT_EQ(tick.messages[0].kind, MailMessage::Kind::Error);
    EXPECT_EQ(tick.messages[0].message, QStringLiteral("IQ rate/center"));
}

// Feeds the IQ block by block, waiting for the DSP thread after each, so
// nothing is dropped on a busy machine.
void offer_all(const ry_iq::SamplesCallback &on_samples, const SkimmerWorker &worker, const std::vector<Complex> &iq,
               std::size_t block = 4096)
{
    std::int64_t fed = 0;
    for (std::size_t at = 0; at < iq.size(); at += block) {
        // The last block may be shorter: 10000 samples go in as 4096, 4096 and 1808.
        const std::size_t n = std::min(block, iq.size() - at);
        on_samples(std::span<const Complex>(iq).subspan(at, n), 48000, CENTRE, false);
        fed += std::int64_t(n);
        // The totals are equal only if no block was dropped. A failed ASSERT returns from this
        // helper alone, not from the calling test, and requires it to return void.
        ASSERT_TRUE(poll_until([&] { return worker.samples() == fed; }, 10000));
    }
}

TEST(SkimmerHandoverTest, EveryDecodedLineArrivesOnceAndInOrder)
{
    std::vector<Complex> iq;
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nCQ DE JA1ZZZ JA1ZZZ\nCQ DE JA1ZZZ JA1ZZZ\nTEST 1\nTEST 2\n"),
                                     -2500.0, 48000.0, 0.2));
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nQRZ DE W1XYZ W1XYZ\nQRZ DE W1XYZ W1XYZ\nLINE 3\nLINE 4\n"),
                                     3500.0, 48000.0, 0.2, true, 0.3));
    test::add_noise(iq, 0.01);

    // The same blocks through a bare engine give the expected lines.
    std::vector<std::pair<double, QString>> expected;
    // The bare engine reports through on_text during feed(), so the list is complete after the
    // loop. It gets the same 4096-sample blocks as the worker, which lets lines and marks be
    // compared exactly.
    EngineOptions options;
    options.on_text = [&](double mark, const QString &, const QString &line, const QString &) {
        expected.emplace_back(mark, line);
    };
    SkimmerEngine engine(options);
    for (std::size_t at = 0; at < iq.size(); at += 4096)
        engine.feed(std::span<const Complex>(iq).subspan(at, std::min<std::size_t>(4096, iq.size() - at)), 48000,
                    CENTRE);
    // Keeps the comparison below from passing on two empty or nearly empty lists.
    ASSERT_GE(expected.size(), 6u);

    auto handover = std::make_shared<SkimmerHandover>();
    BoundRun run = bind_run(handover);
    offer_all(run.on_samples, *run.worker, iq);
    std::vector<std::pair<double, QString>> got;
    int spectra = 0;
    for (int tick = 0; tick < 3; ++tick) {
        const auto t = handover->drain(run.worker.get());
        spectra += t.spectrum ? 1 : 0;
        for (const MailMessage &m : t.messages) {
            ASSERT_EQ(m.kind, MailMessage::Kind::Text);
            got.emplace_back(m.mark, m.line);
        }
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(spectra, 1) << "only the latest spectrum waits";
    EXPECT_EQ(run.worker->dropped(), 0);
    EXPECT_EQ(run.worker->channel_count(), 2);
    // Ending the run before stopping the worker discards whatever it might still produce while it
    // winds down.
    handover->end_run();
    run.worker->stop();
}

TEST(SkimmerHandoverTest, NothingFromAnEarlierRunReachesTheWindow)
{
    auto handover = std::make_shared<SkimmerHandover>();
    BoundRun first = bind_run(handover);
    // Ends only the run: the worker keeps decoding, so the blocks fed next produce real lines that
    // have to be discarded.
    handover->end_run(); // input stopped while the worker still runs
    std::vector<Complex> iq = test::rtty_iq(QStringLiteral("\nCQ DE JA1ZZZ JA1ZZZ\nCQ DE JA1ZZZ JA1ZZZ\n"), 1000.0,
                                            48000.0, 0.2);
    offer_all(first.on_samples, *first.worker, iq);
    first.on_error(QStringLiteral("late reader failure"));
    BoundRun second = bind_run(handover);
    // Ending a run and starting one each advance the number: if the first run is 1, ending it
    // gives 2 and the second run is 3.
    EXPECT_EQ(second.run, first.run + 2);
    // The old callback keeps its own run number, so its error stays out even though a new run is
    // now active.
    first.on_error(QStringLiteral("later still"));
    const auto tick = handover->drain();
    EXPECT_TRUE(tick.messages.empty());
    EXPECT_FALSE(tick.spectrum);
    second.on_error(QStringLiteral("current"));
    const auto now = handover->drain();
    ASSERT_EQ(now.messages.size(), 1u);
    EXPECT_EQ(now.messages[0].message, QStringLiteral("current"));
    first.worker->stop();
    second.worker->stop();
}

TEST(SkimmerHandoverTest, AFullMailboxRefusesTextsAndMakesRoomForAnError)
{
    SkimmerHandover handover;
    // The mailbox holds 100 messages, so each of these posts must succeed.
    for (int i = 0; i < 100; ++i) {
        MailMessage m;
        m.line = QString::number(i);
        ASSERT_TRUE(handover.post(m));
    }
    MailMessage text;
    text.line = QStringLiteral("refused");
    EXPECT_FALSE(handover.post(text));
    MailMessage error;
    error.kind = MailMessage::Kind::Error;
    error.message = QStringLiteral("device gone");
    // An error must not be lost, so it pushes out the oldest text: "0" goes, "1" to "99" stay, and
    // the error makes 100 again.
    EXPECT_TRUE(handover.post(error));
    EXPECT_EQ(handover.waiting(), 100u);
    const auto tick = handover.drain();
    ASSERT_EQ(tick.messages.size(), 100u);
    EXPECT_EQ(tick.messages.front().line, QStringLiteral("1")) << "the oldest made room";
    EXPECT_EQ(tick.messages.back().message, QStringLiteral("device gone"));
    EXPECT_EQ(handover.waiting(), 0u);

    // Draining takes at most 100 per tick, in arrival order.
    for (int i = 0; i < 100; ++i) {
        MailMessage m;
        m.line = QString::number(i);
        handover.post(m);
    }
    handover.begin_run();
    EXPECT_EQ(handover.waiting(), 0u) << "a new run starts with an empty mailbox";
}

TEST(SkimmerHandoverTest, OnlyTheLatestSpectrumWaits)
{
    SkimmerHandover handover;
    // The second spectrum replaces the first instead of queueing behind it.
    handover.spectrum(SpectrumItem{{1.0}, {-10.0}, 7.0e6, 1000.0});
    handover.spectrum(SpectrumItem{{2.0}, {-20.0}, 7.1e6, 2000.0});
    const auto tick = handover.drain();
    ASSERT_TRUE(tick.spectrum);
    EXPECT_EQ(tick.spectrum->freqs, std::vector<double>{2.0});
    EXPECT_DOUBLE_EQ(tick.spectrum->center, 7.1e6);
    // Taking the spectrum clears it, so a tick without new data has none to draw.
    EXPECT_FALSE(handover.drain().spectrum);
}

TEST(SkimmerWorkerTest, ManualChannelAndJaFilterGoThroughTheLock)
{
    SkimmerWorker worker(EngineOptions{});
    worker.start();
    const std::vector<Complex> block(4096, Complex{});
    worker.offer(block, 48000, 7030000.0);
    // The engine learns the rate and centre from a block, so one is processed before a channel is
    // set by hand.
    ASSERT_TRUE(poll_until([&] { return worker.samples() == 4096; }, 10000));
    worker.manual(7035000.0);
    EXPECT_EQ(worker.channel_count(), 1);
    // Both hand-set frequencies lie inside the received 7006000 to 7054000 Hz, so the second is
    // refused because of the filter and not because it is out of range.
    worker.set_ja_only(true);
    worker.manual(7020000.0); // below the JA section
    EXPECT_EQ(worker.channel_count(), 1);
    // with_engine() lends the engine to the callable, so the test reads the flag from the engine
    // itself and not from a copy kept in the worker.
    EXPECT_TRUE(worker.with_engine([](SkimmerEngine &e) { return e.ja_only; }));
    worker.stop();
}

} // namespace
} // namespace ravelk
