/*
 * Records and plays sound through PortAudio behind the Backend interface. backend() hands out the
 * current backend, a shared PortAudio one unless set_backend() has put another in place. That
 * backend lists devices and opens streams under one lock, and counts open streams so that
 * refresh() does not restart the library beneath them. Input and callback output are driven by
 * PortAudio through static trampolines, while plain output is fed by write() and ended by drain().
 * PortAudio error codes become Error exceptions.
 */
#include "modem/audio_backend.h"

#include "core/error.h"
#include "core/monotonic.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace ravelk::audio {

namespace {

// One lock for every call that may touch the library's device tables
// (listing, re-initialising, opening, closing).
std::recursive_mutex &pa_lock()
{
    // Recursive, so a thread that already holds the lock can enter another locked method without
    // deadlock.
    static std::recursive_mutex m;
    return m;
}

[[noreturn]] void throw_pa(PaError err)
{
    throw Error(QString::fromUtf8(Pa_GetErrorText(err)));
}

// PortAudio errors are negative, so calls that return a count can be checked here too.
void check(PaError err)
{
    if (err < 0)
        throw_pa(err);
}

class PortAudioBackend;

PaStreamParameters params_for(const StreamSpec &spec, bool input)
{
    // Clearing the struct leaves the host-specific pointer null, which PortAudio expects when
    // there is no such data.
    PaStreamParameters p{};
    p.device = spec.device ? *spec.device : (input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
    if (p.device == paNoDevice)
        throw Error(QStringLiteral("no default device"));
    p.channelCount = std::max(1, spec.channels);
    p.sampleFormat = paFloat32;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(p.device);
    if (!info)
        throw_pa(paInvalidDevice);
    // Input at the library's default (high) latency. Output at its low
    // latency, but never less than three blocks: a shorter queue underruns
    // when the machine is busy, and every underrun garbles a character.
    p.suggestedLatency = input ? info->defaultHighInputLatency
                               : std::max(info->defaultLowOutputLatency, 10.0 * spec.block / spec.sample_rate);
    return p;
}

class PortAudioBackend : public Backend {
public:
    // A failed start does not throw. Listings are then empty, the default devices are -1, and
    // open() is where the caller gets an error.
    PortAudioBackend() { initialised_ = Pa_Initialize() == paNoError; }
    ~PortAudioBackend() override
    {
        // The process is ending; streams still open belong to objects that
        // outlive us only by accident. Leave the library as it is.
    }

    bool available() const override { return initialised_; }

    void refresh() override
    {
        std::lock_guard lock(pa_lock());
        // Pa_Terminate() closes streams that are still open, so no refresh happens while one is
        // counted.
        if (open_streams_ > 0 || !initialised_)
            return;
        // Re-initialising probes every device (about half a second with
        // ALSA); listings within a second of each other share one probe.
        const double now = monotonic_now();
        if (now - last_refresh_ < REFRESH_SECONDS)
            return;
        Pa_Terminate();
        initialised_ = Pa_Initialize() == paNoError;
        // The time is read again after the probe, so a slow probe does not use up the interval it
        // starts.
        last_refresh_ = monotonic_now();
    }

    std::vector<HostApiInfo> host_apis() override
    {
        std::lock_guard lock(pa_lock());
        std::vector<HostApiInfo> out;
        if (!initialised_)
            return out;
        const int count = Pa_GetHostApiCount();
        check(count);
        for (int i = 0; i < count; ++i) {
            const PaHostApiInfo *info = Pa_GetHostApiInfo(i);
            if (!info)
                continue;
            out.push_back({QString::fromUtf8(info->name), info->defaultInputDevice, info->defaultOutputDevice});
        }
        return out;
    }

    std::vector<DeviceInfo> devices() override
    {
        std::lock_guard lock(pa_lock());
        std::vector<DeviceInfo> out;
        if (!initialised_)
            return out;
        const int count = Pa_GetDeviceCount();
        check(count);
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
            if (!info)
                continue;
            // The stored index is PortAudio's own, so a skipped entry does not shift the others
            // and the number can be used as a StreamSpec device.
            out.push_back({i, QString::fromUtf8(info->name), info->hostApi, info->maxInputChannels,
                           info->maxOutputChannels});
        }
        return out;
    }

    int default_input() override
    {
        std::lock_guard lock(pa_lock());
        // PortAudio's "no device" value is also -1, so both cases look the same to the caller.
        return initialised_ ? Pa_GetDefaultInputDevice() : -1;
    }
    int default_output() override
    {
        std::lock_guard lock(pa_lock());
        return initialised_ ? Pa_GetDefaultOutputDevice() : -1;
    }

    std::unique_ptr<InputStream> open_input(const StreamSpec &spec, InputCallback callback) override;
    std::unique_ptr<OutputStream> open_output(const StreamSpec &spec) override;
    std::unique_ptr<CallbackStream> open_callback_output(const StreamSpec &spec, OutputCallback callback) override;

    // Opens a stream under the lock and counts it, so the library is never
    // re-initialised under an open stream.
    PaStream *open(const StreamSpec &spec, bool input, PaStreamCallback *cb, void *user)
    {
        std::lock_guard lock(pa_lock());
        if (!initialised_)
            throw Error(QStringLiteral("sound library not initialised"));
        PaStreamParameters p = params_for(spec, input);
        PaStream *stream = nullptr;
        // Passing parameters for one direction only makes a one-way stream, and a null callback
        // selects the blocking read and write interface. A failed open throws here, before it is
        // counted.
        check(Pa_OpenStream(&stream, input ? &p : nullptr, input ? nullptr : &p, spec.sample_rate,
                            static_cast<unsigned long>(spec.block), paNoFlag, cb, user));
        ++open_streams_;
        return stream;
    }

    void close(PaStream *stream)
    {
        std::lock_guard lock(pa_lock());
        const PaError err = Pa_CloseStream(stream);
        // Lowered before the error check, so a close that fails does not hold back refresh() for
        // good.
        --open_streams_;
        check(err);
    }

private:
    static constexpr double REFRESH_SECONDS = 1.0;
    bool initialised_ = false;
    // Streams opened by open() and not yet passed to close(); changed only under pa_lock().
    int open_streams_ = 0;
    // Starts far in the past so the first refresh is not held back.
    double last_refresh_ = -1e9;
};

// Base for the three stream kinds: closes exactly once.
class PaStreamHolder {
public:
    PaStreamHolder(PortAudioBackend &backend) : backend_(backend) {}
    virtual ~PaStreamHolder() { shutdown(); }
    // Derived classes call this first in their destructors, so no callback
    // runs into members already destroyed.
    void shutdown()
    {
        // stream_ is cleared before the calls, so a second shutdown() does nothing. Abort drops
        // queued sound instead of waiting for it, and a close error is swallowed because this runs
        // in destructors.
        if (stream_) {
            PaStream *s = stream_;
            stream_ = nullptr;
            Pa_AbortStream(s);
            try {
                backend_.close(s);
            } catch (const Error &) {
            }
        }
    }
    // The explicit close, which passes errors on to the caller. stream_ is already null if the
    // close throws, so the destructor does not try the same stream again.
    void close_stream()
    {
        if (!stream_)
            return;
        PaStream *s = stream_;
        stream_ = nullptr;
        backend_.close(s);
    }

protected:
    PortAudioBackend &backend_;
    PaStream *stream_ = nullptr;
};

class PaInput : public InputStream, public PaStreamHolder {
public:
    PaInput(PortAudioBackend &backend, const StreamSpec &spec, InputCallback callback)
        : PaStreamHolder(backend), callback_(std::move(callback))
    {
        // PortAudio keeps this pointer for the callback, so the object must stay at its address
        // while the stream is open. callback_ is already set by now. If open() throws, stream_ is
        // still null and the base destructor has nothing to close.
        stream_ = backend.open(spec, true, &PaInput::trampoline, this);
    }
    ~PaInput() override { shutdown(); }
    void start() override { check(Pa_StartStream(stream_)); }
    void stop() override
    {
        if (stream_)
            check(Pa_StopStream(stream_));
    }
    void close() override { close_stream(); }

private:
    static int trampoline(const void *in, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                          PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<PaInput *>(user);
        // A call without input data is passed over, and the stream goes on until it is stopped or
        // closed.
        if (in)
            self->callback_(static_cast<const float *>(in), frames);
        return paContinue;
    }
    InputCallback callback_;
};

// Uses no callback, so nothing can run into its members during destruction and the base destructor
// can do the closing.
class PaOutput : public OutputStream, public PaStreamHolder {
public:
    PaOutput(PortAudioBackend &backend, const StreamSpec &spec) : PaStreamHolder(backend), rate_(spec.sample_rate)
    {
        stream_ = backend.open(spec, false, nullptr, nullptr);
    }
    void start() override
    {
        check(Pa_StartStream(stream_));
        // Just after the start nothing is queued, so the free space is taken as the size of the
        // whole buffer. drain() measures against it; an error code counts as 0.
        const long avail = Pa_GetStreamWriteAvailable(stream_);
        capacity_ = avail > 0 ? avail : 0;
    }
    // Hands over only as many frames as fit at the moment, so the library call does not block and
    // cancel and stall are checked between pieces. Frames already accepted stay queued when it
    // returns Cancelled or Stalled.
    WriteStatus write(const float *samples, std::size_t frames, const ThreadEvent *cancel,
                      double stall_seconds) override
    {
        std::size_t done = 0;
        double deadline = monotonic_now() + stall_seconds;
        while (done < frames) {
            if (cancel && cancel->is_set())
                return WriteStatus::Cancelled;
            const long avail = Pa_GetStreamWriteAvailable(stream_);
            if (avail < 0)
                throw_pa(static_cast<PaError>(avail));
            if (avail > 0) {
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(avail), frames - done);
                const PaError err = Pa_WriteStream(stream_, samples + done, static_cast<unsigned long>(n));
                // An underflow reports a gap before this piece, but the samples are still taken,
                // so it counts as progress.
                if (err < 0 && err != paOutputUnderflowed)
                    throw_pa(err);
                done += n;
                // Each accepted piece renews the deadline: stall_seconds limits the time without
                // progress, not the length of the whole write.
                deadline = monotonic_now() + stall_seconds;
                continue;
            }
            if (monotonic_now() > deadline)
                return WriteStatus::Stalled;
            if (cancel)
                cancel->wait(0.002);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return WriteStatus::Written;
    }
    bool drain(double limit_seconds) override
    {
        // Wait until the device has taken back all of its buffer, then stop:
        // the stop then has nothing left to wait for.
        const double start = monotonic_now();
        long avail = Pa_GetStreamWriteAvailable(stream_);
        // Time the queued frames need to play. With a capacity of 4800, 1200 free and a rate of
        // 48000, 3600 frames remain, or 0.075 s; limit_seconds is added on top.
        const double needed = capacity_ > 0 && avail >= 0 ? static_cast<double>(capacity_ - avail) / rate_ : 0.0;
        const double deadline = start + needed + limit_seconds;
        while (avail >= 0 && avail < capacity_ && monotonic_now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            avail = Pa_GetStreamWriteAvailable(stream_);
        }
        // Sound is still queued at the deadline. The stream is left running, and ending it is up
        // to the caller. A negative count, which is an error, goes on to the stop below instead.
        if (avail >= 0 && avail < capacity_)
            return false;
        check(Pa_StopStream(stream_));
        return true;
    }
    void abort() override
    {
        // Drops whatever is still queued, and does nothing once the stream is closed.
        if (stream_)
            check(Pa_AbortStream(stream_));
    }
    void close() override { close_stream(); }

private:
    double rate_;
    long capacity_ = 0;
};

class PaCallbackOutput : public CallbackStream, public PaStreamHolder {
public:
    PaCallbackOutput(PortAudioBackend &backend, const StreamSpec &spec, OutputCallback callback)
        : PaStreamHolder(backend), callback_(std::move(callback))
    {
        stream_ = backend.open(spec, false, &PaCallbackOutput::trampoline, this);
    }
    ~PaCallbackOutput() override { shutdown(); }
    void start() override { check(Pa_StartStream(stream_)); }
    void stop() override
    {
        if (stream_)
            check(Pa_StopStream(stream_));
    }
    void abort() override
    {
        if (stream_)
            check(Pa_AbortStream(stream_));
    }
    void close() override { close_stream(); }

private:
    static int trampoline(const void *, void *out, unsigned long frames, const PaStreamCallbackTimeInfo *,
                          PaStreamCallbackFlags flags, void *user)
    {
        auto *self = static_cast<PaCallbackOutput *>(user);
        // The status flags go through unchanged, so the callback can see underflows for itself.
        // Complete lets buffers already produced play out, while Abort ends the stream as soon as
        // possible.
        switch (self->callback_(static_cast<float *>(out), frames, flags)) {
        case CallbackResult::Continue:
            return paContinue;
        case CallbackResult::Complete:
            return paComplete;
        case CallbackResult::Abort:
            return paAbort;
        }
        // Reached only by a value outside the three enumerators.
        return paAbort;
    }
    OutputCallback callback_;
};

// The open functions are defined down here because make_unique needs the complete stream classes.
std::unique_ptr<InputStream> PortAudioBackend::open_input(const StreamSpec &spec, InputCallback callback)
{
    return std::make_unique<PaInput>(*this, spec, std::move(callback));
}

std::unique_ptr<OutputStream> PortAudioBackend::open_output(const StreamSpec &spec)
{
    return std::make_unique<PaOutput>(*this, spec);
}

std::unique_ptr<CallbackStream> PortAudioBackend::open_callback_output(const StreamSpec &spec, OutputCallback callback)
{
    return std::make_unique<PaCallbackOutput>(*this, spec, std::move(callback));
}

std::mutex &backend_mutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Backend> &current()
{
    static std::shared_ptr<Backend> b;
    return b;
}

std::shared_ptr<Backend> &portaudio()
{
    // Built on first need, so PortAudio is not initialised if a replacement is set before anything
    // asks for it. The static pointer keeps this instance alive while a replacement is current,
    // and it is the one that comes back afterwards.
    static std::shared_ptr<Backend> b = std::make_shared<PortAudioBackend>();
    return b;
}

} // namespace

// The lock covers only the lookup. The returned reference does not own the backend, so a
// replacement must not be swapped out while callers still use it.
Backend &backend()
{
    std::lock_guard lock(backend_mutex());
    if (!current())
        current() = portaudio();
    return *current();
}

void set_backend(std::shared_ptr<Backend> replacement)
{
    std::lock_guard lock(backend_mutex());
    // A null replacement brings back the shared PortAudio backend.
    current() = replacement ? std::move(replacement) : portaudio();
}

} // namespace ravelk::audio
