// The PTT hold test on a pseudo-terminal line (the levels the peer sees are
// recorded by the serial layer) and the test transmission's count-down and
// ALC calibration with a stepped clock.
#include "core/i18n.h"
#include "core/station_settings.h"
#include "modem/alc_display.h"
#include "modem/audio_engine.h"
#include "rig/keying_fixture.h"
#include "rig/radio_factory.h"
#include "settings/ptt_hold_test.h"
#include "settings/test_transmission.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk::settings {
namespace {

using test::CivSimulator;
using test::Pty;

Json ptt_line(const std::string &port, bool reversed = false)
{
    return Json {{"enabled", true}, {"com_port", port}, {"line", "DTR"},
                 {"role", "ptt"},   {"reversed", reversed}, {"delay_seconds", 0.1}};
}

std::vector<std::pair<std::string, bool>> line_events(const std::shared_ptr<platform::RecordingSerialPort> &port)
{
    std::vector<std::pair<std::string, bool>> out;
    for (const auto &e : port->events())
        if (e.what == "dtr" || e.what == "close")
            out.emplace_back(e.what, e.level);
    return out;
}

TEST(PttHoldTest, AssertsTheLineWhileHeldAndAtMostForItsTime)
{
    test::RecordingPorts ports;
    Pty line;
    PttHoldTest hold;
    QStringList statuses;
    QObject::connect(&hold, &PttHoldTest::status, [&](const QString &t) { statuses << t; });
    hold.set_hold_ms(300);

    hold.start(ptt_line(line.path()), QString(), false, nullptr, nullptr);
    ASSERT_TRUE(hold.running());
    EXPECT_EQ(statuses.last(), tr("v117.ext_on"));
    auto made = ports.for_device(line.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->dtr());
    // Held longer than its time: released by the timer.
    ASSERT_TRUE(test::wait_until([&] { return !hold.running(); }, 2000));
    EXPECT_FALSE(made[0]->dtr());
    EXPECT_FALSE(made[0]->is_open());
    EXPECT_EQ(statuses.last(), tr("v117.ext_help"));
    const auto events = line_events(made[0]);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().first, "close");

    // Released by the button before the time is up.
    hold.set_hold_ms(5000);
    hold.start(ptt_line(line.path()), QString(), false, nullptr, nullptr);
    made = ports.for_device(line.path());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[1]->dtr());
    hold.stop();
    EXPECT_FALSE(made[1]->dtr());
    EXPECT_FALSE(hold.timer()->isActive());
}

TEST(PttHoldTest, RefusalsAssertNothing)
{
    test::RecordingPorts ports;
    Pty line;
    PttHoldTest hold;
    QStringList statuses;
    QObject::connect(&hold, &PttHoldTest::status, [&](const QString &t) { statuses << t; });

    hold.start(ptt_line(line.path()), QString(), true, nullptr, nullptr);
    EXPECT_EQ(statuses.last(), tr("v117.ext_busy"));
    Json prekey = ptt_line(line.path());
    prekey["role"] = "prekey";
    hold.start(prekey, QString(), false, nullptr, nullptr);
    EXPECT_EQ(statuses.last(), tr("v117.ext_role"));
    Json disabled = ptt_line(line.path());
    disabled["enabled"] = false;
    hold.start(disabled, QString(), false, nullptr, nullptr);
    EXPECT_EQ(statuses.last(), tr("v117.ext_role"));
    EXPECT_TRUE(ports.for_device(line.path()).empty());

    // The port of the connected main radio.
    CivSimulator sim(0x94, 19200);
    const Json radio {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim.path()}, {"ptt", "CI-V"}};
    std::shared_ptr<CIVController> main(create_controller(RadioSettings::from_json(radio)));
    ASSERT_TRUE(main->connect(QString::fromStdString(sim.path()), "19200").connected);
    hold.start(ptt_line(sim.path()), QString(), false, main, nullptr);
    EXPECT_EQ(statuses.last(), ui_text(u"Select an external control COM port separate from the radio."));
    EXPECT_FALSE(hold.running());
    main->disconnect();

    // A port that cannot be opened: the error, nothing held.
    hold.start(ptt_line("/nonexistent/tty"), QString(), false, nullptr, nullptr);
    EXPECT_FALSE(hold.running());
    EXPECT_TRUE(statuses.last().startsWith(tr("v117.ext_error").section("{error}", 0, 0)));
}

// ---- test transmission --------------------------------------------------------

TEST(TestTransmission, TheAlcOnsetIsTheGainWhereAlcFirstRose)
{
    TestTransmission tx;
    double gain = 30;
    tx.gain_percent = [&] { return gain; };
    tx.current_signature = [] { return QStringList({"IC-7300", "COM3", "19200", "94", "CI-V", "", "True", "UNSET"}); };
    std::optional<Json> calibration;
    tx.on_calibration = [&](const Json &c) { calibration = c; };
    // 0, 0, 1, 3 while the level rises: 3 follows a reading below 2.
    for (double v : {0.0, 0.0, 1.0}) {
        tx.alc_result(v);
        gain += 2;
    }
    EXPECT_FALSE(calibration);
    tx.alc_result(3.0);
    ASSERT_TRUE(calibration);
    EXPECT_EQ((*calibration)["onset"], 36.0);
    EXPECT_EQ((*calibration)["signature"].size(), 8u);
    EXPECT_EQ(tx.alc_onset, 36.0);
    // Once known, the onset stays.
    tx.alc_result(0.0);
    tx.alc_result(2.0);
    EXPECT_EQ((*calibration)["onset"], 36.0);

    // 3, 5 with nothing before: no onset; exactly 2 at once: an onset.
    TestTransmission late;
    late.gain_percent = [] { return 50.0; };
    std::optional<Json> none;
    late.on_calibration = [&](const Json &c) { none = c; };
    late.alc_result(3.0);
    late.alc_result(5.0);
    EXPECT_FALSE(none);
    late.alc_result(std::nullopt);
    late.alc_result(2.0);
    EXPECT_TRUE(none);

    // Good just below the onset with no ALC action.
    EXPECT_TRUE(classify(0.0, 36, 40).first);
    EXPECT_FALSE(classify(0.0, 41, 40).first);
}

TEST(TestTransmission, TheCalibrationItWritesIsTheOneTheMeterReadsBack)
{
    // The writer and the reader of audio.alc_calibration agree on its keys:
    // a calibration made for these settings, stored as the dialog stores it,
    // gives its onset back; for another output device it does not.
    const Json radio = Json::parse(R"({"model": "IC-7300", "com_port": "COM3", "civ_baud": 19200,
                                      "civ_address": "94", "ptt": "CI-V", "auto_data_mode": true})");
    const Json device = Json::parse(R"({"backend": "alsa", "id": "hw:1", "kind": "output", "name": "Rig"})");
    TestTransmission tx;
    tx.gain_percent = [] { return 42.0; };
    tx.current_signature = [&] { return signature(radio, &device); };
    std::optional<Json> calibration;
    tx.on_calibration = [&](const Json &c) { calibration = c; };
    tx.alc_result(2.0);
    ASSERT_TRUE(calibration);

    Json audio = Json::object();
    audio["output_device"] = device;
    AudioSettings::store_alc_calibration(audio, *calibration);
    EXPECT_EQ(calibration_onset(audio, radio), 42.0);
    audio["output_device"] = "UNSET";
    EXPECT_FALSE(calibration_onset(audio, radio));
}

TEST(TestTransmission, RefusesAnUnknownPttMethod)
{
    TestTransmission tx;
    TestTransmission::Start request;
    request.record = Json {{"ptt", "VOX"}};
    EXPECT_EQ(tx.start(request), ui_text(u"Check the PTT method."));
    EXPECT_FALSE(tx.testing);
}

} // namespace
} // namespace ravelk::settings
