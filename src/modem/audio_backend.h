#pragma once
// The sound-card layer under the audio engine: device lists and streams.
// The real backend is PortAudio; tests may install a scripted one for what
// real devices cannot show (a stalled write, a status flag, a device that
// vanishes).
#include "core/thread_event.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ravelk::audio {

struct HostApiInfo {
    QString name;
    int default_input = -1;  // device number or negative
    int default_output = -1;
};

struct DeviceInfo {
    int index = 0;
    QString name;
    int host_api = 0;
    int max_input_channels = 0;
    int max_output_channels = 0;
};

// Stream parameters shared by every stream the program opens: 32-bit
// floats, mono unless more channels are asked for (frames then arrive
// interleaved), blocks of `block` frames.
struct StreamSpec {
    std::optional<int> device; // none: the library's own default
    double sample_rate = 48000;
    int block = 960;
    int channels = 1;
};

class InputStream {
public:
    virtual ~InputStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
};
// Called on the library's thread with one block of `frames` frames (mono
// samples, or interleaved channels when the stream has more than one).
using InputCallback = std::function<void(const float *samples, std::size_t frames)>;

enum class WriteStatus { Written, Cancelled, Stalled };

// A blocking-write output stream whose waits are bounded.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual void start() = 0;
    // Writes all frames, waiting for room in slices while watching `cancel`.
    // Stalled: the device took nothing for `stall_seconds`.
    virtual WriteStatus write(const float *samples, std::size_t frames, const ThreadEvent *cancel,
                              double stall_seconds) = 0;
    // Plays out what is queued and stops. Waits at most `limit_seconds`
    // beyond the time the queued audio needs; returns false (stream left
    // running, to be aborted) when the device did not play it out in time.
    virtual bool drain(double limit_seconds) = 0;
    virtual void abort() = 0;
    virtual void close() = 0;
};

// Callback-driven output: the callback fills `frames` samples and returns
// one of these; `status` is non-zero when the library flags the buffer
// (an underflow, for example).
enum class CallbackResult { Continue, Complete, Abort };
using OutputCallback = std::function<CallbackResult(float *out, std::size_t frames, unsigned long status)>;

class CallbackStream {
public:
    virtual ~CallbackStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;  // plays out what was delivered
    virtual void abort() = 0;
    virtual void close() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Whether the sound library could be loaded.
    virtual bool available() const = 0;
    // Lists afresh: re-initialises the library when no stream is open, so a
    // device plugged in since the last listing is found.
    virtual void refresh() = 0;
    virtual std::vector<HostApiInfo> host_apis() = 0;
    virtual std::vector<DeviceInfo> devices() = 0;
    // Default device numbers of the library (negative when none).
    virtual int default_input() = 0;
    virtual int default_output() = 0;
    virtual std::unique_ptr<InputStream> open_input(const StreamSpec &spec, InputCallback callback) = 0;
    virtual std::unique_ptr<OutputStream> open_output(const StreamSpec &spec) = 0;
    virtual std::unique_ptr<CallbackStream> open_callback_output(const StreamSpec &spec, OutputCallback callback) = 0;
};

// The process's backend (PortAudio unless a test installed another).
Backend &backend();
// Installs a backend for tests; nullptr puts PortAudio back.
void set_backend(std::shared_ptr<Backend> replacement);

} // namespace ravelk::audio
