/*
 * Delivers blocks of complex I/Q samples from a recorded file, a sound device, an RTL-SDR receiver
 * or an ExtIO DLL run by a bridge process. Each input shares a state object with its reader thread
 * or stream callback, so one that outlasts the input still finds valid memory. start() checks and
 * opens the source on the caller's thread and throws on failure; faults met later by a reader
 * thread go to on_error. stop() sets a flag first, then ends the source, and a stopped input does
 * not start again. Reader threads get a bounded wait before they are detached.
 */
#include "skimmer/ry_iq.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/monotonic.h"
#include "core/thread_event.h"
#include "modem/audio_backend.h"
#include "modem/audio_devices.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <rtl-sdr.h>

#include <array>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <cstring>
#include <fstream>

namespace ravelk::ry_iq {

namespace {

// Copies the bytes instead of casting the pointer, because fields may sit at unaligned offsets,
// such as the double at byte 12 of a packet header.
template <class T>
T little(const char *p)
{
    T value;
    std::memcpy(&value, p, sizeof value); // the platforms we build for are little-endian
    return value;
}

// Counterpart of little(): appends the value's bytes in memory order, without padding between
// fields.
template <class T>
void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Being noreturn, it lets callers go on after a failed check without an else branch.
[[noreturn]] void file_error(const QString &path, const QString &fault)
{
    throw Error(QStringLiteral("IQ file %1: %2").arg(QDir::toNativeSeparators(path), fault));
}

// Stop flag, completion and the callbacks a reader thread shares with its
// source; the thread owns a share, so a late thread touches nothing freed.
struct ReaderState {
    SamplesCallback on_samples;
    ErrorCallback on_error;
    // Called once a recorded file has been delivered whole, not after a stop or a reported error.
    std::function<void()> on_end;
    ThreadEvent stop;
    std::mutex done_lock;
    std::condition_variable done_cv;
    // Guarded by done_lock; set as the reader thread's last step.
    bool done = false;

    // Stays silent once stop is set, because a read that breaks off during shutdown is expected
    // and not a fault to show.
    void report(const QString &message)
    {
        if (stop.is_set())
            return;
        diagnostics::event("ry_skimmer", QStringLiteral("IQ input failed"), message);
        if (on_error)
            on_error(message);
    }
    void finish()
    {
        // Setting the flag under the lock keeps end_thread() from missing the wake-up between its
        // test and its sleep.
        std::lock_guard guard(done_lock);
        done = true;
        done_cv.notify_all();
    }
};

// Waits up to 0.3 s for a reader thread, then lets it end by itself.
void end_thread(std::thread &thread, ReaderState &state)
{
    // Nothing to do when the thread was never started or an earlier stop() already took it.
    if (!thread.joinable())
        return;
    // A callback may call stop() from the reader thread itself. A thread cannot join itself, so it
    // is detached and ends after the callback returns.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    std::unique_lock wait(state.done_lock);
    const bool ended = state.done_cv.wait_for(wait, std::chrono::milliseconds(300), [&] { return state.done; });
    // The lock is released before joining. A thread that missed the deadline is detached and
    // continues on its own share of the state.
    wait.unlock();
    if (ended)
        thread.join();
    else
        thread.detach();
}

} // namespace

// ---- PE header ------------------------------------------------------------------

int pe_bits(const QString &path)
{
    // Tells a 32-bit from a 64-bit DLL by reading its headers only, so the file is never loaded
    // into this process. ExtIOInput::start() picks the bridge program by the result.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(file.errorString(), path);
    const QByteArray head = file.read(64);
    if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z')
        throw Error("DLL: MZ");
    if (head.size() < 64)
        throw Error("DLL: PE");
    // The DOS header holds the offset of the PE header at byte 60, which is why all 64 bytes must
    // be present.
    const auto offset = little<std::uint32_t>(head.constData() + 60);
    if (!file.seek(offset))
        throw Error("DLL: PE");
    // Four signature bytes are followed by the two-byte machine field at offset 4.
    const QByteArray pe = file.read(6);
    if (pe.size() < 6 || std::memcmp(pe.constData(), "PE\0\0", 4) != 0)
        throw Error("DLL: PE");
    const auto machine = little<std::uint16_t>(pe.constData() + 4);
    if (machine == 0x14C)
        return 32;
    if (machine == 0x8664)
        return 64;
    throw Error("DLL: x86/x64");
}

// ---- Packets ------------------------------------------------------------------------

PacketHeader parse_packet_header(const char *bytes)
{
    // The caller must supply the whole header: the fields read here reach up to byte 28. Files and
    // the bridge's output share this format.
    if (std::memcmp(bytes, "RYIQ", 4) != 0)
        throw Error("ExtIO packet");
    PacketHeader header;
    header.count = little<std::uint32_t>(bytes + 4);
    header.rate = little<std::uint32_t>(bytes + 8);
    header.centre = little<double>(bytes + 12);
    header.position = little<std::int64_t>(bytes + 20);
    // The count is checked before callers size their payload buffer with it, so a damaged header
    // cannot ask for a huge allocation. The rate limits match those for WAV files and sound
    // devices.
    if (header.count < 1 || header.count > PACKET_MAX_COUNT || header.rate < 6000 || header.rate > 8000000 ||
        !std::isfinite(header.centre))
        throw Error("ExtIO packet");
    // The next packet's position (position + count) must be representable.
    if (header.position > std::numeric_limits<std::int64_t>::max() - std::int64_t(header.count))
        throw Error("ExtIO packet");
    return header;
}

QByteArray encode_packet(double centre, std::uint32_t rate, std::int64_t position, IQSpan samples)
{
    QByteArray out("RYIQ");
    put(out, static_cast<std::uint32_t>(samples.size()));
    put(out, rate);
    put(out, centre);
    put(out, position);
    for (const Complex &c : samples) {
        put(out, c.real());
        put(out, c.imag());
    }
    return out;
}

// ---- WAV ----------------------------------------------------------------------------

WavLayout read_wav_layout(const QString &path)
{
    // Walks the RIFF chunks until "data", taking the sample format from "fmt " on the way. Only
    // the layout is returned; the samples are read later by run_wav(). Every rejection throws with
    // the path in its text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        file_error(path, file.errorString());
    const qint64 size = file.size();
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        file_error(path, QStringLiteral("not a WAV file"));
    WavLayout layout;
    bool have_format = false;
    // The first chunk follows the 12-byte RIFF/WAVE header.
    qint64 pos = 12;
    while (true) {
        if (!file.seek(pos))
            file_error(path, QStringLiteral("no data chunk"));
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            file_error(path, have_format ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk"));
        const QByteArray id = chunk.left(4);
        const auto length = little<std::uint32_t>(chunk.constData() + 4);
        if (id == "fmt ") {
            // Reads at most 64 bytes however long the chunk claims to be; the fields used end at
            // byte 26.
            const QByteArray body = file.read(std::min<qint64>(length, 64));
            if (length < 16 || body.size() < 16)
                file_error(path, QStringLiteral("format chunk cut short"));
            int tag = little<std::uint16_t>(body.constData());
            layout.channels = little<std::uint16_t>(body.constData() + 2);
            layout.rate = little<std::uint32_t>(body.constData() + 4);
            layout.bits = little<std::uint16_t>(body.constData() + 14);
            // The extensible format keeps the real format tag in the first two bytes of its
            // sub-format field, at offset 24, so the chunk must reach at least byte 26.
            if (tag == 0xFFFE) {
                if (body.size() < 26)
                    file_error(path, QStringLiteral("format chunk cut short"));
                tag = little<std::uint16_t>(body.constData() + 24);
            }
            layout.format = tag;
            have_format = true;
        } else if (id == "data") {
            if (!have_format)
                file_error(path, QStringLiteral("no format chunk before the data"));
            break;
        }
        // Chunks are padded to an even length: one of 5 bytes advances the position by 8 + 5 + 1 =
        // 14.
        pos += 8 + qint64(length) + (length & 1);
        if (id == "data")
            break;
    }
    if (layout.channels != 2)
        file_error(path, QStringLiteral("IQ needs two channels (I and Q); the file has %1").arg(layout.channels));
    const bool readable = (layout.format == 1 && (layout.bits == 8 || layout.bits == 16 || layout.bits == 24 ||
                                                   layout.bits == 32)) ||
                          (layout.format == 3 && (layout.bits == 32 || layout.bits == 64));
    if (!readable)
        file_error(path, QStringLiteral("unsupported sample format %1 with %2 bits").arg(layout.format).arg(layout.bits));
    if (layout.rate < 6000 || layout.rate > 8000000)
        file_error(path, QStringLiteral("sample rate %1 outside 6000 to 8000000").arg(layout.rate));

    // The loop left pos at the header of the data chunk, so its length is read again from there.
    const QByteArray chunk = (file.seek(pos), file.read(8));
    const auto declared = little<std::uint32_t>(chunk.constData() + 4);
    layout.data_offset = pos + 8;
    const qint64 present = std::max<qint64>(0, size - layout.data_offset);
    const std::int64_t frame = layout.frame_bytes();
    if (declared == 0xFFFFFFFFu) {
        // Written while recording, never closed: the data runs to the end.
        layout.declared_bytes = -1;
        // Rounds down to whole frames: with 4-byte frames, 4003 bytes present give 4000 to deliver
        // and mark the layout truncated.
        layout.data_bytes = present / frame * frame;
        layout.truncated = present % frame != 0;
    } else {
        layout.declared_bytes = declared;
        // The smaller of the declared and the present length counts, so chunks after the data are
        // not read as samples and a cut file does not promise bytes it lacks.
        const qint64 usable = std::min<qint64>(declared, present);
        layout.data_bytes = usable / frame * frame;
        layout.truncated = declared > present || usable % frame != 0;
    }
    return layout;
}

std::vector<Complex> wav_frames_to_iq(const WavLayout &layout, const char *bytes, std::size_t frames)
{
    std::vector<Complex> out(frames);
    const std::size_t step = static_cast<std::size_t>(layout.bits / 8);
    const auto value = [&](const char *p) -> float {
        if (layout.format == 3)
            return layout.bits == 32 ? little<float>(p) : static_cast<float>(little<double>(p));
        switch (layout.bits) {
        case 8:
            // Eight-bit WAV samples are unsigned with 128 as zero: 0 becomes -1.0 and 255 becomes
            // 0.992.
            return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
        case 16:
            return static_cast<float>(little<std::int16_t>(p)) / 32768.0f;
        case 24: {
            const auto *u = reinterpret_cast<const unsigned char *>(p);
            // Assembled byte by byte, then sign-extended by hand: FF FF FF gives 0xFFFFFF, and
            // subtracting 0x1000000 leaves -1.
            std::int32_t v = std::int32_t(u[0]) | (std::int32_t(u[1]) << 8) | (std::int32_t(u[2]) << 16);
            if (v & 0x800000)
                v -= 0x1000000;
            return static_cast<float>(v) / 8388608.0f;
        }
        default:
            // Divided as a double, since a float cannot hold every 32-bit integer exactly;
            // rounding happens once, at the end.
            return static_cast<float>(static_cast<double>(little<std::int32_t>(p)) / 2147483648.0);
        }
    };
    for (std::size_t k = 0; k < frames; ++k) {
        const char *f = bytes + k * 2 * step;
        out[k] = Complex(value(f), value(f + step));
    }
    return out;
}

// ---- Recorded IQ file ---------------------------------------------------------------

struct IQFileInput::State : ReaderState {
    QString path;
    double centre = 0.0;
    double speed = 1.0;
    bool packets = false;
    WavLayout wav;
    // Atomic because the reader thread sets it while finished() may be called from another thread.
    std::atomic<bool> finished{false};

    // Sleeps until delivered samples are due at the chosen speed; false when
    // stopped meanwhile.
    bool pace(double started, double seconds_delivered) const
    {
        // A speed of zero or below means no pacing: blocks go out as fast as they can be read.
        if (speed <= 0)
            return !stop.is_set();
        // The due time is counted from the start, not from the previous block, so small delays do
        // not add up. At speed 2, a block that follows 1 s of samples is due 0.5 s after the
        // start.
        const double wait = started + seconds_delivered / speed - monotonic_now();
        if (wait > 0)
            return !stop.wait(wait);
        return !stop.is_set();
    }

    // Delivers wav.data_bytes in blocks of up to BLOCK frames. The layout must come from
    // read_wav_layout(), which makes that size a whole number of frames.
    void run_wav(std::ifstream &in)
    {
        in.seekg(wav.data_offset);
        const std::size_t frame = static_cast<std::size_t>(wav.frame_bytes());
        std::vector<char> buffer(BLOCK * frame);
        std::int64_t left = wav.data_bytes;
        std::int64_t delivered = 0;
        const double started = monotonic_now();
        while (left > 0) {
            if (stop.is_set())
                return;
            // The last block may be shorter: its size is what remains, in frames.
            const std::size_t frames = static_cast<std::size_t>(std::min<std::int64_t>(BLOCK, left / std::int64_t(frame)));
            in.read(buffer.data(), static_cast<std::streamsize>(frames * frame));
            // The size was measured when the file was opened, so a short read here means the file
            // shrank or the read failed.
            if (in.gcount() != static_cast<std::streamsize>(frames * frame)) {
                report(QStringLiteral("IQ file %1: read failed after %2 bytes of samples")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(wav.data_bytes - left));
                return;
            }
            const std::vector<Complex> iq = wav_frames_to_iq(wav, buffer.data(), frames);
            // Paced by the samples delivered before this block, so the first block goes out at
            // once. The stop flag is tested again after the sleep.
            if (!pace(started, double(delivered) / double(wav.rate)))
                return;
            on_samples(iq, wav.rate, centre, false);
            delivered += static_cast<std::int64_t>(frames);
            left -= static_cast<std::int64_t>(frames * frame);
        }
        // A cut file is reported after its whole samples went out, and it ends as an error:
        // complete() is not called and finished() stays false.
        if (wav.truncated) {
            report(QStringLiteral("IQ file %1: truncated: the data ends after %2 of %3 bytes; every whole sample before "
                                  "the cut was delivered")
                       .arg(QDir::toNativeSeparators(path))
                       .arg(wav.data_bytes)
                       .arg(wav.declared_bytes < 0 ? wav.data_bytes + 1 : wav.declared_bytes));
            return;
        }
        complete();
    }

    // Reads header and payload in turn until the file ends. The rate and centre come from each
    // packet, so both may change within one file.
    void run_packets(std::ifstream &in)
    {
        std::int64_t offset = 0;
        std::optional<std::int64_t> expected;
        std::vector<char> header(PACKET_HEADER_BYTES);
        std::vector<char> payload;
        double delivered = 0.0;
        const double started = monotonic_now();
        const QString shown = QDir::toNativeSeparators(path);
        while (!stop.is_set()) {
            in.read(header.data(), static_cast<std::streamsize>(header.size()));
            const auto got = in.gcount();
            // An end exactly between two packets is the normal finish; an end inside a header or
            // payload is reported as truncation with its byte offset.
            if (got == 0) {
                complete();
                return;
            }
            if (got < static_cast<std::streamsize>(header.size())) {
                report(QStringLiteral("IQ file %1: truncated packet header at byte %2").arg(shown).arg(offset));
                return;
            }
            PacketHeader packet;
            try {
                packet = parse_packet_header(header.data());
            } catch (const Error &e) {
                report(QStringLiteral("IQ file %1: %2 at byte %3").arg(shown, e.text()).arg(offset));
                return;
            }
            // Each sample is two 4-byte floats, copied straight into the Complex vector below.
            payload.resize(std::size_t(packet.count) * 8);
            in.read(payload.data(), static_cast<std::streamsize>(payload.size()));
            if (in.gcount() != static_cast<std::streamsize>(payload.size())) {
                report(QStringLiteral("IQ file %1: truncated packet at byte %2: %3 of %4 sample bytes")
                           .arg(shown)
                           .arg(offset)
                           .arg(in.gcount())
                           .arg(payload.size()));
                return;
            }
            std::vector<Complex> iq(packet.count);
            std::memcpy(iq.data(), payload.data(), payload.size());
            // A gap means the packet does not start where the previous one ended: after position
            // 1000 with count 512, 1512 is expected. The first packet has nothing to compare with
            // and is never a gap.
            const bool gap = expected && packet.position != *expected;
            expected = packet.position + packet.count;
            if (!pace(started, delivered))
                return;
            on_samples(iq, packet.rate, packet.centre, gap);
            // Counted in seconds rather than samples, because the rate can differ from packet to
            // packet.
            delivered += double(packet.count) / packet.rate;
            offset += static_cast<std::int64_t>(PACKET_HEADER_BYTES + payload.size());
        }
    }

    void complete()
    {
        if (stop.is_set())
            return;
        // The flag is set before on_end runs, so a callback that asks finished() already gets
        // true.
        diagnostics::event("ry_skimmer", QStringLiteral("IQ file finished"));
        finished.store(true);
        if (on_end)
            on_end();
    }
};

IQFileInput::IQFileInput(const QString &file, double centre_hz, SamplesCallback on_samples, ErrorCallback on_error,
                         double speed)
    : path(QFileInfo(file).absoluteFilePath()), centre(centre_hz), state_(std::make_shared<State>())
{
    // The reader thread uses these copies in the shared state, not the members of the input
    // object, which may be gone before the thread ends.
    state_->on_samples = std::move(on_samples);
    state_->on_error = std::move(on_error);
    state_->path = path;
    state_->centre = centre_hz;
    state_->speed = speed;
}

IQFileInput::~IQFileInput()
{
    stop();
}

// Recognises the file by its first four bytes, validates its headers and only then starts the
// reader, so a bad file throws here instead of reaching on_error.
void IQFileInput::start()
{
    std::lock_guard starting(thread_lock_);
    // A second call does nothing, even after the file has ended, because the finished thread stays
    // joinable until stop() takes it.
    if (state_->stop.is_set() || thread_.joinable())
        return;
    diagnostics::event("ry_skimmer", QStringLiteral("IQ file open ") + path);
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        file_error(path, probe.errorString());
    const QByteArray head = probe.read(PACKET_HEADER_BYTES);
    probe.close();
    if (head.startsWith("RYIQ")) {
        if (head.size() < qsizetype(PACKET_HEADER_BYTES))
            file_error(path, QStringLiteral("truncated packet header at byte 0"));
        try {
            const PacketHeader first = parse_packet_header(head.constData());
            // The rate of the first packet is published before any samples arrive; later packets
            // may carry a different one.
            rate_.store(first.rate);
        } catch (const Error &e) {
            file_error(path, e.text() + QStringLiteral(" at byte 0"));
        }
        state_->packets = true;
    } else if (head.startsWith("RIFF")) {
        state_->wav = read_wav_layout(path);
        rate_.store(state_->wav.rate);
    } else {
        file_error(path, QStringLiteral("neither a WAV file nor a stream of RYIQ packets"));
    }
    // Copied here, so on_end must be set before start(). The thread creation that follows makes
    // this and the other fields visible to the reader.
    state_->on_end = on_end;
    // The lambda holds its own share of the state and does not touch the input object.
    thread_ = diagnostics::start_thread(QStringLiteral("RAVELK-IQFile"), [state = state_] {
        std::ifstream in(QFile::encodeName(state->path).toStdString(), std::ios::binary);
        if (!in)
            state->report(QStringLiteral("IQ file %1: cannot be opened").arg(QDir::toNativeSeparators(state->path)));
        else if (state->packets)
            state->run_packets(in);
        else
            state->run_wav(in);
        state->finish();
    });
}

// The flag wakes a reader that sleeps in pace(). Repeated calls are harmless, since the first one
// moves the thread out and later ones find nothing to join.
void IQFileInput::stop()
{
    state_->stop.set();
    std::thread reader;
    {
        // The thread is taken out under the lock but waited for outside it, so a callback that
        // calls stop() meanwhile does not block on this lock.
        std::lock_guard guard(thread_lock_);
        reader = std::move(thread_);
    }
    end_thread(reader, *state_);
}

bool IQFileInput::finished() const
{
    return state_->finished.load();
}

// ---- Sound device -------------------------------------------------------------------

struct SoundIQInput::State {
    SamplesCallback on_samples;
    ErrorCallback on_error;
    // Atomic, because the audio callback tests it without taking a lock.
    std::atomic<bool> stopped{false};
    std::int64_t rate = 0;
    double centre = 0.0;
    bool swap = false;
};

SoundIQInput::SoundIQInput(const Json &selection, std::int64_t sample_rate, double centre_hz,
                           SamplesCallback on_samples, ErrorCallback on_error, bool swap)
    : device(selection), rate(sample_rate), centre(centre_hz), swap_iq(swap), state_(std::make_shared<State>())
{
    state_->on_samples = std::move(on_samples);
    state_->on_error = std::move(on_error);
    state_->rate = sample_rate;
    state_->centre = centre_hz;
    state_->swap = swap;
}

SoundIQInput::~SoundIQInput()
{
    stop();
}

// Opens a two-channel input and converts its interleaved floats in the stream callback; there is
// no reader thread of its own here. Does nothing when the stream exists already or stop() was
// called before.
void SoundIQInput::start()
{
    std::lock_guard guard(lifecycle_);
    if (state_->stopped.load() || stream_)
        return;
    if (rate < 6000 || rate > 8000000)
        throw Error(QStringLiteral("IQ rate/center"));
    const std::optional<int> index = audio_devices::resolve_device(device, QStringLiteral("input"));
    audio::StreamSpec spec;
    spec.device = index;
    spec.sample_rate = double(rate);
    spec.block = BLOCK;
    spec.channels = 2;
    // The callback captures the state and not the input object, so a late block finds valid data.
    std::shared_ptr<State> state = state_;
    stream_ = audio::backend().open_input(spec, [state](const float *samples, std::size_t frames) {
        if (state->stopped.load() || !state->on_samples)
            return;
        std::vector<Complex> iq(frames);
        const std::size_t i = state->swap ? 1 : 0;
        for (std::size_t k = 0; k < frames; ++k)
            iq[k] = Complex(samples[2 * k + i], samples[2 * k + 1 - i]);
        try {
            state->on_samples(iq, state->rate, state->centre, false);
        } catch (...) {
            // Nothing may cross into the sound library's thread.
            diagnostics::event("ry_skimmer", QStringLiteral("Sound IQ block failed"), std::current_exception());
        }
    });
    // A stream that was opened but did not start is closed and dropped, so stream_ is set only
    // while an input is running.
    try {
        stream_->start();
    } catch (...) {
        stream_->close();
        stream_.reset();
        throw;
    }
    diagnostics::event("ry_skimmer",
                       QStringLiteral("Sound IQ input started rate=%1 center=%2").arg(rate).arg(centre, 0, 'f', 1));
}

void SoundIQInput::stop()
{
    // Set before the lock is taken, so blocks are dropped at once, even while the stream is still
    // being shut down.
    state_->stopped.store(true);
    std::lock_guard guard(lifecycle_);
    if (!stream_)
        return;
    // Stop and close are tried separately: a failure to stop is logged and must not keep the
    // device from being closed.
    try {
        stream_->stop();
    } catch (const std::exception &e) {
        diagnostics::event("ry_skimmer", QStringLiteral("Sound IQ stop failed"), e);
    }
    try {
        stream_->close();
    } catch (const std::exception &e) {
        diagnostics::event("ry_skimmer", QStringLiteral("Sound IQ close failed"), e);
    }
    stream_.reset();
    diagnostics::event("ry_skimmer", QStringLiteral("Sound IQ input stopped"));
}

} // namespace ravelk::ry_iq

// ---- RTL-SDR ------------------------------------------------------------------------


namespace ravelk::ry_iq {

// Converts unsigned byte pairs to samples. Zero lies halfway between 127 and 128, so 0 becomes
// about -0.996 and 255 about +0.996. An odd length cannot be split into pairs and gives an empty
// result.
std::vector<Complex> rtl_bytes_to_iq(const unsigned char *bytes, std::size_t length)
{
    if (length % 2 != 0)
        return {};
    std::vector<Complex> out(length / 2);
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = Complex((static_cast<float>(bytes[2 * k]) - 127.5f) / 128.0f,
                         (static_cast<float>(bytes[2 * k + 1]) - 127.5f) / 128.0f);
    return out;
}

// Function pointers typed after the declarations in rtl-sdr.h and filled in at run time, so the
// program needs the library only when this input is used.
struct RTLInput::Library {
    decltype(&rtlsdr_get_device_count) get_device_count = nullptr;
    decltype(&rtlsdr_get_device_usb_strings) get_device_usb_strings = nullptr;
    decltype(&rtlsdr_open) open = nullptr;
    decltype(&rtlsdr_close) close = nullptr;
    decltype(&rtlsdr_set_sample_rate) set_sample_rate = nullptr;
    decltype(&rtlsdr_set_center_freq) set_center_freq = nullptr;
    decltype(&rtlsdr_set_tuner_gain_mode) set_tuner_gain_mode = nullptr;
    decltype(&rtlsdr_set_direct_sampling) set_direct_sampling = nullptr;
    decltype(&rtlsdr_reset_buffer) reset_buffer = nullptr;
    decltype(&rtlsdr_read_async) read_async = nullptr;
    decltype(&rtlsdr_cancel_async) cancel_async = nullptr;
};

struct RTLInput::State : ReaderState {
    QString path;
    double centre = 0.0;
    std::atomic<bool> stopped{false};
    std::mutex lifecycle; // the final close and a cancel never overlap
    std::unique_ptr<Library> lib;
    // Written under lifecycle and null when no device is open. Once reading has begun, the reader
    // thread closes it.
    rtlsdr_dev_t *handle = nullptr;
    // True from just before the reader thread starts; until then stop() has no asynchronous read
    // to cancel.
    bool reader = false;

    // Loads the library at the first call and returns the same table afterwards. The lock keeps
    // two callers from loading it twice.
    Library &library()
    {
        std::lock_guard guard(lifecycle);
        if (lib)
            return *lib;
        diagnostics::event("ry_skimmer", QStringLiteral("RTL-SDR DLL load ") + path);
        // Never unloaded: a call may still run on the reader thread.
        void *module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            throw Error(QStringLiteral("RTL-SDR DLL: ") + QString::fromLocal8Bit(::dlerror()));
        // Filled in a local object and stored only when every symbol was found, so a failed load
        // leaves lib empty and the next call tries again.
        auto loaded = std::make_unique<Library>();
        const auto bind = [module](auto &slot, const char *name) {
            void *symbol = ::dlsym(module, name);
            if (!symbol)
                throw Error(QStringLiteral("RTL-SDR DLL: ") + QString::fromLatin1(name));
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
        bind(loaded->get_device_count, "rtlsdr_get_device_count");
        bind(loaded->get_device_usb_strings, "rtlsdr_get_device_usb_strings");
        bind(loaded->open, "rtlsdr_open");
        bind(loaded->close, "rtlsdr_close");
        bind(loaded->set_sample_rate, "rtlsdr_set_sample_rate");
        bind(loaded->set_center_freq, "rtlsdr_set_center_freq");
        bind(loaded->set_tuner_gain_mode, "rtlsdr_set_tuner_gain_mode");
        bind(loaded->set_direct_sampling, "rtlsdr_set_direct_sampling");
        bind(loaded->reset_buffer, "rtlsdr_reset_buffer");
        bind(loaded->read_async, "rtlsdr_read_async");
        bind(loaded->cancel_async, "rtlsdr_cancel_async");
        lib = std::move(loaded);
        return *lib;
    }

    // Runs on the reader thread, inside read_async(). The context is the State passed in read(),
    // which that thread's share keeps alive.
    static void on_buffer(unsigned char *bytes, std::uint32_t length, void *context)
    {
        auto *self = static_cast<State *>(context);
        // Cancels again from inside the callback, which covers a stop() whose own cancel came
        // before read_async() was under way.
        if (self->stopped.load()) {
            self->lib->cancel_async(self->handle);
            return;
        }
        if (length % 2 != 0)
            return;
        const std::vector<Complex> iq = rtl_bytes_to_iq(bytes, length);
        try {
            if (self->on_samples)
                self->on_samples(iq, RATE, self->centre, false);
        } catch (...) {
            // Nothing may cross into the library's thread.
            diagnostics::event("ry_skimmer", QStringLiteral("RTL-SDR block failed"), std::current_exception());
        }
    }

    // Body of the reader thread: read_async() blocks here and hands buffers to on_buffer() until
    // it is cancelled or fails. The zero asks the library for its default number of buffers.
    void read()
    {
        try {
            if (!stopped.load()) {
                const int result = lib->read_async(handle, &State::on_buffer, this, 0, BUFFER_BYTES);
                // Any return without a stop is reported, even with result 0, because no more
                // samples will come.
                if (!stopped.load())
                    report(QStringLiteral("RTL-SDR read_async: %1").arg(result));
            }
        } catch (const std::exception &e) {
            diagnostics::event("ry_skimmer", QStringLiteral("RTL-SDR read failed"), e);
            if (!stopped.load())
                report(QString::fromUtf8(e.what()));
        }
        // The device is closed only after read_async() has returned. Closing it and clearing the
        // handle under one lock means stop() sees either an open device or null, never a closed
        // one.
        std::lock_guard guard(lifecycle);
        if (handle) {
            lib->close(handle);
            handle = nullptr;
        }
    }
};

RTLInput::RTLInput(const QString &dll, const QString &serial_text, double centre_hz, SamplesCallback on_samples,
                   ErrorCallback on_error, int direct_mode)
    : path(QFileInfo(dll).absoluteFilePath()), serial(serial_text),
      center(static_cast<std::int64_t>(std::llround(centre_hz))), direct(direct_mode), state_(std::make_shared<State>())
{
    // The centre is rounded to whole hertz, and the samples are labelled with that rounded value,
    // the same one the tuner is given.
    state_->path = path;
    state_->centre = double(center);
    state_->on_samples = std::move(on_samples);
    state_->on_error = std::move(on_error);
}

RTLInput::~RTLInput()
{
    stop();
}

// Loads the library if needed and lists the connected receivers without opening them for
// reception. Throws when the library cannot be loaded.
std::vector<RTLInput::Device> RTLInput::devices()
{
    Library &lib = state_->library();
    std::vector<Device> rows;
    const std::uint32_t count = std::min<std::uint32_t>(lib.get_device_count(), 256);
    for (std::uint32_t i = 0; i < count; ++i) {
        // librtlsdr expects room for 256 characters in each string; the zero fill also ends the
        // text if nothing was written.
        std::array<char, 256> maker{}, product{}, number{};
        // A device whose strings cannot be read is left out, so the stored index is the library's
        // number and not the row's place in the list.
        if (lib.get_device_usb_strings(i, maker.data(), product.data(), number.data()) != 0)
            continue;
        const auto ascii = [](const std::array<char, 256> &text) {
            QString out;
            for (char c : text) {
                if (c == '\0')
                    break;
                out += static_cast<unsigned char>(c) < 128 ? QChar::fromLatin1(c) : QChar(QChar::ReplacementCharacter);
            }
            return out;
        };
        rows.push_back({int(i), ascii(number), ascii(product)});
    }
    return rows;
}

// Finds the device by serial, opens and configures it, then hands it to the reader thread. Until
// that thread starts, this method owns the handle and must close it on failure.
void RTLInput::start()
{
    State &s = *state_;
    {
        std::lock_guard guard(thread_lock_);
        if (s.stopped.load() || thread_.joinable())
            return;
    }
    diagnostics::event("ry_skimmer", QStringLiteral("RTL-SDR device open serial=") + serial);
    const std::vector<Device> rows = devices();
    std::optional<int> index;
    int matches = 0;
    for (const Device &row : rows)
        if (row.serial == serial) {
            ++matches;
            index = row.index;
        }
    // Exactly one match is required: none means the device is absent, and with two equal serials
    // there is no telling which is meant. This also guarantees that index has a value below.
    if (matches != 1)
        throw Error("RTL-SDR: serial / device");
    // Already loaded by the devices() call above, so the pointer is not null here.
    Library &lib = *s.lib;
    rtlsdr_dev_t *handle = nullptr;
    if (lib.open(&handle, std::uint32_t(*index)) < 0 || !handle)
        throw Error("rtlsdr_open");
    {
        std::lock_guard guard(s.lifecycle);
        // Stored under the lock because stop() on another thread may look at it.
        s.handle = handle;
    }
    try {
        // Turns a negative result into an exception named after the step, so the single handler
        // below cleans up for all five calls.
        const auto step = [](int result, const char *name) {
            if (result < 0)
                throw Error(name);
        };
        step(lib.set_direct_sampling(handle, direct), "direct sampling");
        step(lib.set_sample_rate(handle, std::uint32_t(RATE)), "rtlsdr_set_sample_rate");
        step(lib.set_center_freq(handle, std::uint32_t(center)), "rtlsdr_set_center_freq");
        // Mode 0 selects the tuner's automatic gain.
        step(lib.set_tuner_gain_mode(handle, 0), "rtlsdr_set_tuner_gain_mode");
        // The library's buffer has to be reset before reading starts, so this comes last.
        step(lib.reset_buffer(handle), "reset_buffer");
    } catch (...) {
        // Clearing the stored handle along with the close keeps a later stop() from using a device
        // that is gone.
        std::lock_guard guard(s.lifecycle);
        lib.close(handle);
        s.handle = nullptr;
        throw;
    }
    diagnostics::event("ry_skimmer", QStringLiteral("RTL-SDR IQ input configured rate=%1 center=%2").arg(RATE).arg(center));
    {
        std::lock_guard guard(s.lifecycle);
        s.reader = true;
    }
    {
        std::lock_guard guard(thread_lock_);
        // From here on, the reader closes the device when its read ends.
        thread_ = diagnostics::start_thread(QStringLiteral("RAVELK-RTL"), [state = state_] {
            state->read();
            state->finish();
        });
    }
    // A stop() that ran during the opening found no thread to end. Calling it again now cancels
    // the read and collects the thread just started.
    if (s.stopped.load())
        stop();
}

// Cancels the read so that read_async() returns; the reader then closes the device itself. Two
// flags are set: stopped ends delivery, and stop silences report().
void RTLInput::stop()
{
    State &s = *state_;
    s.stopped.store(true);
    s.stop.set();
    {
        std::lock_guard guard(s.lifecycle);
        // All three must hold: the library loaded, reading begun and the device still open. The
        // reader clears the handle when it closes the device, so no cancel follows the close.
        if (s.lib && s.reader && s.handle)
            s.lib->cancel_async(s.handle);
    }
    std::thread reader;
    {
        std::lock_guard guard(thread_lock_);
        reader = std::move(thread_);
    }
    end_thread(reader, s);
}

} // namespace ravelk::ry_iq

// ---- ExtIO bridge -------------------------------------------------------------------

#include "core/paths.h"

#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ravelk::ry_iq {

namespace {

// Reads exactly n bytes; false at the end of the stream (or a read error).
bool read_exact(int fd, char *out, std::size_t n)
{
    // A pipe may return less than asked for, so reading goes on until n bytes are there; an
    // interrupted call is repeated. Bytes already read before an early end are lost to the caller,
    // which treats that as failure.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void close_fd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        // Marking the descriptor as closed makes a second call do nothing. Without it, a number
        // since reused for another file could be closed.
        fd = -1;
    }
}

} // namespace

struct ExtIOInput::State : ReaderState {
    QString path;
    std::atomic<bool> stopped{false};
    // Guards pid, exit_code and the closing of in_fd.
    std::mutex process_lock;
    pid_t pid = 0;
    std::optional<int> exit_code; // once reaped
    int in_fd = -1, out_fd = -1, err_fd = -1;
    std::mutex tail_lock;
    // The latest lines the bridge wrote to stderr, quoted when the input fails. Guarded by
    // tail_lock.
    std::deque<QString> tail;
    std::mutex stderr_done_lock;
    std::condition_variable stderr_done_cv;
    // Separate from done, which belongs to the packet reader; each of the two threads signals its
    // own end.
    bool stderr_done = false;

    // Runs when the last owner lets go, so neither reader thread uses the descriptors any more.
    // Those already closed are -1 and are skipped.
    ~State()
    {
        close_fd(in_fd);
        close_fd(out_fd);
        close_fd(err_fd);
    }

    // Reaps the bridge when it has ended; whether it has.
    bool ended()
    {
        // The lock and the stored code ensure the process is reaped once: a second waitpid() would
        // fail, and the exit code would be lost.
        std::lock_guard guard(process_lock);
        if (exit_code)
            return true;
        if (pid <= 0)
            return false;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A death by signal is mapped the way shells do it: SIGKILL, signal 9, gives 137.
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        // The child has been reaped elsewhere, so it has ended but its code is unknown; -1 stands
        // for that.
        if (r < 0 && errno == ECHILD) {
            exit_code = -1;
            return true;
        }
        return false;
    }
    // Polls every 5 ms and returns as soon as the bridge has ended. The state is tested before the
    // deadline, so even zero seconds gives one check.
    bool wait_end(double seconds)
    {
        const double until = monotonic_now() + seconds;
        while (!ended()) {
            if (monotonic_now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Body of the stderr thread: logs each line and keeps the last STDERR_TAIL of them. Draining
    // the pipe also matters in itself, since a bridge facing a full pipe would block on its next
    // write.
    void read_stderr()
    {
        QByteArray pending;
        std::array<char, 4096> chunk{};
        const auto take_line = [this](const QByteArray &raw) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty())
                return;
            {
                std::lock_guard guard(tail_lock);
                tail.push_back(line);
                while (tail.size() > STDERR_TAIL)
                    tail.pop_front();
            }
            diagnostics::event("ry_skimmer", QStringLiteral("ExtIO ") + line);
        };
        while (true) {
            const ssize_t r = ::read(err_fd, chunk.data(), chunk.size());
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                if (!stopped.load())
                    diagnostics::event("ry_skimmer", QStringLiteral("ExtIO stderr failed"),
                                       QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            if (r == 0)
                break;
            // A chunk may end in the middle of a line or of a UTF-8 character, so the bytes are
            // collected and decoded only as whole lines.
            pending.append(chunk.data(), r);
            qsizetype at;
            while ((at = pending.indexOf('\n')) >= 0) {
                take_line(pending.left(at));
                pending.remove(0, at + 1);
            }
        }
        // The last line may lack a newline; it often carries the reason for a crash. An empty rest
        // is ignored.
        take_line(pending);
        close_fd(err_fd);
        // Signalled after the last line is in the tail, so read_packets() can wait for a complete
        // message.
        std::lock_guard guard(stderr_done_lock);
        stderr_done = true;
        stderr_done_cv.notify_all();
    }

    // Body of the packet thread: turns the bridge's output into sample blocks until stop() or a
    // failure. An invalid header, the end of the stream and a standard exception from on_samples
    // all end in the same handler, which composes one message.
    void read_packets()
    {
        QString failure;
        try {
            std::array<char, PACKET_HEADER_BYTES> header{};
            std::vector<char> payload;
            std::optional<std::int64_t> expected;
            bool first = true;
            while (!stopped.load()) {
                // The bridge is meant to send until told to end, so even an orderly end of its
                // output counts as a failure unless stop() was called.
                if (!read_exact(out_fd, header.data(), header.size()))
                    throw Error("ExtIO");
                const PacketHeader packet = parse_packet_header(header.data());
                payload.resize(std::size_t(packet.count) * 8);
                if (!read_exact(out_fd, payload.data(), payload.size()))
                    throw Error("ExtIO");
                if (first)
                    diagnostics::event("ry_skimmer", QStringLiteral("ExtIO IQ receive started rate=%1 center=%2")
                                                         .arg(packet.rate)
                                                         .arg(packet.centre, 0, 'f', 1));
                std::vector<Complex> iq(packet.count);
                std::memcpy(iq.data(), payload.data(), payload.size());
                const bool gap = !first && expected && packet.position != *expected;
                expected = packet.position + std::int64_t(packet.count);
                first = false;
                if (on_samples)
                    on_samples(iq, packet.rate, packet.centre, gap);
            }
            return;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (stopped.load())
            return;
        // The output pipe can close shortly before the process is gone. This short wait gives the
        // exit code a chance to be known, and the next one lets the final stderr lines arrive.
        wait_end(0.3);
        {
            std::unique_lock wait(stderr_done_lock);
            stderr_done_cv.wait_for(wait, std::chrono::milliseconds(300), [this] { return stderr_done; });
        }
        QString message;
        {
            std::lock_guard guard(tail_lock);
            for (const QString &line : tail)
                message += line + u'\n';
        }
        std::optional<int> code;
        {
            std::lock_guard guard(process_lock);
            code = exit_code;
        }
        // The message reads, for example, as the stderr lines followed by "ExtIO (exit=3)", or
        // "exit=running" when the bridge is still alive.
        message += failure + QStringLiteral(" (exit=") + (code ? QString::number(*code) : QStringLiteral("running")) +
                   u')';
        // Checked again because the waits above can take up to 0.6 s, during which stop() may have
        // been called.
        if (stopped.load())
            return;
        diagnostics::event("ry_skimmer", QStringLiteral("ExtIO IQ input failed"), failure);
        if (on_error)
            on_error(message);
    }
};

ExtIOInput::ExtIOInput(const QString &dll, double centre_hz, SamplesCallback on_samples, ErrorCallback on_error)
    : path(QFileInfo(dll).absoluteFilePath()), center(static_cast<std::int64_t>(std::llround(centre_hz))),
      state_(std::make_shared<State>())
{
    state_->path = path;
    state_->on_samples = std::move(on_samples);
    state_->on_error = std::move(on_error);
}

ExtIOInput::~ExtIOInput()
{
    stop();
}

// Zero before the bridge has started; the number is kept after the process has ended.
int ExtIOInput::pid() const
{
    std::lock_guard guard(state_->process_lock);
    return state_->pid;
}

// Checks the DLL, starts the matching bridge with three pipes, then starts one thread for stderr
// and one for packets. The lock is held throughout, so a concurrent stop() waits and then finds
// both threads.
void ExtIOInput::start()
{
    State &s = *state_;
    std::lock_guard starting(thread_lock_);
    if (s.stopped.load() || reader_.joinable())
        return;
    diagnostics::event("ry_skimmer", QStringLiteral("ExtIO DLL validation ") + path);
    // A DLL can be loaded only by a process of the same bitness, so its header decides which
    // bridge runs.
    const int bits = pe_bits(path);
    diagnostics::event("ry_skimmer", QStringLiteral("ExtIO DLL architecture %1 bit").arg(bits));
    const QString bridge = QDir(paths::app_root())
                               .filePath(bits == 32 ? QStringLiteral("lib/iq/ravelk-extio32.exe")
                                                    : QStringLiteral("lib/iq/ravelk-extio64.exe"));
    if (!QFileInfo(bridge).isFile())
        throw Error(QStringLiteral("ExtIO bridge missing: ") + QDir::toNativeSeparators(bridge));
    diagnostics::event("ry_skimmer", QStringLiteral("Bridge process startup ") + bridge);

    // In each pair, index 0 is the reading end and 1 the writing end. With O_CLOEXEC, child
    // processes do not inherit stray copies, which would keep a pipe open and hide its end from
    // the other side.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw Error(QString::fromLocal8Bit(std::strerror(errno)));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // Saved first, because close() may overwrite errno.
        const int e = errno;
        ::close(in[0]), ::close(in[1]);
        throw Error(QString::fromLocal8Bit(std::strerror(e)));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        throw Error(QString::fromLocal8Bit(std::strerror(e)));
    }
    // These byte arrays own the text argv points to, so they must live until posix_spawn() has
    // returned.
    const QByteArray program = QFile::encodeName(bridge);
    const QByteArray dll = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const QByteArray centre = QByteArray::number(static_cast<qlonglong>(center));
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The duplicates on 0, 1 and 2 do not carry the close-on-exec flag, so these three are what
    // the bridge keeps.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Starts the bridge in the DLL's own folder, so relative file names resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); // no terminal of ours reaches it
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(dll.constData()),
                    const_cast<char *>(centre.constData()), nullptr};
    pid_t child = 0;
    // posix_spawn() returns the error number itself and need not set errno, hence
    // strerror(spawned) below.
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends were closed above in either case: if the parent kept out[1] or err[1], its
    // readers would never see the end of the stream.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw Error(QString::fromLocal8Bit(std::strerror(spawned)));
    }
    {
        std::lock_guard guard(s.process_lock);
        s.pid = child;
        s.in_fd = in[1];
        s.out_fd = out[0];
        s.err_fd = err[0];
    }
    // Started before the packet reader, so the bridge's messages are already collected when that
    // one fails.
    stderr_reader_ = diagnostics::start_thread(QStringLiteral("RAVELK-ExtIO-stderr"), [state = state_] {
        state->read_stderr();
    });
    diagnostics::event("ry_skimmer",
                       QStringLiteral("Bridge process created pid=%1; waiting for hardware / IQ").arg(child));
    reader_ = diagnostics::start_thread(QStringLiteral("RAVELK-ExtIO"), [state = state_] {
        state->read_packets();
        // Closed by the thread that reads it, so the number cannot be reused while a read is still
        // running.
        close_fd(state->out_fd);
        state->finish();
    });
}

// Asks the bridge to end, kills it if it does not, then collects both threads. Each of the four
// waits is limited to 0.3 s, so the waiting adds up to about 1.2 s at most.
void ExtIOInput::stop()
{
    State &s = *state_;
    s.stopped.store(true);
    s.stop.set();
    std::thread reader, stderr_reader;
    {
        std::lock_guard guard(thread_lock_);
        // Moved out under the lock, so a second stop() gets empty thread objects and skips the
        // joins.
        reader = std::move(reader_);
        stderr_reader = std::move(stderr_reader_);
    }
    bool running;
    {
        std::lock_guard guard(s.process_lock);
        // Noted before the pipe is closed, so a bridge that had already been reaped is neither
        // waited for nor killed.
        running = s.pid > 0 && !s.exit_code;
        close_fd(s.in_fd); // the bridge's signal to end
    }
    if (running && !s.wait_end(0.3)) {
        {
            std::lock_guard guard(s.process_lock);
            ::kill(s.pid, SIGKILL);
        }
        // Reaps the killed process so that it does not linger as a zombie. Its death also closes
        // its pipe ends, which lets both readers finish.
        s.wait_end(0.3);
    }
    if (running)
        diagnostics::event("ry_skimmer", QStringLiteral("ExtIO stopped"));
    end_thread(reader, s);
    if (stderr_reader.joinable()) {
        // Waits on the stderr thread's own flag; end_thread() watches the packet reader's. After a
        // timeout the thread is detached and keeps the state alive by its share.
        std::unique_lock wait(s.stderr_done_lock);
        const bool done = s.stderr_done_cv.wait_for(wait, std::chrono::milliseconds(300), [&] { return s.stderr_done; });
        wait.unlock();
        if (done)
            stderr_reader.join();
        else
            stderr_reader.detach();
    }
}

} // namespace ravelk::ry_iq
