#pragma once
// Sub decoders A (below the main signal) and B (above it) on a thread of
// their own, fed through a small mailbox that the audio input never waits
// for; and the search for tone pairs beside the main signal.
#include "modem/decoder.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace ravelk {

class SubDecodeWorker {
public:
    static constexpr std::size_t MAILBOX_SIZE = 8;
    // Receives (index, character): index 0 is A, 1 is B. Called on the
    // worker thread with the worker's lock held: hand the character on only.
    using CharCallback = std::function<void(int, char)>;

    SubDecodeWorker(double sample_rate, CharCallback on_char);
    ~SubDecodeWorker();
    SubDecodeWorker(const SubDecodeWorker &) = delete;
    SubDecodeWorker &operator=(const SubDecodeWorker &) = delete;

    // Starts the RAVELK-SubRX thread unless one is running.
    void start();
    // Ends the thread (waiting at most 1 s), then clears.
    void stop();
    // Makes every block offered so far unusable and resets both decoders.
    void clear();
    // Audio input: drops a copy of the block into the mailbox; never waits.
    void offer(std::span<const float> samples);
    void offer(const float *samples, std::size_t count) { offer(std::span<const float>(samples, count)); }
    // What the audio engine calls when its input stops.
    void clear_mailbox() { clear(); }
    std::size_t backlog() const;
    std::uint64_t dropped() const;
    // Retunes decoder index (0 or 1) and resets it.
    void configure(int index, double baud, double mark, double space, bool invert, int sq = 4);

    const double sample_rate;

    // For tests: a copy of a decoder's settings, and the decode loops alive.
    RTTYDecoder decoder_settings(int index) const;
    int live_loops() const;
    // For tests: runs at the top of every turn of the decode loop, outside
    // every lock (set before start).
    void set_loop_hook(std::function<void()> hook);

private:
    struct Item {
        std::uint64_t generation = 0;
        std::vector<float> block;
        bool stop_marker = false;
    };
    // Everything the thread touches; it outlives the worker if a slow
    // thread is still finishing its block.
    struct Shared {
        explicit Shared(double rate) : decoders{RTTYDecoder(rate), RTTYDecoder(rate)} {}
        mutable std::mutex mailbox_lock;
        std::condition_variable mailbox_ready;
        std::deque<Item> mailbox;
        std::recursive_mutex lock; // guards the decoders
        std::array<RTTYDecoder, 2> decoders;
        std::atomic<std::uint64_t> generation{0};
        std::atomic<std::uint64_t> dropped{0};
        std::atomic<int> live_loops{0};
        std::function<void()> loop_hook;
    };
    // One per run: stopping a run never lets its loop take work of the next.
    struct Run {
        std::atomic<bool> stop{false};
        std::mutex done_lock;
        std::condition_variable done_cv;
        bool done = false;
    };

    static void decode_loop(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run);

    std::shared_ptr<Shared> shared_;
    std::atomic<bool> stop_event_{false};
    std::shared_ptr<Run> run_;
    std::thread thread_;
};

struct PairCandidate {
    double centre;   // Hz
    double strength; // dB above the spectrum's floor
    bool operator==(const PairCandidate &) const = default;
};

// Tone pairs with the main signal's shift beside the main signal (side 0
// below, side 1 above), clear of the main tones and of the other sub
// decoder's tones, farthest from the main centre first.
std::vector<PairCandidate> pair_candidates(std::span<const float> freqs, std::span<const float> power,
                                           double center, double shift, int side,
                                           std::optional<double> other = std::nullopt,
                                           double guard = 15.0);

} // namespace ravelk
