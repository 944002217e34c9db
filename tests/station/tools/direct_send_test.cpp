// The direct-transmit window on the air: typed text with a correction made
// inside the correction window goes out through the radio on the CI-V
// simulator and the virtual audio cable, Esc stops it, and minimodem reads
// exactly the corrected text; the window then closes with PTT released.
#include "core/config.h"
#include "core/macros.h"
#include "modem/pulse_helpers.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "station/tools/direct_tx.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/tools/ui/direct_tx_window.h"
#include "station/receive/ui/receive_cards.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Runs the real operating window against a simulated radio and judges the result from outside:
// sound recorded from the cable and decoded, and the PTT commands the simulator logged. Keystrokes
// go into the direct editor, the automatic start turns them into a session, and the tests wait on
// state instead of calling a start method. One test ends the session with Esc, the other by
// closing the main window while the radio is keyed. Each calls open() first, and both skip when
// the cable or minimodem is absent.
class DirectSendTest : public ::testing::Test {
protected:
    static bool have_cable()
    {
        return test::have_pulse() && !QStandardPaths::findExecutable(QStringLiteral("minimodem")).isEmpty();
    }
    void open()
    {
        sim = std::make_unique<test::CivSimulator>(0x94, 19200);
        Json config = Json::object();
        config["station_callsign"] = "JA1ZZZ";
        config["radio"] = test::civ_radio(sim->path());
        config["audio"] = {{"input_device", "UNSET"},
                           {"output_device", test::device_named(QStringLiteral("rig_out"), QStringLiteral("output"))},
                           {"tx_gain", 0.35}};
        // The file has to exist before the window is built on the next line, because the window
        // takes its radio port and audio device from it.
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")),
                         QByteArray::fromStdString(config.dump(2)));
        window = std::make_unique<MainWindowProbe>(true);
        window->show();
        window->connect_radio();
        // connecting() also turns false when the attempt fails, so the assertion after it tells
        // the two apart and prints the status bar message.
        ASSERT_TRUE(test::wait_until([&] { return !window->state.connecting(); }, 12000));
        ASSERT_TRUE(window->_connected()) << window->statusBar()->currentMessage().toStdString();
    }
    // Returns the PTT set commands in the order the simulator received them. A set command is
    // three bytes, 1C 00 and the state; a two-byte 1C 00, which merely asks for the state, is left
    // out.
    std::vector<std::string> ptt() const
    {
        std::vector<std::string> out;
        for (const auto &payload : sim->requests())
            if (payload.size() == 3 && payload[0] == 0x1C && payload[1] == 0x00)
                out.push_back(test::hex(payload));
        return out;
    }
    // Members are destroyed in reverse order, so the window goes first, while the simulator and
    // the temporary root still exist.
    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    std::unique_ptr<test::CivSimulator> sim;
    std::unique_ptr<MainWindowProbe> window;
};

TEST_F(DirectSendTest, TypedTextWithACorrectionGoesOutAndEscStopsIt)
{
    if (!have_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open();
    window->_open_direct();
    DirectTxWindow *direct = window->direct_window;
    ASSERT_TRUE(direct && direct->isVisible());
    test::Recorder rec(QStringLiteral("tx.monitor"));
    // Drops the traffic of the connection phase, so that the first entry ptt() returns belongs to
    // this transmission.
    sim->clear_requests();
    QTest::keyClicks(direct->editor, QStringLiteral("ryry cq de ja1zzx"));
    QTest::keyClick(direct->editor, Qt::Key_Backspace);  // inside the 0.5 s correction window
    QTest::keyClicks(direct->editor, QStringLiteral("z k"));
    EXPECT_EQ(direct->editor->toPlainText(), QStringLiteral("RYRY CQ DE JA1ZZZ K"));
    // The 17 typed characters lose the X and gain "Z K", giving 19; sent() must reach that count
    // before Esc is pressed.
    const int length = int(direct->editor->toPlainText().size());
    ASSERT_TRUE(test::wait_until([&] { return window->state.active_tx_id().has_value(); }, 3000));
    ASSERT_TRUE(test::wait_until([&] { return window->direct_tx->sent() == length; }, 20000));
    // Leaves the final K time to play out before Esc ends the session.
    QTest::qWait(400);
    emit window->shortcuts.at(9)->activated();  // Esc
    // Both conditions must hold before the recording is stopped and the last PTT command is read,
    // otherwise the release could still be on its way.
    ASSERT_TRUE(test::wait_until([&] { return !window->state.active_tx_id() && !window->_transmitter_busy(); }, 10000));
    QTest::qWait(300);
    const std::vector<float> samples = rec.stop();
    const QString decoded = test::minimodem_decode(samples);
    EXPECT_TRUE(decoded.contains(QStringLiteral("RYRY CQ DE JA1ZZZ K"))) << decoded.toStdString();
    // Had the X gone out before the Backspace took effect, the decoded text would hold ZZX.
    EXPECT_FALSE(decoded.contains(QStringLiteral("ZZX"))) << decoded.toStdString();
    const std::vector<std::string> keyed = ptt();
    ASSERT_FALSE(keyed.empty());
    EXPECT_EQ(keyed.front(), "1C 00 01");
    EXPECT_EQ(keyed.back(), "1C 00 00");
    QStringList cards;
    // Comparing the whole list demands exactly one transmit card with the full corrected text; a
    // second or partial card fails.
    for (const ReceiveCard *card : window->findChildren<ReceiveCard *>())
        if (card->objectName() == QLatin1String("txCard"))
            cards << card->text_value;
    EXPECT_EQ(cards, QStringList{QStringLiteral("RYRY CQ DE JA1ZZZ K")});
    EXPECT_EQ(direct->tx_button->text(), ui_text(u"Replay / TX (F12)"));
}

TEST_F(DirectSendTest, ClosingTheWindowDuringADirectSessionReleasesPttAndSavesEveryWindow)
{
    if (!have_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open();
    window->_show_control();
    window->_show_sub();
    window->_open_direct();
    DirectTxWindow *direct = window->direct_window;
    QTest::keyClicks(direct->editor, QStringLiteral("cq test"));
    ASSERT_TRUE(test::wait_until([&] { return window->direct_tx->session() != nullptr; }, 3000));
    // A session exists before the radio is keyed, so this second wait makes sure the close arrives
    // with PTT on.
    ASSERT_TRUE(test::wait_until([&] { return sim->state().tx; }, 5000));
    window->close();
    // Closing finishes through the event loop, and the settings file is read after the window has
    // hidden, so the saving must be done by then.
    ASSERT_TRUE(test::wait_until([&] { return !window->isVisible(); }, 15000));
    EXPECT_FALSE(sim->state().tx) << "PTT released";
    EXPECT_EQ(ptt().back(), "1C 00 00");
    const Json saved = Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    for (const char *key : {"window", "control_window", "sub_window", "direct_window"})
        EXPECT_TRUE(saved["ui"].contains(key)) << key;
    window.reset();
}

}  // namespace
}  // namespace ravelk
