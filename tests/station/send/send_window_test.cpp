// Sending from the operating window itself: the transmit gate, a macro key
// played into the virtual audio cable and decoded by minimodem, Auto CQ
// stopped by Esc, and Auto CQ going on when the transcript cannot be
// written.
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/macros.h"
#include "core/paths.h"
#include "core/ui/number_edit.h"
#include "modem/audio_engine.h"
#include "modem/pulse_helpers.h"
#include "station/main_window_probe.h"
#include "station/startup_support.h"
#include "station/receive/ui/receive_cards.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// Opens a real window on a temporary root, so configuration and transcript belong to one test
// alone.
class SendWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test that skipped or failed early may have no window. A running transmission is
        // stopped and given up to 5 seconds to end, because the stop only asks for it; the window
        // goes after that.
        if (window && window->state.active_tx_id()) {
            window->_stop_tx();
            test::wait_until([&] { return !window->state.active_tx_id(); }, 5000);
        }
        window.reset();
    }
    // Returns true when both the audio server and minimodem are there, so callers skip on false.
    bool need_cable()
    {
        if (!test::have_pulse())
            return false;
        return !QStandardPaths::findExecutable(QStringLiteral("minimodem")).isEmpty();
    }
    // Both files have to be on disk before the window is constructed, so call this once at the
    // start and change widgets only afterwards.
    void open(const QString &tx_method = QStringLiteral("afsk"))
    {
        Json config = Json::object();
        config["station_callsign"] = "JA1ZZZ";
        config["radio"] = {{"tx_method", tx_method.toStdString()}};
        // Without the audio server the output stays "UNSET", which lets the gate tests run on a
        // machine with no cable.
        Json device = test::have_pulse() ? test::device_named(QStringLiteral("rig_out"), QStringLiteral("output"))
                                         : Json("UNSET");
        config["audio"] = {{"input_device", "UNSET"}, {"output_device", device}, {"tx_gain", 0.35}};
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")),
                         QByteArray::fromStdString(config.dump(2)));
        // Key F1 gets a double space to show that spacing is tidied before sending, and F3 gets
        // blanks only to act as an empty macro.
        Json macros = default_macros();
        macros[0]["text"] = "CQ DE JA1ZZZ  K";
        macros[2]["text"] = "   ";
        test::write_file(dir.filePath(QStringLiteral("config/macros.json")),
                         QByteArray::fromStdString(macros.dump(2)));
        window = std::make_unique<MainWindowProbe>(true);
        window->my_call->setText(QStringLiteral("JA1ZZZ"));
    }
    QString transcript_path() const
    {
        // The file is named by the date at UTC+9, not by the local date of the machine: 16:00 UTC
        // on 17 December belongs to the file of the 18th.
        const QString day =
            QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyyMMdd"));
        return dir.filePath(QStringLiteral("logdata/%1_all.txt").arg(day));
    }
    QStringList tx_lines() const
    {
        QStringList out;
        const QString text = QString::fromUtf8(test::read_file(transcript_path()));
        // Cuts each line after its first " | ", so the leading part does not matter: "x | TX CQ"
        // gives "TX CQ". Any later separator stays in the text.
        for (const QString &line : text.split(QStringLiteral("\r\n")))
            if (line.section(QStringLiteral(" | "), 1).startsWith(QStringLiteral("TX ")))
                out << line.section(QStringLiteral(" | "), 1);
        return out;
    }
    // Waits for the token and the transmitter both, since either may clear first. Returns false
    // when the time runs out.
    bool wait_idle(int ms = 20000)
    {
        return test::wait_until([&] { return !window->state.active_tx_id() && !window->_transmitter_busy(); }, ms);
    }

    // Declared before the window, so the folder outlives it on destruction.
    test::TemporaryRoot dir;
    std::unique_ptr<MainWindowProbe> window;
};

TEST_F(SendWindowTest, GateKeepsTheTransmitterShut)
{
    open();
    EXPECT_FALSE(window->_manual_tx_allowed()) << "no radio and disconnected TX not allowed";
    // A refused macro must leave no token behind; the sequence is still 0 after this and the
    // direct send.
    window->_send_macro(0);
    EXPECT_FALSE(window->state.active_tx_id());
    EXPECT_FALSE(window->_send_text(QStringLiteral("CQ")));
    EXPECT_EQ(window->statusBar()->currentMessage(), ui_text(u"Connect the radio before transmitting."));
    EXPECT_EQ(window->tx_sequence(), 0);

    // Opens the gate, so that each flag set below is the only reason for it to close. Each flag is
    // put back before the next is tried.
    window->offline_tx->setChecked(true);
    EXPECT_TRUE(window->_manual_tx_allowed());
    window->state.set_closing(true);
    EXPECT_FALSE(window->_manual_tx_allowed());
    window->state.set_closing(false);
    window->state.set_antenna_tuning(true);
    EXPECT_FALSE(window->_manual_tx_allowed());
    window->state.set_antenna_tuning(false);
    window->state.set_connecting(true);
    EXPECT_FALSE(window->_manual_tx_allowed());
    window->state.set_connecting(false);

    // An empty macro stops and names its key.
    window->_send_macro(2);
    EXPECT_EQ(window->statusBar()->currentMessage(), format(ui_text(u"{key} is empty"), arg("key", "F3")));
}

// The same offline box that opens the gate for AFSK does not open it for FSK.
TEST_F(SendWindowTest, FskNeedsARadio)
{
    open(QStringLiteral("fsk"));
    window->offline_tx->setChecked(true);
    EXPECT_FALSE(window->_manual_tx_allowed());
}

TEST_F(SendWindowTest, MacroKeyGoesOnAir)
{
    // Skipping here, before open, leaves the window null, which TearDown allows for.
    if (!need_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open();
    window->offline_tx->setChecked(true);
    // Recording has to run before the key is pressed, or the first characters could be missed.
    test::Recorder rec(QStringLiteral("tx.monitor"));
    emit window->shortcuts.at(0)->activated();  // F1
    // The token is set before the key handler returns, so no wait is needed here.
    ASSERT_EQ(window->state.active_tx_id(), 1);
    // The two spaces in the stored macro have become one.
    EXPECT_EQ(tx_lines(), QStringList{QStringLiteral("TX CQ DE JA1ZZZ K")}) << "written at the start";
    ASSERT_TRUE(wait_idle());
    // Leaves the recorder a moment to take in the end of the audio before it is stopped.
    QThread::msleep(200);
    const QString decoded = test::minimodem_decode(rec.stop());
    EXPECT_TRUE(decoded.contains(QStringLiteral("CQ DE JA1ZZZ K"))) << decoded.toStdString();
    EXPECT_EQ(tx_lines().size(), 1);
    EXPECT_EQ(window->tx_sequence(), 1);
    QStringList tx_cards;
    // The object name tells transmit cards from the other cards of the same class.
    for (const ReceiveCard *card : window->findChildren<ReceiveCard *>())
        if (card->objectName() == QLatin1String("txCard"))
            tx_cards << card->text_value;
    EXPECT_EQ(tx_cards, QStringList{QStringLiteral("CQ DE JA1ZZZ K")}) << "one transmit card";
}

TEST_F(SendWindowTest, EscStopsAutoCq)
{
    if (!need_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open();
    window->offline_tx->setChecked(true);
    // Five calls leave several outstanding when Esc comes, so a repeat would show in the sequence.
    window->cq_count->setText(QStringLiteral("5"));
    window->_start_auto_cq();
    ASSERT_TRUE(window->state.auto_cq_active());
    ASSERT_TRUE(window->state.active_tx_id());
    EXPECT_FALSE(window->cq_count->isEnabled());
    QThread::msleep(300);
    emit window->shortcuts.at(9)->activated();  // Esc
    // Auto CQ is off at once, while the transmission itself ends a little later.
    EXPECT_FALSE(window->state.auto_cq_active());
    ASSERT_TRUE(wait_idle(5000)) << "the stop ends the transmission";
    EXPECT_EQ(window->tx_sequence(), 1);
    EXPECT_TRUE(window->cq_count->isEnabled());
    const QStringList lines = QString::fromUtf8(test::read_file(transcript_path())).split(QStringLiteral("\r\n"));
    // Only the end of the line is compared, so the part in front does not matter.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &l) {
        return l.endsWith(ui_text(u"TX aborted ") + tr("送信中止"));
    }));
    // qWait keeps the event loop running, so a timer left behind could still fire; a plain sleep
    // would hide it.
    QTest::qWait(1500);
    EXPECT_EQ(window->tx_sequence(), 1) << "no further call";
}

TEST_F(SendWindowTest, AutoCqGoesOnWhenTheTranscriptCannotBeWritten)
{
    if (!need_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open();
    // A folder where today's transcript should be: every append fails.
    ASSERT_TRUE(QDir().mkpath(transcript_path()));
    window->offline_tx->setChecked(true);
    // Two calls one second apart are the shortest run that shows a second call following a failed
    // write.
    window->cq_count->setText(QStringLiteral("2"));
    window->cq_interval->setText(QStringLiteral("1"));
    window->_start_auto_cq();
    ASSERT_TRUE(window->state.auto_cq_active());
    ASSERT_TRUE(test::wait_until([&] { return !window->state.auto_cq_active(); }, 30000)) << "Auto CQ stuck";
    EXPECT_EQ(window->statusBar()->currentMessage(), ui_text(u"Auto CQ complete"));
    EXPECT_EQ(window->tx_sequence(), 2);
    // Auto CQ can be over before the transmitter is idle, so the window is not torn down until
    // both are.
    ASSERT_TRUE(wait_idle());
}

}  // namespace
}  // namespace ravelk
