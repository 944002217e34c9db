#pragma once
// IQ sources of the skimmer: an IQ receiver through its maker's ExtIO DLL
// hosted by a bridge program, an RTL-SDR dongle through librtlsdr loaded at
// run time, and, for this platform as well, recorded IQ files (two-channel WAV
// with I left and Q right, or a stream of RYIQ packets as the ExtIO bridge
// writes them) and a sound device delivering IQ on its two input channels.
// Each delivers blocks through on_samples on a thread of its own and reports
// one failure through on_error.
//
// Calling order: construct, start() once (it blocks while the input is
// opened and raises ravelk::Error when it cannot be), stop() any number of
// times, before, during or after start.
#include "core/json.h"
#include "skimmer/ry_iq_types.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravelk::audio {
class InputStream;
}

namespace ravelk::ry_iq {

// 32 or 64 from a DLL's PE header; raises "DLL: MZ", "DLL: PE" or
// "DLL: x86/x64" (and the system's error when the file cannot be read).
int pe_bits(const QString &path);

// ---- RYIQ packets -------------------------------------------------------------

inline constexpr std::size_t PACKET_HEADER_BYTES = 28;
inline constexpr std::uint32_t PACKET_MAX_COUNT = 1048576;

struct PacketHeader {
    std::uint32_t count = 0;
    std::uint32_t rate = 0;
    double centre = 0.0;
    std::int64_t position = 0;
};

// The header of one packet (little-endian); raises "ExtIO packet" when the
// magic, the count (1 ... 1,048,576), the rate (6000 ... 8,000,000) or the
// centre (finite) breaks the rules.
PacketHeader parse_packet_header(const char *bytes);
// One whole packet: header and count I/Q float pairs.
QByteArray encode_packet(double centre, std::uint32_t rate, std::int64_t position, IQSpan samples);

// ---- WAV ----------------------------------------------------------------------

struct WavLayout {
    int format = 1;          // 1 integer PCM, 3 IEEE float
    int bits = 16;           // 8, 16, 24, 32 (integer); 32, 64 (float)
    int channels = 2;
    std::int64_t rate = 0;
    std::int64_t data_offset = 0;
    std::int64_t data_bytes = 0;   // bytes of whole frames present in the file
    std::int64_t declared_bytes = 0; // what the data chunk claims (-1: up to the end of the file)
    bool truncated = false;        // the file ends before its data chunk does
    int frame_bytes() const { return channels * bits / 8; }
};

// Reads the WAV header of an IQ recording; raises a ravelk::Error naming the
// file and the fault for anything that is not a two-channel WAV at 6000 to
// 8,000,000 samples/s in a sample format we read.
WavLayout read_wav_layout(const QString &path);
// Converts whole frames of the layout's format to I/Q samples.
std::vector<Complex> wav_frames_to_iq(const WavLayout &layout, const char *bytes, std::size_t frames);

// ---- Recorded IQ file ---------------------------------------------------------

class IQFileInput {
public:
    static constexpr std::size_t BLOCK = 4096;

    // centre: the RF frequency of 0 Hz for a WAV file (a packet stream
    // carries its own). speed: 1.0 plays the file in real time, 2.0 twice
    // as fast, 0 as fast as the receiver takes it.
    IQFileInput(const QString &path, double centre, SamplesCallback on_samples, ErrorCallback on_error,
                double speed = 1.0);
    ~IQFileInput();
    IQFileInput(const IQFileInput &) = delete;
    IQFileInput &operator=(const IQFileInput &) = delete;

    const QString path;
    const double centre;
    // Called once, on the reader thread, when the whole file was delivered.
    std::function<void()> on_end;

    // Opens the file and checks its header, then starts the reader thread
    // RAVELK-IQFile. Raises for a file that cannot be read or is no IQ file.
    void start();
    void stop();
    // Sample rate of the file (after start).
    std::int64_t rate() const { return rate_.load(); }
    bool finished() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::mutex thread_lock_; // start and stop may come from different threads
    std::thread thread_;
    std::atomic<std::int64_t> rate_{0};
};

// ---- ExtIO bridge ---------------------------------------------------------------------

// An IQ receiver driven by its maker's ExtIO DLL, hosted by a separate bridge
// program of the DLL's word size (lib/iq/ravelk-extio32.exe or
// ravelk-extio64.exe under the installation root) that writes RYIQ packets
// to its standard output and ends when its standard input closes.
class ExtIOInput {
public:
    static constexpr int STDERR_TAIL = 24;

    ExtIOInput(const QString &dll, double centre, SamplesCallback on_samples, ErrorCallback on_error);
    ~ExtIOInput();
    ExtIOInput(const ExtIOInput &) = delete;
    ExtIOInput &operator=(const ExtIOInput &) = delete;

    const QString path; // made absolute
    const std::int64_t center;

    // Checks the DLL, starts the bridge in the DLL's folder and the reader
    // threads RAVELK-ExtIO and RAVELK-ExtIO-stderr. Raises "DLL: ...",
    // "ExtIO bridge missing: <path>" or the system's error.
    void start();
    // Closes the bridge's input, and kills it when it has not ended within
    // 0.3 s.
    void stop();
    // The bridge's process number (0 before start).
    int pid() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::mutex thread_lock_;
    std::thread reader_;
    std::thread stderr_reader_;
};

// ---- RTL-SDR ------------------------------------------------------------------------

// The RTL-SDR's bytes (I, Q, I, Q, ...) as samples, (byte - 127.5) / 128;
// an odd number of bytes gives nothing.
std::vector<Complex> rtl_bytes_to_iq(const unsigned char *bytes, std::size_t length);

// An RTL-SDR dongle at 240,000 samples/s through the librtlsdr file the
// user chose, loaded on first need and kept loaded for the process.
class RTLInput {
public:
    static constexpr std::int64_t RATE = 240000;
    static constexpr std::uint32_t BUFFER_BYTES = 16384;

    struct Device {
        int index = 0;
        QString serial;
        QString product;
    };

    // direct: 0 tuner, 1 direct sampling on the I branch, 2 on the Q branch.
    RTLInput(const QString &path, const QString &serial, double centre, SamplesCallback on_samples,
             ErrorCallback on_error, int direct = 0);
    ~RTLInput();
    RTLInput(const RTLInput &) = delete;
    RTLInput &operator=(const RTLInput &) = delete;

    const QString path; // made absolute
    const QString serial;
    const std::int64_t center;
    const int direct;

    // Loads the library if needed; raises when it cannot be loaded.
    std::vector<Device> devices();
    // Opens the one dongle with the serial, configures it and starts the
    // reader thread RAVELK-RTL; raises "RTL-SDR: serial / device" or the
    // name of the step that failed (the device is closed again).
    void start();
    void stop();

    struct Library;
    struct State;

private:
    std::shared_ptr<State> state_;
    std::mutex thread_lock_; // start and stop may come from different threads
    std::thread thread_;
};

// ---- Sound device -------------------------------------------------------------

// IQ from the two input channels of a sound device (I left, Q right unless
// swapped) through the program's PortAudio layer.
class SoundIQInput {
public:
    static constexpr int BLOCK = 2048;

    SoundIQInput(const Json &device, std::int64_t rate, double centre, SamplesCallback on_samples,
                 ErrorCallback on_error, bool swap_iq = false);
    ~SoundIQInput();
    SoundIQInput(const SoundIQInput &) = delete;
    SoundIQInput &operator=(const SoundIQInput &) = delete;

    const Json device;
    const std::int64_t rate;
    const double centre;
    const bool swap_iq;

    // Resolves the stored device choice and opens a two-channel input at
    // the rate; raises the device's error.
    void start();
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::mutex lifecycle_;
    std::unique_ptr<audio::InputStream> stream_;
};

} // namespace ravelk::ry_iq
