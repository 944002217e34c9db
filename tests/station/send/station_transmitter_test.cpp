// The window's keying over a real CI-V controller on the radio simulator:
// which settings are refused, and what the PTT pair does to the radio.
#include "core/i18n.h"
#include "modem/audio_engine.h"
#include "platform/serial_port.h"
#include "rig/civ_sim.h"
#include "rig/radio.h"
#include "station/send/station_transmitter.h"
#include "support/ui_text.h"

#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Puts a real CI-V controller in front of a simulated radio and checks which settings the
// transmitter refuses and when its keying pair really switches the radio to transmit. A test
// builds a settings object and passes it to prepare_keying, which either throws TxSetupError or
// returns an on/off pair; two tests then hand that pair to start and expect a refusal. The fixture
// connects before each test and takes the connection down again before the simulator goes away.
Json settings(const QString &ptt, Json external = Json::object())
{
    Json config = Json::object();
    config["radio"] = {{"model", "IC-7300"}, {"ptt", ptt.toStdString()}, {"tx_method", "afsk"}};
    // An empty object counts as not given and becomes a disabled external control, so callers that
    // pass only a PTT method leave the external settings out of play.
    config["external"] = external.empty() ? Json{{"enabled", false}} : external;
    // UnsetOutputRefusesWithoutKeying depends on this device value; with a usable device, start
    // would get past the point that test checks.
    config["audio"] = {{"output_device", "UNSET"}, {"tx_gain", 0.35}};
    config["advanced"] = {{"rtty_baud", 45.45}, {"mark_hz", 2125}, {"space_hz", 2295}, {"invert", false}};
    return config;
}

class StationKeying : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is process-wide, so TearDown has to put an empty one back or later tests
        // would inherit the recording ports.
        platform::set_serial_factory([] { return std::make_shared<platform::RecordingSerialPort>(); });
        // Address and speed must agree with the controller and the connect call below, as CI-V
        // frames carry the radio's address.
        sim = std::make_unique<test::CivSimulator>(0x94, 19200);
        radio = std::make_shared<CIVController>(0x94, QStringLiteral("IC-7300"));
        const auto status = radio->connect(QString::fromStdString(sim->path()), QStringLiteral("19200"), 8.0);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(status.connected) << status.message.toStdString();
    }
    void TearDown() override
    {
        // PairKeysTheRadioWhileItIsTheConnection releases the controller itself, so the pointer
        // can be null here.
        if (radio)
            radio->disconnect();
        // The controller goes before the simulator, whose path it has open.
        radio.reset();
        sim.reset();
        platform::set_serial_factory({});
    }

    std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>(48000);
    std::unique_ptr<test::CivSimulator> sim;
    std::shared_ptr<CIVController> radio;
};

TEST_F(StationKeying, RefusedSettings)
{
    struct Case {
        const char *name;
        Json config;
        QString message;
        int ms;
    };
    // The last two cases are halves of one rule: the external PTT method and an external role of
    // "ptt" must be set together, and either alone is refused.
    const std::vector<Case> cases = {
        {"external port missing",
         settings(QStringLiteral("CI-V"), {{"enabled", true},
                                           {"role", "prekey"},
                                           {"com_port", ""},
                                           {"line", "RTS"},
                                           {"delay_seconds", 0.1}}),
         ui_text(u"Select the external control COM port."), 4000},
        {"external method without a ptt line", settings(QStringLiteral("外部接続")),
         ui_text(u"Enable radio PTT control in External control settings."), 6000},
        {"ptt line with another method",
         settings(QStringLiteral("CI-V"), {{"enabled", true},
                                           {"role", "ptt"},
                                           {"com_port", "/dev/ttyS9"},
                                           {"line", "RTS"},
                                           {"delay_seconds", 0.1}}),
         ui_text(u"Select External control as the PTT method on the Radio tab."), 6000},
    };
    for (const auto &c : cases) {
        // A new transmitter per case keeps one refusal from affecting the next.
        StationTransmitter tx(engine);
        try {
            tx.prepare_keying(c.config, radio, false);
            // Reached only when nothing was thrown; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const TxSetupError &e) {
            EXPECT_EQ(e.text, c.message) << c.name;
            EXPECT_EQ(e.show_ms, c.ms) << c.name;
        }
    }
}

TEST_F(StationKeying, PairKeysTheRadioWhileItIsTheConnection)
{
    StationTransmitter tx(engine);
    TxKeying keying = tx.prepare_keying(settings(QStringLiteral("CI-V")), radio, false);
    ASSERT_TRUE(keying.on && keying.off);
    // Comparing with an engaged optional makes an empty result fail just as false would.
    EXPECT_EQ(keying.on(), std::optional<bool>(true));
    // Read without waiting, so on() must have finished its exchange with the radio before it
    // returns.
    EXPECT_TRUE(sim->state().tx);
    EXPECT_EQ(keying.off(), std::optional<bool>(true));
    EXPECT_FALSE(sim->state().tx);

    // The window closing: nothing is keyed any more.
    tx.set_closing(true);
    // The pair was made before set_closing, so the closing flag has to be looked up at each call
    // and not fixed when the pair is prepared.
    EXPECT_EQ(keying.on(), std::optional<bool>(false));
    EXPECT_FALSE(sim->state().tx);
    // Cleared so that the refusal further down comes from the cancelled controller and not from
    // the closing flag.
    tx.set_closing(false);

    // A disconnect cancels the controller: a worker that outlived the
    // connection does not key it again, and the pair still holds it.
    TxKeying held = tx.prepare_keying(settings(QStringLiteral("CI-V")), radio, false);
    std::weak_ptr<CIVController> weak = radio;
    radio->cancel.set();
    radio->disconnect();
    // Drops the fixture's own reference, so whatever keeps the controller alive now lies outside
    // the fixture.
    radio.reset();
    EXPECT_FALSE(weak.expired()) << "the keying pair owns the controller";
    EXPECT_EQ(held.on(), std::optional<bool>(false));
    EXPECT_FALSE(sim->state().tx);
}

TEST_F(StationKeying, OfflineKeysNothing)
{
    StationTransmitter tx(engine);
    // Connecting in SetUp already produced traffic; without this the check for no requests would
    // see it.
    sim->clear_requests();
    TxKeying keying = tx.prepare_keying(settings(QStringLiteral("CI-V")), nullptr, true);
    EXPECT_TRUE(keying.offline);
    // Offline keying reports success although no radio is given, so a caller can run the same
    // sequence without one.
    EXPECT_EQ(keying.on(), std::optional<bool>(true));
    EXPECT_EQ(keying.off(), std::optional<bool>(true));
    EXPECT_TRUE(sim->requests().empty());
    tx.set_closing(true);
    EXPECT_EQ(keying.on(), std::optional<bool>(false));
}

TEST_F(StationKeying, FskNeedsTheConnection)
{
    StationTransmitter tx(engine);
    Json config = settings(QStringLiteral("CI-V"));
    TxKeying keying = tx.prepare_keying(config, nullptr, true);
    // The offline pair would answer on() with true, so this refusal has to come from start itself.
    const Result r = tx.start(TxKind::Fsk, config, nullptr, QStringLiteral("CQ"), nullptr, keying,
                              [](bool, const QString &) {}, {}, true, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, tr("fsk.connected"));
    // A refused start must not leave the transmitter marked busy.
    EXPECT_FALSE(tx.busy());
}

TEST_F(StationKeying, UnsetOutputRefusesWithoutKeying)
{
    StationTransmitter tx(engine);
    Json config = settings(QStringLiteral("CI-V"));
    TxKeying keying = tx.prepare_keying(config, radio, false);
    sim->clear_requests();
    bool reported = false;
    const Result r = tx.start(TxKind::OneShot, config, radio, QStringLiteral("CQ"), nullptr, keying,
                              [&](bool, const QString &) { reported = true; }, {}, false, false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.isEmpty());
    EXPECT_FALSE(tx.busy());
    // The refusal arrives through the return value alone; the callback stays silent, so a caller
    // must look at the result.
    EXPECT_FALSE(reported);
    EXPECT_FALSE(sim->state().tx);
}

}  // namespace
}  // namespace ravelk
