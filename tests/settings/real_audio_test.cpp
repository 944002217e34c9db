// The test transmission on the virtual audio cable: the transmit sink's
// recording decodes in minimodem, the count-down ends it at the limit, and
// the ALC reading of the radio is kept as the calibration.
#include "core/i18n.h"
#include "modem/alc_display.h"
#include "modem/audio_engine.h"
#include "modem/pulse_helpers.h"
#include "rig/civ_sim.h"
#include "rig/radio_factory.h"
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

// A simulated radio with a connected controller. The order of the members matters: the record
// needs the simulator's port path and the controller is created from the record, and members are
// initialised in the order they are declared.
struct Radio {
    CivSimulator sim {0x94, 19200};
    Json record {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim.path()}, {"ptt", "CI-V"},
                 {"civ_baud", "19200"}, {"auto_data_mode", true}};
    std::shared_ptr<CIVController> controller {create_controller(RadioSettings::from_json(record))};
    // The address and speed in the record match those given to the simulator. A failed connection
    // is reported here, but the test goes on.
    Radio() { EXPECT_TRUE(controller->connect(QString::fromStdString(sim.path()), "19200").connected); }
    // Disconnects while the simulator still exists, since members are destroyed after this body
    // has run.
    ~Radio() { controller->disconnect(); }
    void alc(int value)
    {
        // Changes one meter in a copy of the whole state and writes the copy back, so the other
        // fields keep the values just read.
        auto s = sim.state();
        s.meters[0x13] = value;
        sim.set_state(s);
    }
};

// Fills a start request with tones 170 Hz apart. Engine and controller are shared with the caller,
// and the gain of 0.35 is the same level as the 35 percent the first test reports.
TestTransmission::Start request(const std::shared_ptr<AudioEngine> &engine, const Radio &radio, const Json &device)
{
    TestTransmission::Start r;
    r.engine = engine;
    r.controller = radio.controller;
    r.record = radio.record;
    r.external = Json::object();
    r.advanced = Json {{"rtty_baud", 45.45}, {"mark_hz", 2125}, {"space_hz", 2295}, {"invert", false}};
    r.output_device = device;
    r.gain = 0.35;
    return r;
}

TEST(SettingsRealAudio, TheTestToneDecodesAndAlcSetsTheCalibration)
{
    REQUIRE_PULSE();
    const Json rig_out = test::device_named("rig_out", "output");
    ASSERT_TRUE(rig_out.is_object());
    Radio radio;
    auto engine = std::make_shared<AudioEngine>();
    TestTransmission tx;
    tx.gain_percent = [] { return 35.0; };
    // The signature is built from the same record and device that the last check of this test
    // uses; that is what makes the stored calibration match there.
    tx.current_signature = [&] { return signature(radio.record, &rig_out); };
    std::optional<Json> calibration;
    tx.on_calibration = [&](const Json &c) { calibration = c; };
    std::vector<std::optional<double>> shown;
    tx.on_alc = [&](std::optional<double> v) { shown.push_back(v); };
    std::optional<std::pair<bool, QString>> end;
    tx.on_end = [&](bool ok, const QString &note) { end = {ok, note}; };

    // Recording starts before the transmission, so its beginning is captured as well.
    test::Recorder recorder(QStringLiteral("tx.monitor"));
    // The meter starts at zero, and two readings are awaited before it is raised, so the test has
    // seen the level before the rise.
    radio.alc(0);
    ASSERT_EQ(tx.start(request(engine, radio, rig_out)), QString());
    ASSERT_TRUE(test::wait_until([&] { return shown.size() >= 2; }, 5000));
    EXPECT_TRUE(radio.sim.state().tx);
    radio.alc(2);
    ASSERT_TRUE(test::wait_until([&] { return calibration.has_value(); }, 5000));
    // Keeps sending for a while so there is enough text to decode. qWait runs the event loop, so
    // timers and callbacks go on working, which a plain sleep would block.
    QTest::qWait(2500);
    tx.stop();
    // The end is reported through the callback, not by the return of stop. The recorder and the
    // radio state are read after it, once the transmission is over.
    ASSERT_TRUE(test::wait_until([&] { return end.has_value(); }, 5000));
    const QString decoded = test::minimodem_decode(recorder.stop());
    EXPECT_TRUE(decoded.contains("RY RY RY")) << decoded.toStdString();
    EXPECT_TRUE(end->first);
    EXPECT_EQ(end->second, ui_text(u"Transmission stopped. You can save the audio level."));
    EXPECT_FALSE(radio.sim.state().tx);

    // The onset is the gain in percent at the time the ALC reading rose, here the 35.0 from
    // gain_percent.
    EXPECT_EQ((*calibration)["onset"], 35.0);
    // The record is one the operating window takes as valid for this radio
    // and device.
    Json audio {{"output_device", rig_out}, {"alc_calibration", *calibration}};
    EXPECT_EQ(calibration_onset(audio, radio.record), 35.0);
}

TEST(SettingsRealAudio, TheCountDownEndsTheTestAtTheLimit)
{
    REQUIRE_PULSE();
    const Json rig_out = test::device_named("rig_out", "output");
    ASSERT_TRUE(rig_out.is_object());
    Radio radio;
    auto engine = std::make_shared<AudioEngine>();
    TestTransmission tx;
    double now = 100.0;
    // The test owns the time: adding to now moves the count-down without waiting.
    tx.clock = [&] { return now; };
    // Gives no reading, so the ALC of the radio plays no part in this test.
    tx.read_alc = [](CIVController &) -> std::optional<double> { return std::nullopt; };
    QStringList counts;
    tx.on_count = [&](const QString &t) { counts << t; };
    std::optional<std::pair<bool, QString>> end;
    tx.on_end = [&](bool ok, const QString &note) { end = {ok, note}; };
    ASSERT_EQ(tx.start(request(engine, radio, rig_out)), QString());
    // The timer can be stopped only after start has set it going.
    tx.countdown()->stop();  // ticked by hand
    EXPECT_EQ(counts.last(), ui_text(u"Remaining 10 sec"));
    // 0.2 s gone leaves 9.8 s, shown as 10 because the rest is rounded up. In the same way 0.9 s
    // shows as 1, so the display does not reach 0 while time is left.
    now += 0.2;
    tx.tick();
    EXPECT_EQ(counts.last(), ui_text(u"Remaining ") + "10" + ui_text(u"sec"));
    now += 8.9;  // 0.9 s left
    tx.tick();
    EXPECT_EQ(counts.last(), ui_text(u"Remaining ") + "1" + ui_text(u"sec"));
    // 10.1 s have now passed, beyond the limit of 10, so this tick begins the stop. The end
    // follows later through the callback and counts as a success.
    now += 1.0;
    tx.tick();
    EXPECT_EQ(counts.last(), ui_text(u"Stopping…"));
    ASSERT_TRUE(test::wait_until([&] { return end.has_value(); }, 5000));
    EXPECT_TRUE(end->first);
    EXPECT_FALSE(tx.testing);
}

} // namespace
} // namespace ravelk::settings
