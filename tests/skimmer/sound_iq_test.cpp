// The sound-device IQ source on the virtual audio cable: a two-channel null
// sink "iq" whose monitor PortAudio records as rig_iq (tools/test-audio.sh).
#include "core/error.h"
#include "skimmer/ry_iq.h"
#include "skimmer/ry_skimmer.h"
#include "iq_signals.h"
#include "modem/pulse_helpers.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace ravelk {
namespace {

// A two-channel 16-bit WAV: I left, Q right.
void write_stereo_wav(const QString &path, const std::vector<test::Complex> &iq)
{
    std::ofstream f(path.toStdString(), std::ios::binary);
    // Both helpers write the value's bytes as they lie in memory. WAV fields are little-endian, so
    // the header is right only on a little-endian machine.
    const auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    // One frame is two 16-bit samples, 4 bytes: 48000 IQ samples give 192000 bytes of data.
    const auto bytes = static_cast<std::uint32_t>(iq.size() * 4);
    f.write("RIFF", 4);
    // The RIFF size counts what follows its own field: 36 header bytes plus the data.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, two channels, the sample rate, bytes per second, bytes
    // per frame and bits per sample. The last three must agree with the 4-byte frame above.
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (const test::Complex &c : iq)
        for (float v : {c.real(), c.imag()}) {
            // Clamping comes before scaling because the mixed stations may exceed full scale; 1.2
            // becomes 32767 instead of overflowing the 16-bit sample.
            const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
            f.write(reinterpret_cast<const char *>(&s), 2);
        }
}

TEST(SoundIQTest, UnsetDeviceIsRefusedBeforeAnythingOpens)
{
    bool called = false;
    ry_iq::SoundIQInput input(Json("UNSET"), 48000, 7.0e6, [&](ry_iq::IQSpan, std::int64_t, double, bool) { called = true; },
                              {});
    EXPECT_THROW(input.start(), Error);
    // Stopping after a refused start must neither fail nor deliver samples.
    input.stop();
    EXPECT_FALSE(called);
}

TEST(RealAudio, SoundCardIQDecodesTwoStationsThroughTheSkimmer)
{
    REQUIRE_PULSE();
    const Json device = test::device_named(QStringLiteral("rig_iq"), QStringLiteral("input"));
    ASSERT_FALSE(device.is_null()) << "rig_iq is listed";

    std::vector<test::Complex> iq;
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nCQ DE JA1SND JA1SND K\nCQ DE JA1SND JA1SND K\n"), -5000.0,
                                     48000.0, 0.2));
    test::mix_into(iq, test::rtty_iq(QStringLiteral("\nTEST DE JE7IQX JE7IQX\nTEST DE JE7IQX JE7IQX\n"), 2000.0,
                                     48000.0, 0.2, true, 0.25));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("band.wav"));
    write_stereo_wav(path, iq);

    auto handover = std::make_shared<ry_skimmer::SkimmerHandover>();
    ry_skimmer::BoundRun run = ry_skimmer::bind_run(handover);
    ry_iq::SoundIQInput input(device, 48000, 7.02e6, run.on_samples, run.on_error);
    // Recording starts before playback so the first characters are not lost. paplay blocks until
    // the file has ended, and the pause after it lets the last buffers arrive and be decoded.
    input.start();
    QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("iq"), path});
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    input.stop();
    std::vector<ry_skimmer::MailMessage> lines;
    // Drained twice because a drain can post something from the worker that only the next one
    // returns.
    for (int t = 0; t < 2; ++t)
        for (auto &m : handover->drain(run.worker.get()).messages)
            lines.push_back(m);
    run.worker->stop();
    // Needs more than 192000 samples, four seconds at 48000 Hz, so a silent or stalled device is
    // told apart from a decoding failure.
    EXPECT_GT(run.worker->samples(), 48000 * 4) << "the device delivered the band";
    // Line and call must match exactly and the mark within 6 Hz, for example near 7020000 - 5000 +
    // 85 = 7015085.
    const auto has = [&](const char *line, double mark, const char *call) {
        return std::any_of(lines.begin(), lines.end(), [&](const ry_skimmer::MailMessage &m) {
            return m.kind == ry_skimmer::MailMessage::Kind::Text && m.line == QLatin1String(line) &&
                   std::abs(m.mark - mark) < 6.0 && m.call == QLatin1String(call);
        });
    };
    QStringList got;
    for (const auto &m : lines)
        got << QString::number(m.mark, 'f', 0) + u' ' + m.line;
    EXPECT_TRUE(has("CQ DE JA1SND JA1SND K", 7.02e6 - 5000 + 85, "JA1SND")) << got.join(u'\n').toStdString();
    EXPECT_TRUE(has("TEST DE JE7IQX JE7IQX", 7.02e6 + 2000 + 85, "JE7IQX")) << got.join(u'\n').toStdString();
}

} // namespace
} // namespace ravelk
