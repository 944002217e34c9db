/*
 * Plays the part of the audio backend in tests: a test adds devices, sets their script fields and
 * lets the code under test open streams on them. Opening copies the script into the stream, so
 * later changes reach only streams opened afterwards. Output is driven by its caller through
 * write(), while Callback runs a thread of its own that asks for 960 samples at a time. Both
 * record into written under the backend's mutex and count themselves in opened and open_now.
 * Streams hold a plain reference to the backend, which must outlive them.
 */
#pragma once
// A scripted sound backend for what real streams cannot show: a device
// that stalls, fails, flags an underflow or vanishes. Everything written is
// recorded per device.
#include "core/error.h"
#include "modem/audio_backend.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace ravelk::test {

struct FakeDevice {
    audio::DeviceInfo info;
    // Scripted behaviour.
    bool fail_open = false;
    // The abort, close, stall, vanish and drain settings act on Output streams only; Callback does
    // not look at them.
    bool fail_abort = false;
    bool fail_close = false;
    // A write that would cross the limit is refused whole. With a limit of 2000 and writes of 960,
    // two are accepted (1920) and the third, which would make 2880, stalls. If vanish_after is
    // crossed by the same write, the stall wins.
    std::optional<std::size_t> stall_after; // frames accepted before the device stops taking any
    std::optional<std::size_t> vanish_after; // frames accepted before the device is gone
    bool drain_hangs = false;
    // Blocks count from 0, so -1 never matches and no block is flagged.
    int status_at_block = -1; // callback streams: flag this block
    // At 1.0 / 48000 a block of 960 frames sleeps 20 ms, which is real time at that rate.
    double pace = 0.0;        // seconds per frame slept on writes / callbacks (0: as fast as possible)
};

class FakeBackend : public audio::Backend {
public:
    std::mutex mutex;
    std::vector<audio::HostApiInfo> apis{{"ALSA", -1, -1}};
    std::vector<FakeDevice> device_list;
    int default_in = -1;
    int default_out = -1;
    std::atomic<int> refreshes{0};
    // opened counts every stream ever made and open_now those not yet closed, so a test can find a
    // leaked stream by checking that open_now is back at 0.
    std::atomic<int> opened{0};
    std::atomic<int> open_now{0};
    std::map<int, std::vector<float>> written; // device -> samples
    std::map<int, int> aborts, drains;
    // Called by Output::write on the writing thread, after the mutex is released, so the hook may
    // call samples(). Set it before writing starts, as no lock guards it.
    std::function<void(int device, std::size_t total_frames)> on_write;

    int add_device(const QString &name, int in, int out)
    {
        std::lock_guard lock(mutex);
        FakeDevice d;
        // The index is the position in device_list, which script_for relies on, so entries must
        // not be erased or reordered.
        d.info = {static_cast<int>(device_list.size()), name, 0, in, out};
        device_list.push_back(d);
        return d.info.index;
    }
    // Takes no lock, and the reference goes stale when add_device grows the list. Setting
    // info.index below zero here hides the device and makes opening it fail, while the others keep
    // their positions.
    FakeDevice &device(int index) { return device_list.at(static_cast<std::size_t>(index)); }
    // Returns a copy, so the caller can examine it while streams go on recording. A device never
    // written to gives an empty vector.
    std::vector<float> samples(int device)
    {
        std::lock_guard lock(mutex);
        return written[device];
    }

    bool available() const override { return true; }
    void refresh() override { ++refreshes; }
    std::vector<audio::HostApiInfo> host_apis() override
    {
        std::lock_guard lock(mutex);
        return apis;
    }
    std::vector<audio::DeviceInfo> devices() override
    {
        std::lock_guard lock(mutex);
        std::vector<audio::DeviceInfo> out;
        for (const auto &d : device_list)
            if (d.info.index >= 0)
                out.push_back(d.info);
        return out;
    }
    int default_input() override { return default_in; }
    int default_output() override { return default_out; }

    // Picks the requested device, or the default when none is given; a default of -1 therefore
    // throws. Failures are thrown before a stream exists, so they leave opened and open_now
    // unchanged.
    FakeDevice script_for(const std::optional<int> &device, bool input)
    {
        std::lock_guard lock(mutex);
        const int index = device ? *device : (input ? default_in : default_out);
        if (index < 0 || index >= static_cast<int>(device_list.size()) || device_list[index].info.index < 0)
            throw Error(QStringLiteral("Invalid device"));
        FakeDevice d = device_list[static_cast<std::size_t>(index)];
        if (d.fail_open)
            throw Error(QStringLiteral("Device unavailable"));
        return d;
    }

    std::unique_ptr<audio::InputStream> open_input(const audio::StreamSpec &, audio::InputCallback) override
    {
        throw Error(QStringLiteral("no input in the fake backend"));
    }

    class Output : public audio::OutputStream {
    public:
        Output(FakeBackend &b, FakeDevice d) : b_(b), d_(std::move(d)) { ++b_.opened; ++b_.open_now; }
        ~Output() override
        {
            if (!closed_)
                --b_.open_now;
        }
        void start() override {}
        audio::WriteStatus write(const float *samples, std::size_t frames, const ThreadEvent *cancel,
                                 double stall_seconds) override
        {
            // Neither this path nor the vanish path adds to total_, so repeating the same write
            // meets the same result.
            if (d_.stall_after && total_ + frames > *d_.stall_after) {
                // The device takes nothing more: wait as the real stream does.
                if (cancel && cancel->wait(stall_seconds))
                    return audio::WriteStatus::Cancelled;
                if (!cancel)
                    std::this_thread::sleep_for(std::chrono::duration<double>(stall_seconds));
                // Reached when the full stall time has passed without a cancel.
                return audio::WriteStatus::Stalled;
            }
            if (d_.vanish_after && total_ + frames > *d_.vanish_after)
                throw Error(QStringLiteral("Device unavailable"));
            if (d_.pace > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(d_.pace * frames));
            {
                // The lock covers only the recording; holding it during the hook below would
                // deadlock a hook that calls samples().
                std::lock_guard lock(b_.mutex);
                auto &w = b_.written[d_.info.index];
                w.insert(w.end(), samples, samples + frames);
            }
            total_ += frames;
            if (b_.on_write)
                b_.on_write(d_.info.index, total_);
            return audio::WriteStatus::Written;
        }
        bool drain(double limit) override
        {
            // A hanging drain uses up the whole limit and is not counted in drains.
            if (d_.drain_hangs) {
                std::this_thread::sleep_for(std::chrono::duration<double>(limit));
                return false;
            }
            std::lock_guard lock(b_.mutex);
            ++b_.drains[d_.info.index];
            return true;
        }
        void abort() override
        {
            {
                // The attempt is counted before the throw, so a refused abort shows up in aborts
                // too.
                std::lock_guard lock(b_.mutex);
                ++b_.aborts[d_.info.index];
            }
            if (d_.fail_abort)
                throw Error(QStringLiteral("abort refused"));
        }
        void close() override
        {
            // The stream is marked closed before close can throw, so a refused close still lowers
            // open_now, and neither a second close nor the destructor lowers it again.
            if (!closed_) {
                closed_ = true;
                --b_.open_now;
            }
            if (d_.fail_close)
                throw Error(QStringLiteral("close refused"));
        }

    private:
        FakeBackend &b_;
        FakeDevice d_;
        std::size_t total_ = 0;
        bool closed_ = false;
    };

    std::unique_ptr<audio::OutputStream> open_output(const audio::StreamSpec &spec) override
    {
        return std::make_unique<Output>(*this, script_for(spec.device, false));
    }

    class Callback : public audio::CallbackStream {
    public:
        Callback(FakeBackend &b, FakeDevice d, audio::OutputCallback cb) : b_(b), d_(std::move(d)), cb_(std::move(cb))
        {
            ++b_.opened;
            ++b_.open_now;
        }
        ~Callback() override
        {
            // The thread uses this object's members, so it must be joined before they are
            // destroyed.
            halt();
            if (!closed_)
                --b_.open_now;
        }
        // Call it once per stream: stop_ is never cleared, so a start after a halt would run no
        // block.
        void start() override
        {
            thread_ = std::thread([this] {
                std::vector<float> buf(960);
                for (int block = 0; !stop_.load(); ++block) {
                    const unsigned long status = block == d_.status_at_block ? 2UL : 0UL;
                    // The callback runs without the mutex held. Its block is recorded before the
                    // result is examined, so the final block, the one that ends the loop, is in
                    // written as well.
                    const auto r = cb_(buf.data(), buf.size(), status);
                    {
                        std::lock_guard lock(b_.mutex);
                        auto &w = b_.written[d_.info.index];
                        w.insert(w.end(), buf.begin(), buf.end());
                    }
                    if (r != audio::CallbackResult::Continue)
                        break;
                    if (d_.pace > 0)
                        std::this_thread::sleep_for(std::chrono::duration<double>(d_.pace * 960));
                }
            });
        }
        void stop() override { halt(); }
        void abort() override
        {
            // Join before locking: the thread takes the same mutex to record its block, so joining
            // with it held could wait forever.
            halt();
            std::lock_guard lock(b_.mutex);
            ++b_.aborts[d_.info.index];
        }
        void close() override
        {
            halt();
            if (!closed_) {
                closed_ = true;
                --b_.open_now;
            }
        }

    private:
        // The flag is read between blocks, so a block under way is finished, pace sleep included,
        // before this returns. It can be called repeatedly or before start, but not from the
        // callback, since a thread cannot join itself.
        void halt()
        {
            stop_.store(true);
            if (thread_.joinable())
                thread_.join();
        }
        FakeBackend &b_;
        FakeDevice d_;
        audio::OutputCallback cb_;
        std::thread thread_;
        std::atomic<bool> stop_{false};
        bool closed_ = false;
    };

    std::unique_ptr<audio::CallbackStream> open_callback_output(const audio::StreamSpec &spec,
                                                                audio::OutputCallback cb) override
    {
        return std::make_unique<Callback>(*this, script_for(spec.device, false), std::move(cb));
    }
};

// Installs a fake backend for the life of a test.
struct FakeBackendScope {
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    FakeBackendScope() { audio::set_backend(backend); }
    // The previous backend is not restored, so scopes should not be nested. Streams must be gone
    // by now, because this scope may be the last owner of the backend.
    ~FakeBackendScope() { audio::set_backend(nullptr); }
    FakeBackend *operator->() { return backend.get(); }
};

} // namespace ravelk::test
