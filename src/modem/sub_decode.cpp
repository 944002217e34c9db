/*
 * Runs two decoders on their own thread and searches a spectrum for tone pairs they could be tuned
 * to. offer() queues stamped blocks in the mailbox, decode_loop() takes them out and feeds both
 * decoders, and clear() raises the generation so that older blocks are discarded. The mailbox and
 * the decoders have separate locks, so queueing does not wait for decoding. Each start() makes a
 * new Run, and the thread shares ownership of Shared and Run, so it may outlive the worker.
 * pair_candidates() is independent of the thread.
 */
#include "modem/sub_decode.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "modem/aids_dsp.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace ravelk {
namespace {

// Writes the begin line, runs the operation, and its end or failed line.
template <typename F>
void traced(const char *name, F &&operation)
{
    // A return inside the operation still gets the end line; an exception gets the failed line and
    // goes on to the caller.
    const QString op = QStringLiteral("ravelk.sub_decode.SubDecodeWorker.") + QString::fromLatin1(name);
    diagnostics::event("decode", op + QStringLiteral(" begin"));
    try {
        operation();
    } catch (const std::exception &e) {
        diagnostics::event("decode", op + QStringLiteral(" failed"), e);
        throw;
    }
    diagnostics::event("decode", op + QStringLiteral(" end"));
}

} // namespace

SubDecodeWorker::SubDecodeWorker(double rate, CharCallback on_char)
    : sample_rate(rate), shared_(std::make_shared<Shared>(rate))
{
    // The lambda holds its own copies of on_char and the index, so a thread that outlives the
    // worker can still call it.
    for (int index = 0; index < 2; ++index)
        shared_->decoders[static_cast<std::size_t>(index)].on_char = [on_char, index](char c) {
            if (on_char)
                on_char(index, c);
        };
}

SubDecodeWorker::~SubDecodeWorker()
{
    if (thread_.joinable())
        stop();
}

void SubDecodeWorker::start()
{
    traced("start", [&] {
        if (thread_.joinable()) {
            // A joinable thread may already have left its loop, for instance after an exception.
            // done tells the two cases apart, and a finished thread is replaced below.
            std::lock_guard guard(run_->done_lock);
            if (!run_->done)
                return;
        }
        // Assigning to a std::thread that is still joinable would terminate the program, so the
        // finished one is joined first.
        if (thread_.joinable())
            thread_.join();
        stop_event_.store(false);
        run_ = std::make_shared<Run>();
        thread_ = std::thread(decode_loop, shared_, run_);
    });
}

void SubDecodeWorker::stop()
{
    traced("stop", [&] {
        stop_event_.store(true);
        if (run_)
            run_->stop.store(true);
        {
            // The marker makes the mailbox non-empty. A full mailbox needs none, since it already
            // satisfies the loop's wait condition.
            std::lock_guard guard(shared_->mailbox_lock);
            if (shared_->mailbox.size() < MAILBOX_SIZE)
                shared_->mailbox.push_back(Item{0, {}, true});
        }
        shared_->mailbox_ready.notify_all();
        if (thread_.joinable()) {
            // A thread cannot join itself. This branch is taken when stop() is called from
            // on_char, which runs on the decode thread.
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                // Waiting on done instead of joining directly puts a limit on the wait for the
                // thread, since join() has no timeout.
                std::unique_lock wait(run_->done_lock);
                const bool ended = run_->done_cv.wait_for(wait, std::chrono::seconds(1), [&] { return run_->done; });
                wait.unlock();
                if (ended)
                    thread_.join();
                else
                    thread_.detach(); // it ends by itself: its run is stopped
            }
        }
        run_.reset();
        clear();
    });
}

void SubDecodeWorker::clear()
{
    // The generation goes up before the queue is emptied, so a block the loop has already taken
    // out also fails its check and cannot reach the decoders after the reset.
    shared_->generation.fetch_add(1);
    {
        std::lock_guard guard(shared_->mailbox_lock);
        shared_->mailbox.clear();
    }
    std::lock_guard guard(shared_->lock);
    for (RTTYDecoder &d : shared_->decoders)
        d.reset();
}

void SubDecodeWorker::offer(std::span<const float> samples)
{
    if (stop_event_.load())
        return;
    // The stamp and the copy are made before the lock is taken, which keeps the locked part short.
    // If clear() runs in between, the block is queued with an old generation and the loop skips
    // it.
    Item item{shared_->generation.load(), std::vector<float>(samples.begin(), samples.end()), false};
    {
        std::lock_guard guard(shared_->mailbox_lock);
        // When eight items are waiting, the oldest gives way to the new one and is counted, so the
        // decoders stay close to the live audio.
        if (shared_->mailbox.size() >= MAILBOX_SIZE) {
            shared_->dropped.fetch_add(1);
            shared_->mailbox.pop_front();
        }
        shared_->mailbox.push_back(std::move(item));
    }
    shared_->mailbox_ready.notify_one();
}

std::size_t SubDecodeWorker::backlog() const
{
    std::lock_guard guard(shared_->mailbox_lock);
    return shared_->mailbox.size();
}

std::uint64_t SubDecodeWorker::dropped() const
{
    return shared_->dropped.load();
}

void SubDecodeWorker::configure(int index, double baud, double mark, double space, bool invert, int sq)
{
    traced("configure", [&] {
        if (index < 0 || index > 1)
            throw ValueError("sub decoder index must be 0 or 1");
        // Holding the decoder lock throughout keeps the loop from feeding a block between the new
        // tones, the new squelch level and the reset.
        std::lock_guard guard(shared_->lock);
        RTTYDecoder &d = shared_->decoders[static_cast<std::size_t>(index)];
        d.configure(baud, mark, space, invert);
        d.sq_level = std::clamp(sq, 0, 10);
        d.reset();
    });
}

RTTYDecoder SubDecodeWorker::decoder_settings(int index) const
{
    std::lock_guard guard(shared_->lock);
    RTTYDecoder copy = shared_->decoders.at(static_cast<std::size_t>(index));
    // The copy loses its callbacks, so using it cannot send characters to the worker's receiver.
    copy.on_char = {};
    copy.on_break = {};
    return copy;
}

void SubDecodeWorker::set_loop_hook(std::function<void()> hook)
{
    shared_->loop_hook = std::move(hook);
}

int SubDecodeWorker::live_loops() const
{
    return shared_->live_loops.load();
}

void SubDecodeWorker::decode_loop(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run)
{
    // Linux accepts at most 15 characters here; a longer name would not be set.
    pthread_setname_np(pthread_self(), "RAVELK-SubRX");
    shared->live_loops.fetch_add(1);
    try {
        while (!run->stop.load()) {
            if (shared->loop_hook)
                shared->loop_hook();
            Item item;
            {
                std::unique_lock wait(shared->mailbox_lock);
                // The run's own stop is checked under the mailbox lock, so a
                // stopped loop never takes a block that a later run needs.
                shared->mailbox_ready.wait_for(wait, std::chrono::milliseconds(100), [&] {
                    return run->stop.load() || !shared->mailbox.empty();
                });
                // A timeout with nothing queued also comes here and goes back to the loop
                // condition, so the stop flag is looked at again after at most about 100 ms of
                // idling.
                if (run->stop.load() || shared->mailbox.empty())
                    continue;
                item = std::move(shared->mailbox.front());
                shared->mailbox.pop_front();
            }
            // A first check without the decoder lock, so stale blocks are dropped cheaply.
            if (item.stop_marker || item.generation != shared->generation.load())
                continue;
            std::lock_guard guard(shared->lock);
            // The check is repeated under the lock because clear() or stop() may have run while
            // this thread waited for it. clear() resets the decoders under the same lock, so no
            // older block is fed after that reset.
            if (item.generation != shared->generation.load() || run->stop.load())
                continue;
            for (RTTYDecoder &d : shared->decoders)
                d.feed(item.block);
        }
    } catch (const std::exception &e) {
        diagnostics::event("app", QStringLiteral("unhandled thread RAVELK-SubRX"), e);
    }
    // The count drops before done is announced, so a stop() that saw the run end also sees
    // live_loops() without it. This part runs after an exception too, which lets start() replace
    // the thread.
    shared->live_loops.fetch_sub(1);
    std::lock_guard guard(run->done_lock);
    run->done = true;
    run->done_cv.notify_all();
}

std::vector<PairCandidate> pair_candidates(std::span<const float> freqs, std::span<const float> power,
                                           double center, double shift, int side,
                                           std::optional<double> other, double guard)
{
    const std::size_t n = freqs.size();
    if (n < 5 || power.size() != n)
        return {};
    // The 35th percentile serves as the noise floor, which a few strong tones hardly move. A peak
    // must stand more than 9 dB above it.
    const double floor = aids_dsp::percentile(std::vector<double>(power.begin(), power.end()), 35.0);

    std::vector<std::size_t> peaks;
    // The strict test on the left and the loose one on the right give a flat top one peak: in 10,
    // 20, 20, 10 the first 20 counts and the second does not.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (power[i] > power[i - 1] && power[i] >= power[i + 1] && power[i] > floor + 9.0)
            peaks.push_back(i);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
    // Keeping the 28 strongest limits the pair search below to 784 combinations.
    if (peaks.size() > 28)
        peaks.resize(28);

    // True when a tone lies within guard of either tone of a signal centred at ref_centre. With
    // centre 2000, shift 170 and guard 15 those tones are 1915 and 2085, so 1925 is near and 1930
    // is not.
    const auto near = [&](double tone, double ref_centre) {
        return std::fabs(tone - (ref_centre - shift / 2.0)) < guard ||
               std::fabs(tone - (ref_centre + shift / 2.0)) < guard;
    };

    std::vector<PairCandidate> found;
    for (std::size_t lo : peaks) {
        for (std::size_t hi : peaks) {
            const double low = freqs[lo];
            const double high = freqs[hi];
            const double spacing = high - low;
            // Positive spacing rules out a peak paired with itself and takes each pair in one
            // order. A shift of 170 Hz accepts spacings from 145 to 195 Hz.
            if (!(spacing > 0.0) || std::fabs(spacing - shift) > 25.0)
                continue;
            const double mid = (low + high) / 2.0;
            // The middle must be more than 25 Hz to the wanted side: for centre 2000, below 1975
            // on side 0 or above 2025 on side 1.
            if (side == 0 ? mid >= center - 25.0 : mid <= center + 25.0)
                continue;
            if (near(low, center) || near(high, center))
                continue;
            if (other && (near(low, *other) || near(high, *other)))
                continue;
            // The weaker tone sets the strength, so one strong peak cannot lift a poor pair.
            found.push_back({mid, std::min<double>(power[lo], power[hi]) - floor});
        }
    }
    std::stable_sort(found.begin(), found.end(), [&](const PairCandidate &a, const PairCandidate &b) {
        const double da = std::fabs(a.centre - center);
        const double db = std::fabs(b.centre - center);
        if (da != db)
            return da > db;
        return a.strength > b.strength;
    });
    return found;
}

} // namespace ravelk
