// Offline dual playback, the secondary output player and device identity,
// on a scripted backend.
#include "core/diagnostics.h"
#include "fake_backend.h"
#include "modem/audio_devices.h"
#include "modem/audio_engine.h"
#include "modem/decoder.h"
#include "modem/offline_audio.h"
#include "modem/rtty_codec.h"
#include "modem/secondary_audio.h"
#include "support/test_support.h"
#include "tx_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

using test::FakeBackendScope;
using test::FinishRecorder;
using test::PttScript;

// The settings match those passed to the encoder and send_text() below. The CR LF appended to each
// message shows up in the result.
std::string decode(const std::vector<float> &samples)
{
    std::string out;
    RTTYDecoder d(48000, 45.45, 2125, 2295, false, [&out](char c) { out += c; });
    d.feed(samples);
    return out;
}

// Returns 0 for an empty recording, so a device that never played cannot pass a gain check.
float peak(const std::vector<float> &v)
{
    float p = 0;
    for (float x : v)
        p = std::max(p, std::abs(x));
    return p;
}

// Indexes follow the order of adding: Mic 0, Speaker 1, and two outputs named USB Audio at 2 and
// 3. The shared name forces device identity to rest on more than the name.
class ScriptedDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagnostics::configure(dir.path());
        fake->add_device("Mic", 2, 0);
        fake->add_device("Speaker", 0, 2);
        fake->add_device("USB Audio", 0, 2);
        fake->add_device("USB Audio", 0, 2);
        fake->default_out = 1;
    }
    // An index that is not listed gives a null record, which resolve_device() reads as the default
    // output, so a wrong index here would not show up as an error.
    Json record(int index)
    {
        for (const auto &row : audio_devices::enumerate_devices("output"))
            if (row.index == index)
                return row.choice;
        return Json();
    }
    QTemporaryDir dir;
    FakeBackendScope fake;
};

TEST_F(ScriptedDevices, ListingAndLabels)
{
    // The input-only Mic is left out of this list, so row 1 is device 2, not device 1.
    const auto outputs = audio_devices::enumerate_devices("output");
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[1].label, "USB Audio [ALSA #2]");
    EXPECT_EQ(outputs[1].choice,
              (Json{{"backend", "ALSA"}, {"id", "ALSA:2:USB Audio"}, {"kind", "output"}, {"name", "USB Audio"}, {"index", 2}}));
    EXPECT_EQ(audio_devices::enumerate_devices("input").size(), 1u);
    EXPECT_GT(fake->refreshes.load(), 0); // listed afresh
}

TEST_F(ScriptedDevices, AStoredDeviceThatVanishedIsAnErrorUntilItReturns)
{
    // The record is taken while the device is present and reused throughout, as a saved setting
    // would be.
    const Json usb = record(3);
    EXPECT_EQ(audio_devices::resolve_device(usb, "output"), 3);
    // Falling back to device 2 because it has the same name would send audio to the wrong output,
    // so the lookup has to fail.
    fake->device(3).info.index = -1; // unplugged; another "USB Audio" remains
    try {
        audio_devices::resolve_device(usb, "output");
        ADD_FAILURE() << "resolved a vanished device";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), "音声デバイスが未接続または無効です: USB Audio");
    }
    fake->device(3).info.index = 3; // plugged back
    EXPECT_EQ(audio_devices::resolve_device(usb, "output"), 3);
}

TEST_F(ScriptedDevices, SelectionForms)
{
    // Null, "AUTO" and the empty string all select the system default, which SetUp placed at 1.
    EXPECT_EQ(audio_devices::resolve_device(Json(), "output"), 1);
    EXPECT_EQ(audio_devices::resolve_device("AUTO", "output"), 1);
    EXPECT_EQ(audio_devices::resolve_device("", "output"), 1);
    // Without a system default the first host API's default is used. When that is missing too, the
    // result is empty rather than an exception, so callers must handle nullopt.
    fake->default_out = -1;
    fake->apis[0].default_output = 2;
    EXPECT_EQ(audio_devices::resolve_device("AUTO", "output"), 2); // first host API's default
    fake->apis[0].default_output = -1;
    EXPECT_EQ(audio_devices::resolve_device("AUTO", "output"), std::nullopt);
    EXPECT_EQ(audio_devices::resolve_device(2, "output"), 2);
    EXPECT_THROW(audio_devices::resolve_device(0, "output"), Error); // an input only
    EXPECT_THROW(audio_devices::resolve_device(17, "output"), Error);
    // Converted to numbers, true would become 1 and 2.5 would become 2, both usable outputs here,
    // so the type must be checked before the value.
    EXPECT_THROW(audio_devices::resolve_device(true, "output"), Error);
    EXPECT_THROW(audio_devices::resolve_device(2.5, "output"), Error);
    try {
        audio_devices::resolve_device("UNSET", "input");
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), "Audio IN: 未設定");
    }
    // A record whose id is its name: found by a unique name on that backend.
    const Json by_name = {{"backend", "ALSA"}, {"id", "Speaker"}, {"kind", "output"}, {"name", "Speaker"}};
    EXPECT_EQ(audio_devices::resolve_device(by_name, "output"), 1);
    // Two outputs carry this name, so a lookup by name alone must fail instead of taking the first
    // match.
    const Json ambiguous = {{"backend", "ALSA"}, {"id", "USB Audio"}, {"kind", "output"}, {"name", "USB Audio"}};
    EXPECT_THROW(audio_devices::resolve_device(ambiguous, "output"), Error);
}

TEST_F(ScriptedDevices, SameDevice)
{
    Json a = record(2);
    Json b = a;
    // Name and index are changed but the id is kept, which shows that the comparison depends on
    // the id. Device 3 has the same name as device 2 and still counts as different.
    b["name"] = "x";
    b["index"] = 9;
    EXPECT_TRUE(secondary_audio::same_device(a, b));
    EXPECT_TRUE(secondary_audio::same_device("UNSET", "UNSET"));
    EXPECT_FALSE(secondary_audio::same_device(a, "AUTO"));
    EXPECT_FALSE(secondary_audio::same_device(a, record(3)));
}

TEST_F(ScriptedDevices, SecondaryChoicesExcludeThePrimary)
{
    // Of the three outputs, the primary is removed and 1 and 3 remain. The second excluded entry
    // is the listed record of device 2.
    auto c = secondary_audio::secondary_choices(record(2));
    ASSERT_EQ(c.choices.size(), 2u);
    EXPECT_EQ(c.choices[0].first["index"], 1);
    EXPECT_EQ(c.choices[1].first["index"], 3);
    ASSERT_EQ(c.excluded.size(), 2u);
    EXPECT_EQ(c.excluded[1]["index"], 2);
    c = secondary_audio::secondary_choices("AUTO");
    EXPECT_EQ(c.choices.size(), 2u); // the default (1) is the primary
    // When the automatic primary cannot be resolved, there is no telling which output to exclude,
    // so the call throws rather than offer the primary as a choice.
    fake->default_out = -1;
    try {
        secondary_audio::secondary_choices("AUTO");
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), "主AudioOUTの自動出力先を確認できません。出力先を明示して保存してください。");
    }
}

class SecondaryPlayer : public ScriptedDevices {
protected:
    std::vector<QString> notices;
    // Builds a player whose primary is device 1 unless told otherwise; nullopt stands for a
    // primary that could not be determined.
    std::unique_ptr<secondary_audio::SecondaryOutput> make(const Json &settings, std::optional<int> primary = 1)
    {
        return std::make_unique<secondary_audio::SecondaryOutput>(
            audio, SecondaryAudioSettings::from_json(settings), primary, 48000,
            [this](const QString &t) { notices.push_back(t); });
    }
    // Encoded at full scale, so the peak a device records equals the gain applied to it, up to the
    // clipping limit.
    std::shared_ptr<const std::vector<float>> audio =
        std::make_shared<const std::vector<float>>(encode_text_audio("TEST", 48000, 45.45, 2125, 2295, false, 1.0));
};

TEST_F(SecondaryPlayer, PlaysTheWholeMessageWithItsGainClipped)
{
    // A gain of 2.0 would take the peak to 2.0; clipping holds it at 1.0, and the flattened tones
    // must still decode.
    auto out = make({{"enabled", true}, {"device", "2"}, {"gain", 2.0}});
    ASSERT_TRUE(out->wait_done(5));
    out->close(true);
    const auto played = fake->samples(2);
    // The recording may be longer than the message, so only a shorter one counts as a failure.
    EXPECT_GE(played.size(), audio->size());
    EXPECT_FLOAT_EQ(peak(played), 1.0f);
    EXPECT_EQ(decode(played), "TEST\r\n");
    EXPECT_TRUE(notices.empty());
}

TEST_F(SecondaryPlayer, Problems)
{
    const QString stopped = "第二AudioOUTを停止しました。出力先と接続を確認してください。 ";
    struct Case {
        Json settings;
        std::optional<int> primary;
        QString notice;
    };
    // A missing device key behaves like "UNSET". "AUTO" with an unknown primary is refused because
    // the two cannot be shown to differ.
    for (const Case &c : {Case{{{"enabled", true}, {"device", "UNSET"}}, 1, stopped + "第二AudioOUTの出力先を選択してください。"},
                          Case{{{"enabled", true}}, 1, stopped + "第二AudioOUTの出力先を選択してください。"},
                          Case{{{"enabled", true}, {"device", "1"}}, 1, stopped + "第二AudioOUTには主AudioOUTと別の出力先を選択してください。"},
                          Case{{{"enabled", true}, {"device", "AUTO"}}, std::nullopt,
                               stopped + "第二AudioOUTには主AudioOUTと別の出力先を選択してください。"},
                          Case{{{"enabled", true}, {"device", "9"}}, 1, stopped + "音声デバイスが未接続または無効です: 9"}}) {
        notices.clear();
        auto out = make(c.settings, c.primary);
        EXPECT_FALSE(out->playing());
        // The notice is checked straight after construction without waiting, so these problems
        // must be found and reported inside the constructor.
        ASSERT_EQ(notices.size(), 1u) << c.settings.dump();
        EXPECT_EQ(notices[0], c.notice);
    }
    EXPECT_EQ(fake->opened.load(), 0);
    notices.clear();
    // A disabled secondary is a normal setting, not a problem: it neither plays nor sends a
    // notice.
    auto off = make({{"enabled", false}, {"device", "2"}});
    EXPECT_FALSE(off->playing());
    EXPECT_TRUE(notices.empty());
}

TEST_F(SecondaryPlayer, UnderflowStopsItWithOneNoticeWhileThePrimaryCompletes)
{
    // Blocks count from 0, so the flag comes with the fourth one and 4 * 960 = 3840 samples have
    // been recorded when the player stops.
    fake->device(2).status_at_block = 3;
    fake->device(2).pace = 1.0 / 48000 / 8;
    AudioEngine engine;
    engine.configure_secondary(
        SecondaryAudioSettings::from_json(Json{{"enabled", true}, {"device", "2"}, {"gain", 1.0}}));
    PttScript on, off;
    FinishRecorder finish;
    ASSERT_TRUE(engine.send_text("TEST", "1", 45.45, 2125, 2295, false, 0.5, on.call(), off.call(), finish.callback()).ok);
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(engine.secondary_notice(),
              "第二AudioOUTを停止しました。出力先と接続を確認してください。 output status flags 0x2");
    EXPECT_EQ(fake->samples(2).size(), 960u * 4); // stopped at the flagged block
    EXPECT_EQ(decode(fake->samples(1)), "TEST\r\n");
    EXPECT_EQ(fake->open_now.load(), 0);
}

class OfflineDual : public ScriptedDevices {
protected:
    // Sends offline through both devices, with the primary gain fixed at 0.5. The function returns
    // void because ASSERT_TRUE needs that, and a failed assertion leaves only this helper, not the
    // calling test.
    void start(const Json &primary, const Json &secondary, double gain = 1.0)
    {
        engine.configure_secondary(SecondaryAudioSettings::from_json(
            Json{{"enabled", true}, {"device", secondary}, {"gain", gain}}));
        finish.engine = &engine;
        const Result r = engine.send_text("TEST", primary, 45.45, 2125, 2295, false, 0.5, on.call(), off.call(),
                                          finish.callback(), true);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.message, "送信開始");
    }
    AudioEngine engine;
    PttScript on, off;
    FinishRecorder finish;
};

TEST_F(OfflineDual, BothDevicesPlayEachWithItsGain)
{
    start("1", "2", 0.25);
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(finish.message, "送信完了");
    EXPECT_FALSE(finish.busy_at_finish);
    EXPECT_EQ(decode(fake->samples(1)), "TEST\r\n");
    EXPECT_EQ(decode(fake->samples(2)), "TEST\r\n");
    // Each gain applies to the original audio on its own, so neither device's level depends on the
    // other's.
    EXPECT_NEAR(peak(fake->samples(1)), 0.5f, 1e-3);
    EXPECT_NEAR(peak(fake->samples(2)), 0.25f, 1e-3);
    EXPECT_EQ(on.calls.load() + off.calls.load(), 0); // keys nothing
    EXPECT_EQ(engine.secondary_notice(), "");
    // The ordinary path logs its completion in tx.log; this path must not, as nothing was
    // transmitted.
    EXPECT_FALSE(test::read_file(QDir(dir.path()).filePath("tx.log")).contains("completed"));
}

TEST_F(OfflineDual, OneMissingDeviceLeavesTheOtherAndANotice)
{
    // One usable device is enough for success, and the reason for the missing one goes into the
    // notice.
    start("UNSET", "2");
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(engine.secondary_notice(), "未接続時の音声出力：使えない出力先があります。 Audio OUT: 未設定");
    EXPECT_EQ(decode(fake->samples(2)), "TEST\r\n");
}

TEST_F(OfflineDual, BothMissingFails)
{
    start("UNSET", "UNSET");
    ASSERT_TRUE(finish.wait(10));
    EXPECT_FALSE(finish.ok);
    // The message joins both devices' reasons with a slash. They are checked separately, so their
    // order is not fixed here.
    EXPECT_TRUE(finish.message.startsWith("両方のAudioOUTを使用できません。出力先と接続を確認してください。 "));
    EXPECT_TRUE(finish.message.contains("Audio OUT: 未設定"));
    EXPECT_TRUE(finish.message.contains("Audio OUT 2: 未設定"));
    EXPECT_TRUE(finish.message.contains(" / "));
}

TEST_F(OfflineDual, SameDeviceOpensOneStream)
{
    start("2", "2");
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    // Both choices lead to device 2, and this is recognised before a second stream is opened,
    // unlike the live monitor, which opens one and closes it again.
    EXPECT_EQ(fake->opened.load(), 1);
    EXPECT_EQ(engine.secondary_notice(), "");
}

TEST_F(OfflineDual, StopAbortsBoth)
{
    // TEST takes 57.5 bits, about 1.27 s of audio. At twice real time it lasts some 0.63 s,
    // leaving room to stop after four blocks.
    fake->device(1).pace = fake->device(2).pace = 1.0 / 48000 / 2;
    start("1", "2");
    ASSERT_TRUE(test::wait_until([&] { return fake->samples(1).size() > 960 * 4 && fake->samples(2).size() > 960 * 4; }));
    engine.stop_tx();
    ASSERT_TRUE(finish.wait(10));
    EXPECT_FALSE(finish.ok);
    EXPECT_EQ(finish.message, "送信中止");
    EXPECT_EQ(fake->aborts[1], 1);
    EXPECT_EQ(fake->aborts[2], 1);
    EXPECT_EQ(fake->open_now.load(), 0);
}

TEST_F(OfflineDual, DisabledSecondaryTakesTheOrdinaryPathWithPtt)
{
    // With the secondary disabled, the offline flag passed below no longer selects dual playback:
    // PTT is keyed and the completion is logged.
    engine.configure_secondary(SecondaryAudioSettings::from_json(Json{{"enabled", false}, {"device", "2"}}));
    ASSERT_TRUE(engine.send_text("E", "1", 45.45, 2125, 2295, false, 0.5, on.call(), off.call(), finish.callback(), true).ok);
    ASSERT_TRUE(finish.wait(10));
    EXPECT_TRUE(finish.ok);
    EXPECT_EQ(on.calls.load(), 1);
    EXPECT_TRUE(test::read_file(QDir(dir.path()).filePath("tx.log")).contains("AFSK completed success=True"));
}

} // namespace
} // namespace ravelk
