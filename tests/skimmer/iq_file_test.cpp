// Recorded IQ files (two-channel WAV and RYIQ packet streams), the packet
// header rules and the DLL header check.
#include "core/error.h"
#include "skimmer/ry_iq.h"
#include "skimmer/ry_skimmer.h"
#include "support/test_support.h"
#include "iq_signals.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace ravelk {
namespace {

using ry_iq::Complex;
using ry_iq::IQFileInput;

// Appends the value's bytes in host order, which is the little-endian order WAV needs when the
// tests run on a little-endian machine.
template <class T>
void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// A WAV file of I/Q frames in the given format (1 PCM, 3 float; 0xFFFE
// wraps it in the extensible header).
QByteArray wav_bytes(const std::vector<Complex> &iq, int tag, int bits, int channels = 2, std::uint32_t rate = 48000)
{
    QByteArray data;
    // The extensible header wraps PCM here, so its samples are written as integers.
    const int code = tag == 0xFFFE ? 1 : tag;
    const auto sample = [&](float v) {
        if (code == 3) {
            if (bits == 32)
                put(data, v);
            else
                put(data, double(v));
        } else if (bits == 8) {
            // 8-bit WAV samples are unsigned with silence at 128: -100/128 becomes 28. An input of
            // 1.0 would not fit, and ramp() stays below it.
            data.append(char(std::lround(v * 128.0f) + 128));
        } else if (bits == 16) {
            put(data, std::int16_t(std::lround(v * 32768.0f)));
        } else if (bits == 24) {
            // Masking the two's complement value writes its low three bytes, lowest first, so -1
            // becomes FF FF FF.
            const std::int32_t x = std::int32_t(std::lround(v * 8388608.0f));
            data.append(char(x & 0xFF)).append(char((x >> 8) & 0xFF)).append(char((x >> 16) & 0xFF));
        } else {
            // Also reached for 12 bits, where the samples are 32 bits wide while the header says
            // 12. That is enough for a case that must be refused on its header.
            put(data, std::int32_t(std::llround(double(v) * 2147483648.0)));
        }
    };
    for (const Complex &c : iq) {
        sample(c.real());
        if (channels > 1)
            sample(c.imag());
    }
    QByteArray fmt;
    put(fmt, std::uint16_t(tag));
    put(fmt, std::uint16_t(channels));
    put(fmt, rate);
    // Bytes per second, then bytes per frame: two 16-bit channels make 4 bytes a frame and 192000
    // bytes a second at 48000.
    put(fmt, std::uint32_t(rate * std::uint32_t(channels * bits / 8)));
    put(fmt, std::uint16_t(channels * bits / 8));
    put(fmt, std::uint16_t(bits));
    if (tag == 0xFFFE) {
        // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask, and 16 for
        // the sub-format, whose first two bytes hold the format code.
        put(fmt, std::uint16_t(22));
        put(fmt, std::uint16_t(bits));
        put(fmt, std::uint32_t(3));
        put(fmt, std::uint16_t(code));
        fmt.append(QByteArray(14, '\x10'));
    }
    QByteArray out("RIFF");
    put(out, std::uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
    out.append("WAVE");
    out.append("LIST");
    // The stated size of 3 leaves out the pad byte. A reader that does not round up to an even
    // length would look for the next chunk one byte too early and miss "fmt ".
    put(out, std::uint32_t(3));
    out.append("abc").append('\0'); // an odd chunk with its pad byte
    out.append("fmt ");
    put(out, std::uint32_t(fmt.size()));
    out.append(fmt);
    out.append("data");
    put(out, std::uint32_t(data.size()));
    out.append(data);
    return out;
}

// Collects what an input reports through its callbacks while the test thread polls. The lock
// covers every field; reading without it is left for after stop(). Samples are joined into one
// vector, while gaps, rates and centres get one entry per block.
struct Received {
    std::mutex lock;
    std::vector<Complex> iq;
    std::vector<bool> gaps;
    std::vector<std::int64_t> rates;
    std::vector<double> centres;
    std::vector<QString> errors;
    bool ended = false;

    ry_iq::SamplesCallback samples()
    {
        // The callback keeps a pointer to this object, so the object must outlive the input that
        // holds it.
        return [this](ry_iq::IQSpan block, std::int64_t rate, double centre, bool gap) {
            std::lock_guard g(lock);
            iq.insert(iq.end(), block.begin(), block.end());
            gaps.push_back(gap);
            rates.push_back(rate);
            centres.push_back(centre);
        };
    }
    ry_iq::ErrorCallback errors_cb()
    {
        return [this](const QString &m) {
            std::lock_guard g(lock);
            errors.push_back(m);
        };
    }
    // An error ends the wait as well as a regular end, since a stream that fails is not expected
    // to report its end too.
    bool done()
    {
        std::lock_guard g(lock);
        return ended || !errors.empty();
    }
};

void run_file(const QString &path, Received &got, double centre = 7.0e6, double speed = 0.0)
{
    IQFileInput input(path, centre, got.samples(), got.errors_cb(), speed);
    // Set before start(), so that the end of a very short file cannot come before there is a
    // handler for it.
    input.on_end = [&got] {
        std::lock_guard g(got.lock);
        got.ended = true;
    };
    input.start();
    // Waits at most about 5 seconds. Running out of time is no failure here; the callers notice it
    // because neither an end nor an error was recorded.
    for (int i = 0; i < 1000 && !got.done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopping before the return lets callers read the results without taking the lock.
    input.stop();
}

std::vector<Complex> ramp(std::size_t n)
{
    std::vector<Complex> iq(n);
    for (std::size_t k = 0; k < n; ++k)
        iq[k] = Complex(float(int(k % 200) - 100) / 128.0f, float(int(k % 77) - 38) / 64.0f);
    return iq;
}

TEST(IQFileTest, WavFormatsDeliverTheirSamples)
{
    struct Case {
        int tag, bits;
        double tolerance;
    };
    // Integer formats are allowed an error suited to their step, one step of 1/128 for 8 bits. The
    // float formats have none beyond the tiny fixed allowance in the comparison below.
    const std::vector<Case> cases = {{1, 8, 1.0 / 128}, {1, 16, 1e-4}, {1, 24, 1e-6}, {1, 32, 1e-6},
                                     {3, 32, 0.0},      {3, 64, 0.0},  {0xFFFE, 16, 1e-4}};
    const std::vector<Complex> iq = ramp(10000);
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("iq.wav"));
        test::write_file(path, wav_bytes(iq, c.tag, c.bits));
        Received got;
        run_file(path, got, 14.1e6);
        // The message is built just when the assertion fails, and then errors[0] exists.
        ASSERT_TRUE(got.errors.empty()) << c.tag << "/" << c.bits << ": " << got.errors[0].toStdString();
        EXPECT_TRUE(got.ended);
        ASSERT_EQ(got.iq.size(), iq.size()) << c.tag << "/" << c.bits;
        for (std::size_t k = 0; k < iq.size(); ++k)
            ASSERT_LE(std::abs(got.iq[k] - iq[k]), c.tolerance * 1.5 + 1e-7) << c.tag << "/" << c.bits << " at " << k;
        EXPECT_EQ(got.rates.front(), 48000);
        EXPECT_DOUBLE_EQ(got.centres.front(), 14.1e6);
        EXPECT_EQ(std::count(got.gaps.begin(), got.gaps.end(), true), 0);
    }
}

TEST(IQFileTest, FilesThatAreNoIQRecordingAreRefusedWithTheirFault)
{
    const std::vector<Complex> iq = ramp(100);
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *says;
    };
    // Keeps the 12-byte RIFF header, the 12-byte LIST chunk with its pad, the 8-byte head of the
    // format chunk and 10 of its 16 bytes.
    QByteArray cut_fmt = wav_bytes(iq, 1, 16).left(12 + 12 + 8 + 10);
    QByteArray no_data = wav_bytes(iq, 1, 16);
    // Cuts right before the chunk name, leaving a complete format chunk with nothing after it.
    no_data = no_data.left(no_data.indexOf("data"));
    // Each case names a part of the expected message. 5999 is one below the lowest rate accepted.
    // The short packet is five bytes long, because the text constructor stops at the zero byte;
    // its magic is right, so it is taken for a packet stream and then found too short.
    const std::vector<Case> cases = {
        {"mono", wav_bytes(iq, 1, 16, 1), "two channels"},
        {"12-bit", wav_bytes(iq, 1, 12), "unsupported sample format"},
        {"A-law", wav_bytes(iq, 6, 8), "unsupported sample format"},
        {"rate", wav_bytes(iq, 1, 16, 2, 5999), "sample rate 5999"},
        {"text", QByteArray("hello, this is no recording at all"), "neither a WAV file nor"},
        {"empty", QByteArray(), "neither a WAV file nor"},
        {"cut format chunk", cut_fmt, "format chunk cut short"},
        {"no data chunk", no_data, "no data chunk"},
        {"bad first packet", ry_iq::encode_packet(7e6, 5999, 0, iq), "ExtIO packet at byte 0"},
        {"short first packet", QByteArray("RYIQ\x01\x00"), "truncated packet header"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.iq"));
        test::write_file(path, c.bytes);
        Received got;
        IQFileInput input(path, 7e6, got.samples(), got.errors_cb());
        // A file whose beginning is bad must be refused by start() itself with a thrown Error, on
        // the caller's thread. Reaching the line after start() means it was accepted.
        try {
            input.start();
            ADD_FAILURE() << c.name << " accepted";
        } catch (const Error &e) {
            EXPECT_TRUE(e.text().contains(QString::fromLatin1(c.says))) << c.name << ": " << e.what();
            EXPECT_TRUE(e.text().contains(QDir::toNativeSeparators(path))) << c.name << ": names the file";
        }
        // A refused file must reach neither callback, or the caller would hear of the same fault
        // twice.
        EXPECT_TRUE(got.iq.empty() && got.errors.empty()) << c.name;
    }
    Received got;
    // Constructing the input for a missing file must not throw; the failure belongs to start().
    IQFileInput missing(QStringLiteral("/nonexistent/iq.wav"), 7e6, got.samples(), got.errors_cb());
    EXPECT_THROW(missing.start(), Error);
}

TEST(IQFileTest, ATruncatedWavDeliversEveryWholeFrameThenReportsTheCut)
{
    const std::vector<Complex> iq = ramp(9000);
    QByteArray bytes = wav_bytes(iq, 3, 32);
    // A frame is 8 bytes, so 72000 bytes of samples shrink by 8003 to 63997: 7999 whole frames and
    // 5 bytes over. The header still promises all 9000.
    bytes.chop(8 * 1000 + 3); // 1000 frames and part of another are missing
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.wav"));
    test::write_file(path, bytes);
    Received got;
    run_file(path, got);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_TRUE(got.errors[0].contains(QStringLiteral("truncated"))) << got.errors[0].toStdString();
    EXPECT_TRUE(got.errors[0].contains(path));
    EXPECT_FALSE(got.ended);
    ASSERT_EQ(got.iq.size(), 7999u);
    EXPECT_TRUE(std::equal(got.iq.begin(), got.iq.end(), iq.begin()));
}

TEST(IQFileTest, PacketStreamsCarryRateCentreAndGaps)
{
    const std::vector<Complex> iq = ramp(4096);
    QByteArray stream;
    // Each packet holds 4096 samples, so the first three follow on. The fourth should begin at
    // 12288 but begins at 20000, which is the one gap; 24096 is 20000 + 4096 and follows on again.
    for (std::int64_t position : {0, 4096, 8192, 20000, 24096})
        stream += ry_iq::encode_packet(14.08e6, 96000, position, iq);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bridge.ryiq"));
    test::write_file(path, stream);
    Received got;
    run_file(path, got);
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(got.gaps, (std::vector<bool>{false, false, false, true, false}));
    EXPECT_EQ(got.rates, std::vector<std::int64_t>(5, 96000));
    EXPECT_EQ(got.centres, std::vector<double>(5, 14.08e6));
    ASSERT_EQ(got.iq.size(), 5 * 4096u);
    // Compares the second packet, which shows that the payload after a packet boundary is still
    // aligned.
    EXPECT_TRUE(std::equal(iq.begin(), iq.end(), got.iq.begin() + 4096));
}

TEST(IQFileTest, ABrokenPacketEndsTheStreamWithAnErrorAfterTheGoodOnes)
{
    const std::vector<Complex> iq = ramp(1000);
    // 28 header bytes and 1000 samples of 8 bytes make 8028, the offset at which each bad tail
    // begins and which the messages must give.
    const QByteArray good = ry_iq::encode_packet(7e6, 48000, 0, iq);
    struct Case {
        const char *name;
        QByteArray tail;
        const char *says;
    };
    QByteArray zero_count = ry_iq::encode_packet(7e6, 48000, 1000, iq);
    // The sample count is the four bytes after the magic.
    std::memset(zero_count.data() + 4, 0, 4);
    // The first four tails have a complete header with one bad value. The last two are cut
    // instead: one keeps the header and 100 payload bytes, the other 20 of the 28 header bytes,
    // and each has its own message.
    const std::vector<Case> cases = {
        {"count 0", zero_count, "ExtIO packet at byte 8028"},
        {"rate 8000001", ry_iq::encode_packet(7e6, 8000001, 1000, iq), "ExtIO packet at byte 8028"},
        {"centre NaN", ry_iq::encode_packet(std::nan(""), 48000, 1000, iq), "ExtIO packet at byte 8028"},
        {"wrong magic", QByteArray("XXXX") + good.mid(4), "ExtIO packet at byte 8028"},
        {"cut payload", good.left(28 + 100), "truncated packet at byte 8028"},
        {"cut header", good.left(20), "truncated packet header at byte 8028"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.ryiq"));
        test::write_file(path, good + c.tail);
        Received got;
        run_file(path, got);
        ASSERT_EQ(got.errors.size(), 1u) << c.name;
        EXPECT_TRUE(got.errors[0].contains(QString::fromLatin1(c.says))) << c.name << ": " << got.errors[0].toStdString();
        // A fault in the second packet must not cost the samples of the first, and nothing of the
        // bad packet may be delivered.
        EXPECT_EQ(got.iq.size(), 1000u) << c.name << ": the good packet was delivered";
        EXPECT_FALSE(got.ended);
    }
}

TEST(IQFileTest, PacketHeaderRules)
{
    const std::vector<Complex> one(1);
    struct Case {
        double centre;
        std::uint32_t rate;
        bool ok;
    };
    // Both rate limits are inclusive: 6000 and 8000000 pass, while one step outside either fails.
    // An infinite centre is refused even with a good rate.
    for (const Case c : {Case{7e6, 6000, true}, Case{7e6, 8000000, true}, Case{7e6, 5999, false},
                         Case{7e6, 8000001, false}, Case{INFINITY, 48000, false}}) {
        // The encoder writes bad values as given, which leaves the refusal to the parser under
        // test.
        const QByteArray p = ry_iq::encode_packet(c.centre, c.rate, 5, one);
        if (c.ok) {
            const auto h = ry_iq::parse_packet_header(p.constData());
            EXPECT_EQ(h.count, 1u);
            EXPECT_EQ(h.rate, c.rate);
            EXPECT_EQ(h.position, 5);
        } else {
            EXPECT_THROW(ry_iq::parse_packet_header(p.constData()), Error) << c.rate;
        }
    }
    QByteArray big = ry_iq::encode_packet(7e6, 48000, 0, one);
    const std::uint32_t max = ry_iq::PACKET_MAX_COUNT;
    // Only the count is patched; the payload stays one sample long. The parser gets a bare pointer
    // to the header, so it judges the count by its limit and not by the data behind it.
    std::memcpy(big.data() + 4, &max, 4);
    EXPECT_EQ(ry_iq::parse_packet_header(big.constData()).count, max);
    const std::uint32_t over = max + 1;
    std::memcpy(big.data() + 4, &over, 4);
    EXPECT_THROW(ry_iq::parse_packet_header(big.constData()), Error);

    // The position of the packet after it must be representable.
    const std::vector<Complex> four(4);
    // With four samples, top - 4 puts the next packet exactly at the largest value. From top - 3
    // on the sum would overflow, so those headers are refused. The lowest position is fine, as
    // adding to it cannot overflow.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ry_iq::parse_packet_header(ry_iq::encode_packet(7e6, 48000, top - 4, four).constData()).position, top - 4);
    EXPECT_EQ(ry_iq::parse_packet_header(ry_iq::encode_packet(7e6, 48000, std::numeric_limits<std::int64_t>::min(), four)
                                             .constData())
                  .position,
              std::numeric_limits<std::int64_t>::min());
    for (std::int64_t position : {top - 3, top})
        EXPECT_THROW(ry_iq::parse_packet_header(ry_iq::encode_packet(7e6, 48000, position, four).constData()), Error)
            << position;
}

TEST(IQFileTest, StopEndsARealTimeFilePromptlyWithoutAReport)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    // Thirty seconds of silence, far more than the test plays, so the file cannot reach its end
    // before stop().
    test::write_file(path, wav_bytes(std::vector<Complex>(48000 * 30), 1, 16));
    Received got;
    IQFileInput input(path, 7e6, got.samples(), got.errors_cb(), 1.0);
    input.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    input.stop();
    // Taken under the lock right after stop() and compared again 100 ms later, so a late callback
    // would show as growth.
    std::size_t after_stop;
    {
        std::lock_guard g(got.lock);
        after_stop = got.iq.size();
    }
    EXPECT_GT(after_stop, 0u);
    // At speed 1.0 about 9600 samples are due in 200 ms. The bound of two seconds' worth leaves
    // room for a slow machine yet catches a file read without pacing.
    EXPECT_LT(after_stop, std::size_t(48000 * 2)) << "paced at real time";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard g(got.lock);
    EXPECT_EQ(got.iq.size(), after_stop) << "nothing after stop";
    EXPECT_TRUE(got.errors.empty());
    // Being stopped is neither an end nor an error, so no report may come.
    EXPECT_FALSE(got.ended);
}

TEST(IQFileTest, ARecordedBandDecodesThroughTheWorker)
{
    std::vector<Complex> iq;
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nCQ DE JR1IQF JR1IQF K\nCQ DE JR1IQF JR1IQF K\n"), -3000.0,
                                     48000.0, 0.25));
    // The second station starts 0.2 seconds after the first, so the two overlap without keying in
    // step. mix_into lengthens the recording as needed.
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nQRZ DE 8J1RL 8J1RL\nQRZ DE 8J1RL 8J1RL\n"), 4000.0, 48000.0,
                                     0.25, true, 0.2));
    test::add_noise(iq, 0.01);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("band.wav"));
    test::write_file(path, wav_bytes(iq, 3, 32));

    auto handover = std::make_shared<ry_skimmer::SkimmerHandover>();
    // Yields the worker together with the two callbacks that feed it, so the file input drives the
    // same path as the skimmer itself.
    ry_skimmer::BoundRun run = ry_skimmer::bind_run(handover);
    IQFileInput input(path, 21.08e6, run.on_samples, run.on_error, 2.0);
    // Written by the end handler while this thread polls it, hence atomic.
    std::atomic<bool> ended{false};
    input.on_end = [&] { ended = true; };
    input.start();
    std::vector<ry_skimmer::MailMessage> lines;
    // The end of the file alone is not enough, as the worker may still have samples to process.
    // This waits for both, for about 10 seconds at most.
    for (int i = 0; i < 400 && !(ended && run.worker->samples() == std::int64_t(iq.size())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(ended);
    for (int t = 0; t < 2; ++t)
        for (auto &m : handover->drain(run.worker.get()).messages)
            lines.push_back(m);
    input.stop();
    run.worker->stop();
    // Counts lines whose text and call match exactly and whose mark lies within 6 Hz of the
    // expected one.
    const auto count = [&](const char *line, double mark, const char *call) {
        return std::count_if(lines.begin(), lines.end(), [&](const ry_skimmer::MailMessage &m) {
            return m.line == QLatin1String(line) && std::abs(m.mark - mark) < 6.0 && m.call == QLatin1String(call);
        });
    };
    // The mark is 85 Hz above the station's offset: 21080000 - 3000 + 85 = 21077085 Hz.
    EXPECT_GE(count("CQ DE JR1IQF JR1IQF K", 21.08e6 - 3000 + 85, "JR1IQF"), 1);
    EXPECT_GE(count("QRZ DE 8J1RL 8J1RL", 21.08e6 + 4000 + 85, "8J1RL"), 1);
    // Playing at twice real time must not make the worker lose samples.
    EXPECT_EQ(run.worker->dropped(), 0);
}

TEST(PeBitsTest, MachineOfTheDllHeader)
{
    // Builds the few header fields that matter in 256 zero bytes: the magic, the PE header's
    // offset at byte 60, and at that offset the signature followed by the machine code. pe_at may
    // be at most 250, or the copies would run past the end.
    const auto image = [](const char *magic, std::uint32_t pe_at, const char *signature, std::uint16_t machine) {
        QByteArray bytes(256, '\0');
        std::memcpy(bytes.data(), magic, 2);
        std::memcpy(bytes.data() + 60, &pe_at, 4);
        std::memcpy(bytes.data() + pe_at, signature, 4);
        std::memcpy(bytes.data() + pe_at + 4, &machine, 2);
        return bytes;
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        int bits;
        const char *error;
    };
    // Zero bits marks a file to be refused. Cutting at 130 leaves two of the four signature bytes.
    // The two-byte "MZ" passes the first check and then lacks the offset at byte 60, so it fails
    // as a PE fault, while an empty file already fails the first check.
    const std::vector<Case> cases = {
        {"x86", image("MZ", 128, "PE\0\0", 0x14C), 32, ""},
        {"x64", image("MZ", 0x80, "PE\0\0", 0x8664), 64, ""},
        {"arm64", image("MZ", 128, "PE\0\0", 0xAA64), 0, "DLL: x86/x64"},
        {"not MZ", image("ZM", 128, "PE\0\0", 0x14C), 0, "DLL: MZ"},
        {"no PE", image("MZ", 128, "NE\0\0", 0x14C), 0, "DLL: PE"},
        {"PE beyond the end", image("MZ", 128, "PE\0\0", 0x14C).left(130), 0, "DLL: PE"},
        {"short", QByteArray("MZ"), 0, "DLL: PE"},
        {"empty", QByteArray(), 0, "DLL: MZ"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("extio.dll"));
        test::write_file(path, c.bytes);
        if (c.bits) {
            EXPECT_EQ(ry_iq::pe_bits(path), c.bits) << c.name;
            continue;
        }
        try {
            ry_iq::pe_bits(path);
            ADD_FAILURE() << c.name;
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
}

} // namespace
} // namespace ravelk
