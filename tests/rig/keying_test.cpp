// The external line, the PTT callbacks, the manual back end and the
// connect sequence.
#include "core/error.h"
#include "core/i18n.h"
#include "keying_fixture.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/hamlib_radio.h"
#include "rig/manual_radio.h"
#include "rig/radio_factory.h"
#include "rig/tx_keying.h"
#include "support/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace ravelk {
namespace {

using test::CivSimulator;
using test::Pty;
using V = std::vector<std::string>;

// The external line's settings as a stored section reads.
ExternalControlSettings stored(const Json &section) { return ExternalControlSettings::from_json(section); }

// The connect sequence of stored sections, read into their records.
CIVStatus connect_stored(CIVController &controller, const Json &radio, const Json &advanced,
                         const std::optional<Json> &fsk = std::nullopt,
                         const std::optional<ExternalControlSettings> &external = std::nullopt,
                         const QString &printer_port = {})
{
    // A missing section stays nullopt instead of becoming a default record, so connect_configured
    // can tell "no FSK options given" from an FSK section with empty fields.
    const std::optional<FskSettings> keying =
        fsk ? std::optional<FskSettings>(FskSettings::from_json(*fsk)) : std::nullopt;
    return connect_configured(controller, RadioSettings::from_json(radio), ToneSettings::from_json(advanced), keying,
                              external, printer_port);
}

// Each case changes a valid section in one respect and names the message expected for it; an empty
// error means the section must pass.
TEST(ValidateExternal, Rules)
{
    struct Case {
        Json config;
        QString radio_port;
        QString error;
    };
    const Json ok {{"enabled", true}, {"com_port", "COM5"}, {"line", "RTS"}, {"role", "prekey"}, {"delay_seconds", 0.1}};
    // Works on a copy of the valid section, so no case sees the change made for another.
    auto with = [&](const char *k, Json v) {
        Json j = ok;
        j[k] = v;
        return j;
    };
    // A disabled line passes although it names the radio's own port. " com5" against "COM5 " must
    // still count as the same port, so case and outer spaces do not matter. An erased line is
    // refused rather than given a default, and a lead time of 0.05 is refused for the ptt role as
    // well as for prekey. 9.9 is the last value accepted; 10 is refused.
    const std::vector<Case> cases = {
        {ok, "COM3", {}},
        {with("enabled", false), "COM5", {}},
        {with("com_port", " auto "), "", "外部接続のCOMポートを選択してください。"},
        {with("com_port", ""), "", "外部接続のCOMポートを選択してください。"},
        {with("com_port", " com5"), "COM5 ", "外部接続には無線機と別のCOMポートを選択してください。"},
        {with("line", "CTS"), "", "外部接続の制御線をRTSまたはDTRから選択してください。"},
        {[&] { Json j = ok; j.erase("line"); return j; }(), "", "外部接続の制御線をRTSまたはDTRから選択してください。"},
        {with("role", "amp"), "", "外部接続の用途を確認してください。"},
        {with("delay_seconds", 0.05), "", "外部接続の先行時間は0.1～9.9秒です。"},
        {[&] { Json j = with("role", "ptt"); j["delay_seconds"] = 0.05; return j; }(), "", "外部接続の先行時間は0.1～9.9秒です。"},
        {with("delay_seconds", 9.9), "", {}},
        {with("delay_seconds", 10), "", "外部接続の先行時間は0.1～9.9秒です。"},
    };
    for (const auto &c : cases) {
        try {
            validate_external(stored(c.config), c.radio_port);
            // Reached only when nothing was thrown, so a case that expects a message fails here.
            EXPECT_TRUE(c.error.isEmpty()) << c.config.dump();
        } catch (const ValueError &e) {
            // The expected text goes through tr as well, so the comparison does not depend on the
            // language in use.
            EXPECT_EQ(e.text(), tr(c.error)) << c.config.dump();
        }
    }
}

// Adds a second pseudo-terminal for the external line to the CI-V fixture. The tests choose
// themselves when the recording factory is installed and when the radio connects.
class Keying : public test::CivFixture {
protected:
    // Replaces the inherited set-up with nothing, because a port made before the recording factory
    // is in place would not be recorded.
    void SetUp() override {}
    void TearDown() override
    {
        // The radio goes first, while its simulator and the recording factory still exist; the
        // factory is removed last.
        radio.reset();
        sim.reset();
        ports.reset();
    }
    void start()
    {
        // Must come before connect(), so that the radio's own port is a recording port too; the
        // RTS test casts radio->ser to that type.
        ports = std::make_unique<test::RecordingPorts>();
        connect();
    }
    // A stored section for the external line on its own terminal, since validation refuses a line
    // that shares the radio's port. With reversed set, RTS high is idle and RTS low is active.
    Json external(const char *role, bool reversed = false, double delay = 0.3)
    {
        return Json {{"enabled", true}, {"com_port", line_pty.path()}, {"line", "RTS"},
                     {"role", role}, {"reversed", reversed}, {"delay_seconds", delay}};
    }
    std::unique_ptr<test::RecordingPorts> ports;
    Pty line_pty;
};

// Checks the order across two separate ports: the external line has to be active for the whole
// lead time before the radio is told to transmit, and may drop only after the radio was told to
// stop.
TEST_F(Keying, PrekeyLineThenCivPtt)
{
    start();
    const double lead = 0.3;
    ExternalPTT sequencer(stored(external("prekey", false, lead)), radio->status().port);
    auto [on, off] = keying_callbacks(*radio, QStringLiteral("CI-V"), sequencer, [] { return true; });
    const test::Stopwatch watch;
    EXPECT_TRUE(on());
    // on() blocks for the lead time itself, so its caller needs no delay of its own before
    // sending.
    EXPECT_GE(watch.seconds(), lead);
    EXPECT_EQ(sent(), (V {"1C 00 01"}));
    EXPECT_TRUE(sim->state().tx);
    EXPECT_TRUE(off());
    EXPECT_EQ(sent(), (V {"1C 00 01", "1C 00 00"}));
    const auto p = ports->for_device(line_pty.path());
    ASSERT_EQ(p.size(), 1u);
    // One timeline of the line's changes and the frames the radio read,
    // both stamped on the steady clock.
    std::vector<std::pair<double, std::string>> timeline;
    // Only rts events carry their level in the name: level true becomes "rts+", level false
    // "rts-". Other events keep their plain names.
    for (const auto &e : p[0]->events())
        timeline.emplace_back(e.time, e.what + (e.what == "rts" ? (e.level ? "+" : "-") : ""));
    for (const auto &[time, frame] : sim->timed_requests())
        timeline.emplace_back(time, test::hex(frame));
    // Sorts by time alone. Being stable, it leaves entries with equal stamps in the order they
    // were added, line events before radio frames.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    V order;
    for (const auto &[time, what] : timeline)
        order.push_back(what);
    // Idle before the port opens; active; the lead time; PTT on and off at
    // the radio; only then inactive and closed.
    EXPECT_EQ(order, (V {"rts-", "open", "rts+", "1C 00 01", "1C 00 00", "rts-", "close"}));
    // Returns the time of the first entry with this name, or NaN when there is none. A comparison
    // with NaN is false, so a missing entry fails the check below instead of passing it. "rts-"
    // occurs twice in the timeline, and only its first time could be found this way.
    const auto at = [&](const std::string &what) {
        const auto it = std::find_if(timeline.begin(), timeline.end(), [&](const auto &e) { return e.second == what; });
        return it == timeline.end() ? std::nan("") : it->first;
    };
    // The radio saw PTT no earlier than the line's activation plus the lead time.
    EXPECT_GE(at("1C 00 01") - at("rts+"), lead);
}

// The lead time may be stored as a number or as numeric text; the check and
// the keyed line read it alike.
TEST_F(Keying, LeadTimeAsNumberOrText)
{
    ports = std::make_unique<test::RecordingPorts>();
    struct Case {
        Json delay;      // null: the key is missing
        double lead;     // negative: refused
    };
    // Text is read with its outer spaces dropped, so " 0.2 " gives 0.2, and the range applies to
    // text as to numbers: "9.9" passes, "10" does not. The boolean true is refused rather than
    // read as 1, and a missing key is refused rather than replaced by a default.
    const std::vector<Case> cases = {
        {0.1, 0.1},  {"0.15", 0.15}, {" 0.2 ", 0.2}, {"9.9", 9.9},  {"0.05", -1}, {"10", -1},
        {"abc", -1}, {"", -1},       {true, -1},     {Json(), -1},
    };
    for (const auto &c : cases) {
        Json config = external("prekey");
        if (c.delay.is_null())
            config.erase("delay_seconds");
        else
            config["delay_seconds"] = c.delay;
        SCOPED_TRACE(config.dump());
        // The constructor has to refuse the same values as the check, so a sequencer cannot be
        // built from a section that was never validated.
        if (c.lead < 0) {
            EXPECT_THROW(validate_external(stored(config)), ValueError);
            EXPECT_THROW(ExternalPTT {stored(config)}, ValueError);
            continue;
        }
        EXPECT_NO_THROW(validate_external(stored(config)));
        // Declared before the sequencer, which is given its address, so it is destroyed after it.
        // Each case gets a fresh event; one set in the 9.9 case would otherwise cancel the cases
        // after it.
        CancelEvent stop;
        ExternalPTT sequencer(stored(config), {}, &stop);
        if (c.lead > 1.0) {
            // Long leads are cut short: the wait itself is what is checked.
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop.set();
            });
            const test::Stopwatch watch;
            // False is the answer to a cancelled wait. The 9.9 row is the only one above 1.0, so
            // only it takes this branch, and after_ptt is not called for it.
            EXPECT_FALSE(sequencer.before_ptt());
            EXPECT_GE(watch.seconds(), 0.3);
            stopper.join();
        } else {
            const test::Stopwatch watch;
            EXPECT_TRUE(sequencer.before_ptt());
            EXPECT_GE(watch.seconds(), c.lead);
            EXPECT_TRUE(sequencer.after_ptt());
        }
        // The port must be let go on both paths: by after_ptt after a full lead, and by before_ptt
        // itself when the wait was cancelled.
        EXPECT_FALSE(sequencer.serial);
    }
    // A value spoiled after the check is refused before the line is touched.
    const auto opened = ports->for_device(line_pty.path()).size();
    ExternalPTT spoiled(stored(external("prekey")));
    Json soon = external("prekey");
    soon["delay_seconds"] = "soon";
    // Assigning config directly goes around the constructor's check, so before_ptt has to judge
    // the lead time again. The unchanged port count shows that it does so before opening anything.
    spoiled.config = stored(soon);
    EXPECT_THROW(spoiled.before_ptt(), ValueError);
    EXPECT_EQ(ports->for_device(line_pty.path()).size(), opened);
}

// Cancelling inside the lead time must stop the transmission before the radio hears of it, and
// must leave the line idle and its port closed.
TEST_F(Keying, CancelDuringLeadTime)
{
    start();
    CancelEvent stop;
    ExternalPTT sequencer(stored(external("prekey", false, 2.0)), radio->status().port, &stop);
    auto [on, off] = keying_callbacks(*radio, QStringLiteral("CI-V"), sequencer, [] { return true; });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.set();
    });
    const test::Stopwatch watch;
    EXPECT_FALSE(on());
    // The lead is 2.0 s and the event is set after about 0.1 s, so returning within 0.5 s is
    // possible only if the wait wakes on the event instead of sleeping to its end.
    EXPECT_LT(watch.seconds(), 0.5);
    stopper.join();
    EXPECT_TRUE(sent().empty());
    // The closed port can still be found, because the recorder keeps it and its open event stays
    // in the list.
    const auto p = ports->for_device(line_pty.path());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FALSE(p[0]->is_open());
    EXPECT_FALSE(p[0]->rts());
    EXPECT_TRUE(off());  // off after a refused on still releases safely
    // An event already set: keyed and released at once.
    ExternalPTT again(stored(external("prekey")), {}, &stop);
    // Nothing clears the event after the first part, so this sequencer starts out cancelled.
    EXPECT_FALSE(again.before_ptt());
    EXPECT_FALSE(again.serial);
}

// Here the external line is the PTT itself. No CI-V frame goes out, so external_transmitting is
// what tells the radio object that a transmission is running.
TEST_F(Keying, ExternalMethodAndReversedLineHeldWhileConnected)
{
    start();
    ExternalPTT sequencer(stored(external("ptt", true, 0.1)), radio->status().port);
    auto [on, off] = keying_callbacks(*radio, QStringLiteral("外部接続"), sequencer, [] { return true; });
    EXPECT_TRUE(on());
    EXPECT_TRUE(radio->external_transmitting);
    EXPECT_TRUE(off());
    EXPECT_FALSE(radio->external_transmitting);
    EXPECT_TRUE(sent().empty());
    auto p = ports->for_device(line_pty.path());
    ASSERT_EQ(p.size(), 1u);
    auto ev = p[0]->events();
    // The first event has to set the idle level while the port is still closed. Opening first and
    // setting the level afterwards could leave a reversed line active for a moment.
    EXPECT_EQ(ev[0].what, "rts");
    EXPECT_TRUE(ev[0].level);  // idle (true) before the port opened
    EXPECT_FALSE(ev[0].was_open);
    // Idle again and still open: closing would drop the line, keying the radio.
    EXPECT_TRUE(p[0]->is_open());
    EXPECT_TRUE(p[0]->rts());
    // The next transmission reuses the held port.
    ExternalPTT next(stored(external("ptt", true, 0.1)), radio->status().port);
    auto cb = keying_callbacks(*radio, QStringLiteral("外部接続"), next, [] { return true; });
    EXPECT_TRUE(cb.first());
    // RTS false is the keyed state here, because the line is reversed.
    EXPECT_FALSE(p[0]->rts());
    EXPECT_TRUE(cb.second());
    // Still one port for the device: the second sequencer took over the open port and did not make
    // another.
    EXPECT_EQ(ports->for_device(line_pty.path()).size(), 1u);
    // Ending the radio connection is what finally closes the held port; after_ptt leaves it open.
    radio->disconnect();
    EXPECT_FALSE(p[0]->is_open());
}

// A PTT method and an external line role that contradict each other are refused while the
// callbacks are being built, before any line or radio is touched.
TEST_F(Keying, MethodAndRoleMustAgree)
{
    start();
    ExternalPTT disabled(stored(Json {{"enabled", false}}));
    EXPECT_THROW(keying_callbacks(*radio, QStringLiteral("外部接続"), disabled, nullptr), ValueError);
    ExternalPTT ptt_role(stored(external("ptt")), {});
    EXPECT_THROW(keying_callbacks(*radio, QStringLiteral("CI-V"), ptt_role, nullptr), ValueError);
    // With the line disabled, the CI-V method is accepted. The readiness function is asked on each
    // on(), and its false makes on() fail without sending a frame.
    auto [on, off] = keying_callbacks(*radio, QStringLiteral("CI-V"), disabled, [] { return false; });
    EXPECT_FALSE(on());  // not ready: nothing touched
    EXPECT_TRUE(sent().empty());
    // The RTS method keys the control line of the radio's own port. Passing nullptr for the
    // readiness function means there is no such condition, so on() succeeds.
    auto cb = keying_callbacks(*radio, QStringLiteral("RTS"), disabled, nullptr);
    EXPECT_TRUE(cb.first());
    auto serial = std::dynamic_pointer_cast<platform::RecordingSerialPort>(radio->ser);
    ASSERT_TRUE(serial);
    EXPECT_TRUE(serial->rts());
    EXPECT_TRUE(cb.second());
    EXPECT_FALSE(serial->rts());
}

// The manual back end has no link to a radio: it reports itself connected, reads no frequency or
// RIT, and refuses PTT and RIT commands.
TEST(ManualController, AlwaysConnectsWithoutCat)
{
    ManualController m;
    // Whatever port and speed are passed in, the status shows an empty port and speed 0.
    for (auto [port, baud] : std::vector<std::pair<QString, QString>> {{"AUTO", "AUTO"}, {"COM4", "9600"}}) {
        const auto st = m.connect(port, baud);
        EXPECT_TRUE(st.connected);
        EXPECT_EQ(st.port, QString());
        EXPECT_EQ(st.baud, 0);
        EXPECT_FALSE(st.frequency_hz);
        EXPECT_EQ(st.message, tr("v117.manual"));
    }
    EXPECT_TRUE(m.manual);
    EXPECT_EQ(m.read_transmitting(), false);
    // The transmit state is not read from a radio; it follows this flag, which the external line's
    // callbacks set and clear.
    m.external_transmitting = true;
    EXPECT_EQ(m.read_transmitting(), true);
    // The mode calls differ: set_operating_mode reports success, while set_linked_mode and
    // set_fsk_mode report failure. A caller must not take the first as proof that the radio
    // changed mode.
    EXPECT_TRUE(m.set_operating_mode(QStringLiteral("LSB-D")));
    EXPECT_FALSE(m.set_linked_mode(QStringLiteral("LSB-D")));
    EXPECT_FALSE(m.set_fsk_mode(QStringLiteral("RTTY")).ok);
    EXPECT_FALSE(m.set_ptt(true));
    EXPECT_EQ(m.read_frequency(), std::nullopt);
    EXPECT_EQ(m.read_rit(), std::nullopt);
    EXPECT_FALSE(m.set_rit(100, std::nullopt));
    // Disconnecting also clears a transmission still marked as running and sets the cancel event.
    m.disconnect();
    EXPECT_FALSE(m.external_transmitting);
    EXPECT_TRUE(m.cancel.is_set());
    EXPECT_EQ(m.status().message, QStringLiteral("未接続"));
}

TEST(RadioFactory, ValidationAndBackEnds)
{
    struct Case {
        Json values;
        QString error;
    };
    // The address has to be hexadecimal text from 01 to DF: DF passes, E0 is one too high, and the
    // number 148 is refused although it equals 0x94. Hamlib models need a fixed port and a CAT
    // speed, so "auto" or a missing speed fails, while a missing ptt is accepted. The IC-706 and
    // the manual model refuse CI-V as their PTT method.
    const std::vector<Case> cases = {
        {{{"model", "IC-7300"}, {"civ_address", "94"}}, {}},
        {{{"model", "IC-7300"}, {"civ_address", " 01 "}}, {}},
        {{{"model", "IC-7300"}, {"civ_address", "DF"}}, {}},
        {{{"model", "IC-7300"}, {"civ_address", "E0"}}, "CI-Vアドレスは01〜DFで指定してください。"},
        {{{"model", "IC-7300"}, {"civ_address", "00"}}, "CI-Vアドレスは01〜DFで指定してください。"},
        {{{"model", "IC-7300"}, {"civ_address", "G1"}}, "CI-Vアドレスは16進数で入力してください。"},
        {{{"model", "IC-7300"}, {"civ_address", ""}}, "CI-Vアドレスは16進数で入力してください。"},
        {{{"model", "IC-7300"}, {"civ_address", 148}}, "CI-Vアドレスは16進数で入力してください。"},
        {{{"model", "IC-706"}, {"civ_address", "48"}, {"ptt", "CI-V"}}, "この機種のPTT方式は「外部接続」を選択してください。"},
        {{{"model", "IC-706"}, {"civ_address", "48"}, {"ptt", "外部接続"}}, {}},
        {{{"model", "FT-991 / FT-991A"}, {"com_port", "COM3"}, {"cat_baud", "38400"}}, {}},
        {{{"model", "FT-991 / FT-991A"}, {"com_port", "auto"}, {"cat_baud", "38400"}}, "HamlibではCOMポートとCAT速度を指定してください。"},
        {{{"model", "FT-991 / FT-991A"}, {"com_port", "COM3"}}, "HamlibではCOMポートとCAT速度を指定してください。"},
        {{{"model", "FT-991 / FT-991A"}, {"com_port", "COM3"}, {"cat_baud", "38400"}, {"ptt", "RTS"}}, "HamlibではCATによるPTTを選択してください。"},
        {{{"model", "EXTERNAL-MANUAL"}, {"ptt", "CI-V"}}, "v117.manual_note"},
        {{{"model", "EXTERNAL-MANUAL"}, {"ptt", "外部接続"}}, {}},
        {{{"model", ""}}, "無線機を選択してください。"},
        {{{"model", "IC-9999"}}, "無線機を選択してください。"},
    };
    for (const auto &c : cases) {
        try {
            const auto controller = create_controller(RadioSettings::from_json(c.values));
            EXPECT_TRUE(c.error.isEmpty()) << c.values.dump();
            const QString model = QString::fromStdString(c.values["model"].get<std::string>());
            // Tells the back ends apart by model. The last branch compares typeid because it wants
            // exactly CIVController; a dynamic_cast would also accept a class derived from it.
            if (model == MANUAL_MODEL)
                EXPECT_TRUE(dynamic_cast<ManualController *>(controller.get()));
            else if (is_hamlib_model(model))
                EXPECT_TRUE(dynamic_cast<HamlibController *>(controller.get()));
            else
                EXPECT_EQ(typeid(*controller), typeid(CIVController));
        } catch (const ValueError &e) {
            EXPECT_EQ(e.text(), tr(c.error)) << c.values.dump();
        }
    }
    // Lower-case digits are accepted: "a4" gives 0xA4. The next line shows that a good address
    // alone is not enough when the model is missing.
    EXPECT_EQ(radio_address(RadioSettings::from_json(Json {{"model", "IC-7300"}, {"civ_address", "a4"}})), 0xA4);
    EXPECT_THROW(radio_address(RadioSettings::from_json(Json {{"civ_address", "94"}})), ValueError);
}

// Reuses the helpers and tear-down of Keying under a suite name of its own. These tests do not
// call start(): each builds its own simulator and lets connect_configured open the port.
class ConnectSequence : public Keying {};

// Connecting for FSK also opens the keying port and keeps it open in the controller until
// disconnect, so the lines rest at their idle level between transmissions.
TEST_F(ConnectSequence, FskConnectHoldsTheKeyingSession)
{
    ports = std::make_unique<test::RecordingPorts>();
    sim = std::make_unique<CivSimulator>(0x94, 19200);
    Pty keying;
    Json settings {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim->path()}, {"civ_baud", "19200"},
                   {"ptt", "CI-V"}, {"tx_method", "fsk"}, {"auto_data_mode", true}, {"auto_usb_mod_input", true}};
    Json fsk {{"port", keying.path()}, {"line", "DTR"}, {"invert", false}, {"mode", "RTTY-R"}};
    auto controller = create_controller(RadioSettings::from_json(settings));
    const auto st = connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}}, fsk, stored(Json::object()));
    ASSERT_TRUE(st.connected) << st.message.toStdString();
    // 03 reads the frequency, 1C 00 the transmit state and 04 the mode. 06 08 then selects RTTY-R,
    // and the second 04 reads the mode back to confirm it.
    EXPECT_EQ(test::hex_list(sim->requests()), (V {"03", "1C 00", "04", "06 08", "04", "1C 00", "1C 00"}));
    ASSERT_TRUE(controller->_fsk_key_session);
    EXPECT_TRUE(controller->_fsk_key_session->port->is_open());
    // With invert false, idle means low. RTS is held low too, although only DTR does the keying.
    EXPECT_EQ(controller->_fsk_key_session->idle, (LineLevels {{"dtr", false}, {"rts", false}}));
    controller->disconnect();
    EXPECT_FALSE(controller->_fsk_key_session);
}

TEST_F(ConnectSequence, AfskConnectSetsDataModeAndUsbInput)
{
    ports = std::make_unique<test::RecordingPorts>();
    sim = std::make_unique<CivSimulator>(0x94, 19200);
    auto s = sim->state();
    // Starts from a value other than 3, so the 3 found after connecting proves that the sequence
    // wrote this setting.
    s.menus[{0x00, 0x67}] = 0;
    sim->set_state(s);
    Json settings {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim->path()}, {"civ_baud", "19200"},
                   {"ptt", "CI-V"}, {"tx_method", "afsk"}, {"auto_usb_mod_input", true}};
    auto controller = create_controller(RadioSettings::from_json(settings));
    ASSERT_TRUE(connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}}).connected);
    EXPECT_EQ((sim->state().menus[{0x00, 0x67}]), 3);
    EXPECT_EQ(sim->state().data, 1);
    controller->disconnect();
    // The USB input cannot be confirmed: disconnected with its message.
    sim->ng({0x1A, 0x05});
    ASSERT_FALSE(connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}}).connected);
    EXPECT_EQ(controller->status().message, tr("v116.usb_mod_failed"));
    EXPECT_FALSE(controller->ser);
    // "USB" from the advanced section uses the operating mode (DATA off).
    sim->clear_rules();
    // Leaves the USB input out of the remaining connects, so they exercise only the mode
    // switching.
    settings["auto_usb_mod_input"] = false;
    ASSERT_TRUE(connect_stored(*controller, settings, Json {{"data_mode", "USB"}}).connected);
    EXPECT_EQ(sim->state().data, 0);
    // Mode switching off: the radio is left alone.
    settings["auto_data_mode"] = false;
    // Forgets the frames of the earlier connects. The list checked below then holds only this one:
    // a frequency read, and no mode frame for the LSB-D that was asked for.
    sim->clear_requests();
    ASSERT_TRUE(connect_stored(*controller, settings, Json {{"data_mode", "LSB-D"}}).connected);
    EXPECT_EQ(test::hex_list(sim->requests()), (V {"03"}));
}

// Each failure comes back as a status with a message, not as an exception. One controller goes
// through all of them, so a failed connect must leave it ready for the next try.
TEST_F(ConnectSequence, FailuresEndDisconnectedWithTheirMessage)
{
    ports = std::make_unique<test::RecordingPorts>();
    sim = std::make_unique<CivSimulator>(0x94, 19200);
    Json settings {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim->path()}, {"civ_baud", "19200"},
                   {"ptt", "CI-V"}, {"tx_method", "afsk"}};
    auto controller = create_controller(RadioSettings::from_json(settings));
    // The simulator now refuses the mode command. The settings hold no auto_data_mode, yet the
    // connect fails on the mode switch, so a missing key counts as on.
    sim->ng({0x06});
    auto st = connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}});
    EXPECT_FALSE(st.connected);
    EXPECT_EQ(st.message, QStringLiteral("DATAモード切替を確認できません。機種対応・設定を確認し、手動切替の場合は自動切替をOFFにしてください。"));
    sim->clear_rules();
    st = connect_stored(*controller, settings, Json {{"data_mode", "AM-D"}});
    EXPECT_EQ(st.message, QStringLiteral("接続失敗: 未対応のDATAモード"));
    EXPECT_FALSE(controller->ser);
    settings["civ_baud"] = "fast";
    st = connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}});
    // Only the prefix is compared, since the rest is the reason reported by the step that failed.
    EXPECT_TRUE(st.message.startsWith(QStringLiteral("接続失敗: "))) << st.message.toStdString();
    // FSK port that cannot open.
    settings["civ_baud"] = "19200";
    settings["tx_method"] = "fsk";
    st = connect_stored(*controller, settings, Json::object(), Json {{"port", "/dev/does-not-exist"}, {"line", "DTR"}, {"mode", "RTTY"}});
    EXPECT_FALSE(st.connected);
    EXPECT_TRUE(st.message.startsWith(QStringLiteral("接続失敗: "))) << st.message.toStdString();
    // A keying port that did not open must not leave a half-made session behind in the controller.
    EXPECT_FALSE(controller->_fsk_key_session);
}

TEST_F(ConnectSequence, CancelledSequenceLeavesNothingOpen)
{
    ports = std::make_unique<test::RecordingPorts>();
    sim = std::make_unique<CivSimulator>(0x94, 19200);
    Json settings {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", sim->path()}, {"civ_baud", "19200"},
                   {"ptt", "CI-V"}, {"tx_method", "afsk"}};
    auto controller = create_controller(RadioSettings::from_json(settings));
    // With answers delayed by 0.2 s, the cancel at 0.3 s lands in the middle of the exchange,
    // after the first answer is due and before a second one could be.
    sim->set_delay(0.2);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controller->cancel.set();
    });
    const auto st = connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}});
    canceller.join();
    EXPECT_FALSE(st.connected);
    // A cancelled connect ends with the plain "not connected" text, without the failure prefix, so
    // the user is not shown an error for a stop that was asked for.
    EXPECT_EQ(st.message, QStringLiteral("未接続"));
    EXPECT_FALSE(controller->ser);
    // Looks at every port made during the test, not only those of one device.
    for (const auto &p : ports->ports)
        EXPECT_FALSE(p->is_open());
}

// An automatic search must not probe a port that is assigned to another line, even when the radio
// would answer there.
TEST_F(ConnectSequence, AutoSearchSkipsPortsOfOtherLines)
{
    ports = std::make_unique<test::RecordingPorts>();
    sim = std::make_unique<CivSimulator>(0x94, 19200);
    Json settings {{"model", "IC-7300"}, {"civ_address", "94"}, {"com_port", "AUTO"}, {"civ_baud", "19200"},
                   {"ptt", "CI-V"}, {"tx_method", "afsk"}, {"auto_data_mode", false}};
    // The simulator's port is the only one listed, and each round assigns it elsewhere: round 0 to
    // the external line, round 1 to FSK keying, round 2 to the printer. The search is then left
    // with no candidate.
    for (int which = 0; which < 3; ++which) {
        CIVController controller(0x94, QStringLiteral("IC-7300"));
        controller.set_port_lister([&] { return QStringList {QString::fromStdString(sim->path())}; });
        Json ext {{"enabled", which == 0}, {"com_port", sim->path()}, {"line", "RTS"}, {"role", "prekey"}};
        Json s = settings;
        std::optional<Json> fsk;
        if (which == 1) {
            s["tx_method"] = "fsk";
            fsk = Json {{"port", sim->path()}, {"line", "DTR"}, {"mode", "RTTY"}};
        }
        const QString printer = which == 2 ? QString::fromStdString(sim->path()) : QString();
        const auto st = connect_stored(controller, s, Json::object(), fsk, stored(ext), printer);
        EXPECT_FALSE(st.connected) << which;
        EXPECT_EQ(st.message, QStringLiteral("COMポートが見つかりません")) << which;
    }
    // No port was even created, so the line assigned to the other use was never disturbed.
    EXPECT_TRUE(ports->ports.empty());
}

TEST(ConnectSequenceHamlib, FskDetailOnItsOwnLine)
{
    Json settings {{"model", "TS-590SG"}, {"com_port", "dummy"}, {"cat_baud", "9600"}, {"ptt", "CAT"},
                   {"tx_method", "fsk"}, {"fsk_mode", "RTTY-R"}};
    auto controller = create_controller(RadioSettings::from_json(settings));
    auto *hamlib = dynamic_cast<HamlibController *>(controller.get());
    ASSERT_TRUE(hamlib);
    // Model 1 is Hamlib's dummy rig, so the settings of a TS-590SG run through the real back end
    // without a radio attached.
    hamlib->override_model_row(1, {{"ptt_type", "RIG"}});
    // The dummy starts in FM and takes RTTYR: without FSK options the
    // section's fsk_mode is used, and no keying port is prepared.
    auto st = connect_stored(*controller, settings, Json::object());
    ASSERT_TRUE(st.connected) << st.message.toStdString();
    EXPECT_EQ(controller->read_operating_mode(), QStringLiteral("RTTY-R"));
    controller->disconnect();
    settings["fsk_mode"] = "RTTY-X";
    st = connect_stored(*controller, settings, Json::object());
    EXPECT_FALSE(st.connected);
    // The message has two parts: the general mode-switch failure, then on a new line the reason,
    // with the refused mode filled into its placeholder.
    EXPECT_EQ(st.message, tr("DATAモード切替を確認できません。機種対応・設定を確認し、手動切替の場合は自動切替をOFFにしてください。") +
                              "\n" + tr("v121.invalid").replace("{mode}", "RTTY-X"));
}

// The same connect sequence works for the manual model with no port or speed in the settings, and
// the requested USB-D does not make it fail.
TEST(ConnectSequenceManual, ManualModeConnects)
{
    Json settings {{"model", "EXTERNAL-MANUAL"}, {"ptt", "外部接続"}};
    auto controller = create_controller(RadioSettings::from_json(settings));
    const auto st = connect_stored(*controller, settings, Json {{"data_mode", "USB-D"}});
    EXPECT_TRUE(st.connected);
    EXPECT_EQ(st.message, tr("v117.manual"));
}

}  // namespace
}  // namespace ravelk
