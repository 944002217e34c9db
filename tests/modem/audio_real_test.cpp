// The engine on real PortAudio streams over the virtual audio cable, with
// minimodem as the independent RTTY implementation on the other end.
#include "core/diagnostics.h"
#include "core/station_settings.h"
#include "modem/audio_engine.h"
#include "modem/decoder.h"
#include "modem/live_tx.h"
#include "modem/secondary_audio.h"
#include "pulse_helpers.h"
#include "support/test_support.h"
#include "tx_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace ravelk {
namespace {

using test::FinishRecorder;
using test::PttScript;

// Points the diagnostics at a temporary directory before each test. GoogleTest builds a new
// fixture object per test, so audio.log and tx.log hold only the lines of the test that reads
// them.
class RealAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PULSE();
        diagnostics::configure(dir.path());
    }
    QTemporaryDir dir;
};

// Decodes with the project's own decoder at the tones and speed the tests send with. It keeps the
// closing CR LF, which trimming removes from minimodem's text.
QString our_decode(const std::vector<float> &samples)
{
    QString out;
    RTTYDecoder d(48000, 45.45, 2125, 2295, false, [&out](char c) { out += QChar::fromLatin1(c); });
    d.feed(samples);
    return out;
}

TEST_F(RealAudio, DevicesAreListedAndFoundByIdentity)
{
    const auto inputs = audio_devices::enumerate_devices("input");
    const auto outputs = audio_devices::enumerate_devices("output");
    const Json rig_in = test::device_named("rig_in", "input");
    const Json rig_out = test::device_named("rig_out", "output");
    ASSERT_TRUE(rig_in.is_object());
    ASSERT_TRUE(rig_out.is_object());
    EXPECT_EQ(rig_in["backend"], "ALSA");
    EXPECT_EQ(rig_in["kind"], "input");
    const int index = rig_out["index"].get<int>();
    // The id joins backend, device number and name, so index 3 would give "ALSA:3:rig_out".
    EXPECT_EQ(rig_out["id"], QStringLiteral("ALSA:%1:rig_out").arg(index).toStdString());
    for (const auto &row : outputs) {
        if (row.name == "rig_out") {
            EXPECT_EQ(row.label, QStringLiteral("rig_out [ALSA #%1]").arg(index));
        }
    }
    EXPECT_EQ(audio_devices::resolve_device(rig_out, "output"), index);
    // Name and number do not count; the identity does.
    Json renamed = rig_out;
    renamed["name"] = "other";
    renamed["index"] = 77;
    EXPECT_EQ(audio_devices::resolve_device(renamed, "output"), index);
    EXPECT_TRUE(audio_devices::same_device(renamed, rig_out));
    // A record of a device that is not present is an error, never another device.
    Json gone = rig_out;
    // Only the id is altered. Name and index still fit the rig_out that is present, so a result
    // here would mean a match by one of those.
    gone["id"] = "ALSA:42:rig_out";
    try {
        audio_devices::resolve_device(gone, "output");
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the message, with the device name in it, is checked too.
        ADD_FAILURE() << "resolved a missing device";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), QStringLiteral("音声デバイスが未接続または無効です: rig_out"));
    }
    // Device numbers of older releases: used when present, refused otherwise.
    EXPECT_EQ(audio_devices::resolve_device(index, "output"), index);
    // A number stored as text resolves like the number itself; a text that is neither a number nor
    // a known record throws.
    EXPECT_EQ(audio_devices::resolve_device(QString::number(index).toStdString(), "output"), index);
    EXPECT_THROW(audio_devices::resolve_device(9999, "output"), Error);
    EXPECT_THROW(audio_devices::resolve_device(-1, "output"), Error);
    EXPECT_THROW(audio_devices::resolve_device("abc", "output"), Error);
    EXPECT_FALSE(inputs.empty());
}

TEST_F(RealAudio, InputStartRefusalsLeaveNoStream)
{
    AudioEngine engine;
    // A refusal comes back as a Result with a message for the user, not as an exception, even
    // where resolving the device fails as in the second case.
    Result r = engine.start_input("UNSET");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("Audio IN: 未設定"));
    EXPECT_FALSE(engine.input_running());
    Json gone = test::device_named("rig_in", "input");
    gone["id"] = "ALSA:99:rig_in";
    r = engine.start_input(gone);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("Audio入力を開始できません: 音声デバイスが未接続または無効です: rig_in"));
    EXPECT_FALSE(engine.input_running());
    const QByteArray log = test::read_file(QDir(dir.path()).filePath("audio.log"));
    // The refused start is logged with its result and message, in the directory set by SetUp.
    EXPECT_TRUE(log.contains("ravelk.audio_engine.AudioEngine.start_input end result=False Audio IN: 未設定"))
        << log.toStdString();
}

TEST_F(RealAudio, ReceivedRttyIsDecodedLive)
{
    // The callbacks fill these while the stream runs and the test thread reads them, hence the
    // mutex around the text and atomics for the numbers.
    std::mutex m;
    QString text;
    std::atomic<float> max_level{0};
    std::atomic<int> spectra{0};
    std::atomic<int> bins{0};
    std::atomic<float> peak_hz{0};
    std::atomic<float> peak_db{-1000};
    AudioEngine engine(
        48000,
        [&](char c) {
            std::lock_guard lock(m);
            text += QChar::fromLatin1(c);
        },
        [&](float v) { max_level = std::max(max_level.load(), v); },
        [&](const std::vector<float> &f, const std::vector<float> &p) {
            ++spectra;
            bins = static_cast<int>(f.size());
            const auto k = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
            // Keeps the frequency of the loudest spectrum of the whole run. Taking the latest one
            // instead would let the quiet after the message overwrite it.
            if (p[k] > peak_db.load()) {
                peak_db = p[k];
                peak_hz = f[k];
            }
        });
    const Result r = engine.start_input(test::device_named("rig_in", "input"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("Audio入力開始"));
    auto audio = test::minimodem_encode("RYRY CQ DE JA1ZZZ JA1ZZZ 599 001\n");
    test::play_into("rx", audio);
    // Leaves time for the end of the played audio to pass through the input stream before the text
    // is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        // The input is still running here, so the callback may append at any moment.
        std::lock_guard lock(m);
        EXPECT_TRUE(text.contains("CQ DE JA1ZZZ JA1ZZZ 599 001")) << text.toStdString();
    }
    EXPECT_GT(max_level.load(), 0.5f);
    EXPECT_GT(spectra.load(), 5);
    EXPECT_EQ(bins.load(), 342);
    // Either tone may have been the loudest. They lie 170 Hz apart, so the two 30 Hz margins
    // cannot overlap.
    EXPECT_TRUE(std::abs(peak_hz.load() - 2125) < 30 || std::abs(peak_hz.load() - 2295) < 30) << peak_hz.load();
    const auto frame = engine.tuning_frame();
    ASSERT_TRUE(frame);
    // At 48 kHz these 8192 samples are about 171 ms of audio.
    EXPECT_EQ(frame->samples.size(), 8192u);
    EXPECT_DOUBLE_EQ(frame->mark_hz, 2125);
    EXPECT_FALSE(engine.scope_frame()); // only while the scope is shown
    engine.stop_input();
    EXPECT_FALSE(engine.input_running());
    // Stopping also withdraws the tuning frame, so a display cannot go on drawing old audio.
    EXPECT_FALSE(engine.tuning_frame());
}

// Real-time streams on a busy machine may lose a block now and then, which
// garbles a character on the cable; such a run is tried again, at most
// three times in all.
constexpr int ATTEMPTS = 3;

TEST_F(RealAudio, SentTextDecodesInMinimodem)
{
    const QString text = "CQ CQ DE JA1ZZZ JA1ZZZ PSE K";
    QString heard;
    std::vector<float> captured;
    // Only a garbled text leads to another attempt. A refused start or a failed transmission ends
    // the test at once through the ASSERT lines.
    for (int attempt = 0; attempt < ATTEMPTS && heard != text; ++attempt) {
        AudioEngine engine;
        PttScript on, off;
        FinishRecorder finish;
        // Recording begins before send_text(), so that the first characters are not missed.
        test::Recorder rec("tx.monitor");
        const Result r = engine.send_text(text, test::device_named("rig_out", "output"), 45.45, 2125, 2295, false,
                                          0.5, on.call(), off.call(), finish.callback());
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        // With at least seven bits a character at 45.45 baud, the 28 characters take more than 4
        // s, so the end is awaited through the finish callback.
        ASSERT_TRUE(finish.wait(20));
        // Lets audio that is still on its way through the cable reach the recorder before it
        // stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        captured = rec.stop();
        ASSERT_TRUE(finish.ok) << finish.message.toStdString();
        EXPECT_EQ(finish.message, QStringLiteral("送信完了"));
        heard = test::minimodem_decode(captured).trimmed();
    }
    EXPECT_EQ(heard, text);
    // Shows the closing CR LF, which the trimmed comparison above cannot.
    EXPECT_TRUE(our_decode(captured).contains(text + "\r\n"));
    float peak = 0;
    for (float v : captured)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.5f, 0.03f); // the transmit gain
}

TEST_F(RealAudio, SecondaryOutputPlaysTheSameMessage)
{
    const QString text = "TEST DE JA1ZZZ";
    QString heard, heard_secondary;
    std::vector<float> secondary;
    // Both outputs must be right in the same attempt; one good text from each of two attempts is
    // not enough.
    for (int attempt = 0; attempt < ATTEMPTS && (heard != text || heard_secondary != text); ++attempt) {
        AudioEngine engine;
        // Set before send_text(), and with a gain of 0.5 against 0.3 for the primary, so that a
        // mix-up of the two gains shows in the peak measured below.
        engine.configure_secondary(SecondaryAudioSettings::from_json(
            Json{{"enabled", true}, {"device", test::device_named("rig_sec", "output")}, {"gain", 0.5}}));
        PttScript on, off;
        FinishRecorder finish;
        test::Recorder tx("tx.monitor");
        test::Recorder sec("sec.monitor");
        ASSERT_TRUE(engine.send_text(text, test::device_named("rig_out", "output"), 45.45, 2125, 2295, false, 0.3,
                                     on.call(), off.call(), finish.callback()).ok);
        ASSERT_TRUE(finish.wait(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        secondary = sec.stop();
        const auto primary = tx.stop();
        ASSERT_TRUE(finish.ok) << finish.message.toStdString();
        // An empty notice means the secondary output was not stopped during the message.
        EXPECT_EQ(engine.secondary_notice(), QString());
        heard = test::minimodem_decode(primary).trimmed();
        heard_secondary = test::minimodem_decode(secondary).trimmed();
    }
    EXPECT_EQ(heard, text);
    EXPECT_EQ(heard_secondary, text);
    float peak = 0;
    for (float v : secondary)
        peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.5f, 0.03f); // its own gain
}

// The conflict costs only the secondary output: the message still goes out on the primary and
// finishes with success, and the notice carries the reason.
TEST_F(RealAudio, SecondaryOnThePrimaryDeviceIsRefusedWithANotice)
{
    AudioEngine engine;
    const Json out = test::device_named("rig_out", "output");
    engine.configure_secondary(
        SecondaryAudioSettings::from_json(Json{{"enabled", true}, {"device", out}, {"gain", 1.0}}));
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(engine.send_text("E", out, 45.45, 2125, 2295, false, 0.3, on.call(), off.call(), finish.callback()).ok);
    ASSERT_TRUE(finish.wait(20));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(engine.secondary_notice(),
              QStringLiteral("第二AudioOUTを停止しました。出力先と接続を確認してください。 "
                             "第二AudioOUTには主AudioOUTと別の出力先を選択してください。"));
}

TEST_F(RealAudio, LiveSessionDecodesInMinimodem)
{
    const QString sent = "CQ DE JA1ZZZ 599 001";
    QString heard;
    for (int attempt = 0; attempt < ATTEMPTS && heard != sent; ++attempt) {
        AudioEngine engine;
        engine.configure_secondary(SecondaryAudioSettings::from_json(
            Json{{"enabled", true}, {"device", test::device_named("rig_sec", "output")}, {"gain", 1.0}}));
        // The session starts with the first 12 characters of the message; the other 8 are added
        // while it is on the air.
        auto session = std::make_shared<LiveText>("CQ DE JA1ZZZ", 0.2, false);
        std::mutex m;
        std::vector<std::pair<long long, std::size_t>> progress;
        PttScript on, off;
        FinishRecorder finish;
        test::Recorder tx("tx.monitor");
        test::Recorder sec("sec.monitor");
        const Json advanced = {{"rtty_baud", 45.45}, {"mark_hz", 2125.0}, {"space_hz", 2295.0}, {"invert", false}};
        const Result r = start_live(engine, session, test::device_named("rig_out", "output"),
                                    ToneSettings::from_json(advanced), 0.4,
                                    on.call(), off.call(), finish.callback(),
                                    [&](long long epoch, std::size_t count, const QString &) {
                                        // Called during the transmission, so the list is filled
                                        // under a lock.
                                        std::lock_guard lock(m);
                                        progress.emplace_back(epoch, count);
                                    });
        ASSERT_TRUE(r.ok);
        // Typed while sending: the tail waits out its correction delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // Twelve characters need at least 1.8 s, so after 600 ms the first text is still being
        // sent. update() gets the whole text, not just the added part.
        ASSERT_TRUE(session->update(sent));
        ASSERT_TRUE(finish.wait(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto captured = tx.stop();
        const auto monitored = sec.stop();
        ASSERT_TRUE(finish.ok) << finish.message.toStdString();
        // The added text goes out in the same transmission: PTT is switched on once and off once.
        EXPECT_EQ(on.calls.load(), 1);
        EXPECT_EQ(off.calls.load(), 1);
        // The records are Unicode code points. Put together they must give the message, with
        // nothing lost or repeated.
        const auto records = session->records();
        EXPECT_EQ(QString::fromUcs4(records.data(), static_cast<qsizetype>(records.size())), sent);
        // One report for each of the 20 characters, the last one carrying the full count.
        ASSERT_EQ(progress.size(), 20u);
        EXPECT_EQ(progress.back(), std::make_pair(0LL, std::size_t{20}));
        EXPECT_EQ(engine.secondary_notice(), QString());
        heard = test::minimodem_decode(captured).trimmed();
        // A garbled attempt skips the checks below and is tried again. If the last attempt is
        // garbled too, the comparison after the loop fails.
        if (heard != sent)
            continue;
        // Hold off: the closing CR LF follows the last character.
        EXPECT_TRUE(our_decode(captured).contains(sent + "\r\n")) << our_decode(captured).toStdString();
        // The monitor follows the transmitter block by block on its own
        // device clock; a late block there may cost a character, never the
        // transmission.
        EXPECT_TRUE(our_decode(monitored).contains("599 001")) << our_decode(monitored).toStdString();
    }
    EXPECT_EQ(heard, sent);
    // The log collects all attempts of this test, so one successful transmission is enough for
    // this line.
    const QByteArray log = test::read_file(QDir(dir.path()).filePath("tx.log"));
    EXPECT_TRUE(log.contains("Direct AFSK completed success=True 送信完了")) << log.toStdString();
}

} // namespace
} // namespace ravelk
