// A contact worked with a radio: macros keyed by the radio on the CI-V
// simulator (and through rigctld), their audio on the virtual audio cable
// decoded by minimodem, the automatic logging after TU 73 and its refusal
// when a field changed, and closing the window in the middle of Auto CQ.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/macros.h"
#include "core/paths.h"
#include "core/ui/number_edit.h"
#include "logbook/adif.h"
#include "modem/pulse_helpers.h"
#include "station/radio_window_fake.h"
#include "rig/civ_sim.h"
#include "rig/hamlib_radio.h"
#include "rig/radio_factory.h"
#include "rig/rigctld.h"
#include "station/main_window_probe.h"
#include "station/radio/radio_connection.h"
#include "station/startup_support.h"
#include "station/receive/ui/receive_cards.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QTimeZone>
#include <chrono>
#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::CivSimulator;

// Seconds on the steady clock, which does not jump when the system time is set. Arrival times are
// compared with the simulator's request times, so both must come from the same clock.
double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The transmit sink's monitor with the time each stretch of samples
// arrived, so that sample positions can be set against the radio's log.
struct TimedRecording {
    // Filled when the recording stops; arrivals grows while it runs.
    std::vector<float> samples;
    std::vector<std::pair<double, std::size_t>> arrivals;  // (time, samples so far)

    // When the sample at this position had arrived.
    double arrival_of(std::size_t index) const
    {
        // A sample has arrived at the first entry whose count is above its index. With counts 0,
        // 480 and 960, sample 479 belongs to the second entry and sample 480 to the third. An
        // index beyond the end gets the last time, and an empty list gives 0.
        for (const auto &[time, count] : arrivals)
            if (count > index)
                return time;
        return arrivals.empty() ? 0.0 : arrivals.back().first;
    }
    // First and last sample of the sound (above the monitor's silence).
    std::pair<std::size_t, std::size_t> sound() const
    {
        // The start values are the wrong way round on purpose: a silent recording returns its size
        // and 0, so the caller's check that first is below last fails.
        std::size_t first = samples.size(), last = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i]) > 0.02) {
                first = std::min(first, i);
                last = i;
            }
        return {first, last};
    }
};

class RadioSendTest : public ::testing::Test {
protected:
    // A failed ASSERT can leave a transmission running, so this winds down in order: stop sending
    // while the radio is still connected, then disconnect and wait for the cleanup, and only then
    // destroy the window. The waits have limits, so a hanging step cannot block the test run for
    // good.
    void TearDown() override
    {
        if (window) {
            if (window->state.active_tx_id()) {
                window->_stop_tx();
                test::wait_until([&] { return !window->state.active_tx_id() && !window->_transmitter_busy(); }, 5000);
            }
            if (window->state.radio()) {
                window->disconnect_radio();
                test::wait_until([&] { return !window->cleanup_job(); }, 10000);
            }
        }
        window.reset();
    }
    // The tests need both the virtual sound devices and minimodem on the search path; without
    // either one they are skipped, not failed.
    static bool have_cable()
    {
        return test::have_pulse() && !QStandardPaths::findExecutable(QStringLiteral("minimodem")).isEmpty();
    }
    // Must run before the window is made. The default macros are written out as well, so that F1
    // and F4 have known texts.
    void write_config(const Json &radio)
    {
        Json config = Json::object();
        config["station_callsign"] = "JA1ZZZ";
        config["radio"] = radio;
        config["audio"] = {{"input_device", "UNSET"},
                           {"output_device", test::device_named(QStringLiteral("rig_out"), QStringLiteral("output"))},
                           {"tx_gain", 0.35}};
        test::write_file(dir.filePath(QStringLiteral("config/ravelk.json")),
                         QByteArray::fromStdString(config.dump(2)));
        test::write_file(dir.filePath(QStringLiteral("config/macros.json")),
                         QByteArray::fromStdString(default_macros().dump(2)));
    }
    // The window connected to the CI-V simulator, PTT over CI-V.
    void open_civ()
    {
        // The simulator comes first because its port path goes into the configuration.
        sim = std::make_unique<CivSimulator>(0x94, 19200);
        write_config(test::civ_radio(sim->path()));
        window = std::make_unique<MainWindowProbe>(true);
        window->show();
        connect_window();
    }
    // Void, since ASSERT can only be used in functions that return nothing.
    void connect_window()
    {
        window->connect_radio();
        // Connecting runs in the background. The end of connecting() covers success and failure
        // alike, so the next line asks which of the two it was.
        ASSERT_TRUE(test::wait_until([&] { return !window->state.connecting(); }, 12000));
        ASSERT_TRUE(window->_connected()) << window->statusBar()->currentMessage().toStdString();
        window->my_call->setText(QStringLiteral("JA1ZZZ"));
    }
    // The active id alone is not enough: the transmitter may still be busy after it has been
    // cleared.
    bool idle() const { return !window->state.active_tx_id() && !window->_transmitter_busy(); }
    // Runs the window until the transmission has ended (and a little after,
    // for the monitor to deliver the last samples), noting arrivals.
    bool run_until_idle(test::Recorder &rec, TimedRecording &out, int ms = 30000)
    {
        const double deadline = steady_now() + ms / 1000.0;
        double idle_since = 0.0;
        while (steady_now() < deadline) {
            // The loop handles events itself instead of using wait_until, because it has to note
            // the number of samples on each pass. The passes are a few milliseconds apart, which
            // limits how exact the arrival times are.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            out.arrivals.emplace_back(steady_now(), rec.samples_so_far());
            // The first idle pass sets the time, and the loop ends once more than 0.4 s have gone
            // by since then.
            if (idle()) {
                if (idle_since == 0.0)
                    idle_since = steady_now();
                else if (steady_now() - idle_since > 0.4)
                    break;
            }
            QThread::msleep(5);
        }
        out.samples = rec.stop();
        // False means that the time ran out with the transmission still going.
        return idle();
    }
    // The PTT writes (1C 00 01 / 1C 00 00) the radio received, in order.
    std::vector<std::pair<double, std::string>> ptt_writes() const
    {
        std::vector<std::pair<double, std::string>> out;
        // A write carries a third byte with the new state. A request of only 1C 00 has two bytes
        // and is left out.
        for (const auto &[time, payload] : sim->timed_requests())
            if (payload.size() == 3 && payload[0] == 0x1C && payload[1] == 0x00)
                out.emplace_back(time, test::hex(payload));
        return out;
    }
    QString transcript_path() const
    {
        // The transcript file is named after the day at UTC+9. At 16:00 UTC the name already
        // carries the next date.
        const QString day =
            QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyyMMdd"));
        return dir.filePath(QStringLiteral("logdata/%1_all.txt").arg(day));
    }
    QStringList tx_lines() const
    {
        QStringList out;
        // Lines end in CR LF, and the text starts after the first " | ". section(…, 1) keeps all
        // that follows, even if the text holds that separator again.
        for (const QString &line : QString::fromUtf8(test::read_file(transcript_path())).split(QStringLiteral("\r\n")))
            if (line.section(QStringLiteral(" | "), 1).startsWith(QStringLiteral("TX ")))
                out << line.section(QStringLiteral(" | "), 1);
        return out;
    }
    QStringList tx_cards() const
    {
        QStringList out;
        // Sent and received texts share the card class; the object name tells them apart.
        for (const ReceiveCard *card : window->findChildren<ReceiveCard *>())
            if (card->objectName() == QLatin1String("txCard"))
                out << card->text_value;
        return out;
    }
    int backup_zips() const
    {
        int n = 0;
        // Subfolders are searched too, so the count does not depend on where below logdata a
        // backup is put.
        QDirIterator it(dir.filePath(QStringLiteral("logdata")), {QStringLiteral("*.zip")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }

    // Members are destroyed from the last to the first: the window goes before the simulator it
    // talks to, and the temporary root goes last.
    test::TemporaryRoot dir;
    test::PromptsScope prompts;
    std::unique_ptr<CivSimulator> sim;
    std::unique_ptr<MainWindowProbe> window;
};

TEST_F(RadioSendTest, MacroKeyIsKeyedByTheRadioAroundItsAudio)
{
    if (!have_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open_civ();
    // Recording starts before the key is pressed so that the beginning of the sound is not lost.
    test::Recorder rec(QStringLiteral("tx.monitor"));
    // Drops the requests made while connecting, so that only this macro's PTT writes are counted.
    sim->clear_requests();
    // Sending the shortcut's signal directly needs no keyboard focus.
    emit window->shortcuts.at(0)->activated();  // F1
    // A macro waits while the RIT service reads the radio.
    ASSERT_TRUE(test::wait_until([&] { return window->state.active_tx_id().has_value(); }, 3000));
    ASSERT_EQ(window->state.active_tx_id(), 1);
    EXPECT_FALSE(window->tx_sequencer.expired()) << "a close can reach the running transmission's external line";
    TimedRecording recording;
    ASSERT_TRUE(run_until_idle(rec, recording));

    const QString expected = QStringLiteral("CQ CQ DE JA1ZZZ JA1ZZZ K");
    const QString decoded = test::minimodem_decode(recording.samples);
    EXPECT_TRUE(decoded.contains(expected)) << decoded.toStdString();

    const auto ptt = ptt_writes();
    // Exactly one write on and one off: the radio must not be keyed twice or released in between.
    ASSERT_EQ(ptt.size(), 2u);
    EXPECT_EQ(ptt[0].second, "1C 00 01");
    EXPECT_EQ(ptt[1].second, "1C 00 00");
    const auto [first, last] = recording.sound();
    ASSERT_LT(first, last) << "no sound reached the transmit sink";
    // Keyed before the first sound arrived at the monitor; released no
    // earlier than the last sound was played (the monitor delivers within
    // its latency) and held for at least the sound's length.
    EXPECT_LT(ptt[0].first, recording.arrival_of(first));
    // Allows 50 ms for the delay with which the monitor delivers its samples.
    EXPECT_GT(ptt[1].first, recording.arrival_of(last) - 0.05);
    // The monitor runs at 48000 samples a second, so a sound of 96000 samples needs the radio
    // keyed for at least 2 s.
    EXPECT_GE(ptt[1].first - ptt[0].first, double(last - first) / 48000.0);

    EXPECT_EQ(tx_lines(), QStringList {QStringLiteral("TX ") + expected});
    EXPECT_EQ(tx_cards(), QStringList {expected});
}

TEST_F(RadioSendTest, Tu73LogsOneRecordAtTheRadiosFrequencyUnlessAFieldChanged)
{
    if (!have_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open_civ();
    window->auto_log->setChecked(true);
    // The edited round comes first because it must log nothing; the second round can then expect
    // exactly one record in the same log.
    for (const bool edit_during_send : {true, false}) {
        SCOPED_TRACE(edit_during_send ? "field edited during the send" : "untouched");
        window->q_call->setText(QStringLiteral("JA1ABC"));
        test::Recorder rec(QStringLiteral("tx.monitor"));
        emit window->shortcuts.at(3)->activated();  // F4: TU 73 {HISCALL} DE {MYCALL} SK
        // A macro waits while the RIT service reads the radio.
        ASSERT_TRUE(test::wait_until([&] { return window->state.active_tx_id().has_value(); }, 3000));
        // The contact to be logged is already set aside while the macro is being sent, which is
        // what lets a later edit be noticed.
        ASSERT_TRUE(window->pending_auto_log().has_value());
        if (edit_during_send) {
            // The condition is never true, so this is a plain pause of 400 ms in which the window
            // goes on working. It puts the edit in the middle of the transmission.
            test::wait_until([] { return false; }, 400);
            // Nothing sets this field back for the second round. That round still logs, since only
            // a change during its own transmission counts.
            window->rst_r->setText(QStringLiteral("579"));
        }
        TimedRecording recording;
        ASSERT_TRUE(run_until_idle(rec, recording));
        EXPECT_TRUE(test::minimodem_decode(recording.samples).contains(QStringLiteral("TU 73 JA1ABC DE JA1ZZZ SK")));

        const std::vector<QSORecord> logged = window->adif->load_recent({}, std::nullopt, true);
        if (edit_during_send) {
            EXPECT_TRUE(logged.empty());
            EXPECT_EQ(
                window->statusBar()->currentMessage(),
                ui_text(u"Auto log skipped: ") +
                    ui_text(
                        u"QSO fields were edited during transmission. Check them and add the QSO manually."));
            EXPECT_EQ(window->q_call->text(), QStringLiteral("JA1ABC")) << "the contact stays in the fields";
        } else {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].call, QStringLiteral("JA1ABC"));
            // Nobody typed a frequency; the 14.080 MHz comes from the connected radio.
            EXPECT_EQ(logged[0].freq_hz, std::optional<std::int64_t>(14'080'000));
            EXPECT_EQ(window->qsos.size(), 1u);
            EXPECT_TRUE(window->q_call->text().isEmpty());
        }
    }
    // Both transmissions are in the transcript, whether or not the contact was logged.
    EXPECT_EQ(tx_lines().size(), 2);
}

TEST_F(RadioSendTest, CloseDuringAutoCqReleasesPttSavesAndBacksUpOnce)
{
    if (!have_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    open_civ();
    // One contact in the log, so the exit backup has something to keep.
    window->q_call->setText(QStringLiteral("JA1ABC"));
    window->log_button->click();
    ASSERT_EQ(window->qsos.size(), 1u);
    // Counted after the contact is logged, so that only a backup made by the close adds to it.
    const int zips_before = backup_zips();

    window->cq_count->setText(QStringLiteral("5"));
    window->cq_interval->setText(QStringLiteral("1"));
    window->_start_auto_cq();
    ASSERT_TRUE(window->state.auto_cq_active());
    // Waits until the latest PTT write is the one that keys the radio; an older one might already
    // have been followed by a release.
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto ptt = ptt_writes();
            return !ptt.empty() && ptt.back().second == "1C 00 01";
        },
        5000))
        << "the radio was keyed";
    test::wait_until([] { return false; }, 500);

    // close() returns while the shutdown is still running, which is why closing() is true and the
    // window stays visible until the radio has been released and disconnected.
    window->close();
    EXPECT_TRUE(window->state.closing());
    ASSERT_TRUE(test::wait_until([&] { return !window->isVisible(); }, 15000)) << "the close ended";
    EXPECT_FALSE(window->state.auto_cq_active());
    EXPECT_FALSE(window->_transmitter_busy());
    EXPECT_FALSE(window->state.radio());
    const auto ptt = ptt_writes();
    ASSERT_FALSE(ptt.empty());
    // Only the last write matters here, since Auto CQ may have keyed the radio more than once
    // before the close.
    EXPECT_EQ(ptt.back().second, "1C 00 00") << "the radio is left unkeyed";
    EXPECT_TRUE(window->_exit_backup_done());
    EXPECT_EQ(backup_zips(), zips_before + 1) << "one exit backup";
    const Json saved = Json::parse(test::read_file(dir.filePath(QStringLiteral("config/ravelk.json"))).toStdString());
    EXPECT_TRUE(saved["ui"].contains("window")) << "geometry saved";
    // The number typed into the field is stored on closing, as a number and not as text.
    EXPECT_EQ(saved["auto_cq"]["count"], 5);
}

TEST_F(RadioSendTest, MacroKeyedThroughRigctld)
{
    if (!have_cable())
        GTEST_SKIP() << "needs the virtual audio cable (tools/test-audio.sh) and minimodem";
    test::Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    // Set before the window connects, so finding 7.041 MHz later shows that it was read from the
    // daemon.
    daemon.rigctl(QStringLiteral("F 7041000"));
    write_config(Json {{"model", "FT-991 / FT-991A"}, {"com_port", "127.0.0.1"}, {"cat_baud", "4800"},
                       {"ptt", "CAT"}, {"tx_method", "afsk"}, {"auto_data_mode", true}});
    window = std::make_unique<MainWindowProbe>(true);
    const QString address = daemon.address();
    // The factory has to be in place before connect_window(). It builds the usual controller and
    // then points it at the daemon's address, which is captured by value because the lambda is
    // kept for later. Any other kind of controller passes through unchanged.
    window->radio_connection_controller().set_factory([address](const RadioSettings &radio) {
        auto controller = create_controller(radio);
        if (auto *hamlib = dynamic_cast<HamlibController *>(controller.get()))
            hamlib->override_model_row(2, {{"rig_pathname", address.toStdString()}});
        return controller;
    });
    connect_window();
    EXPECT_EQ(window->state.current_freq_hz(), 7'041'000);

    test::Recorder rec(QStringLiteral("tx.monitor"));
    emit window->shortcuts.at(0)->activated();  // F1
    ASSERT_TRUE(test::wait_until([&] { return window->state.active_tx_id().has_value(); }, 3000));
    // The rig reports itself transmitting while the macro goes out.
    bool keyed = false;
    // Up to 40 passes with at most 50 ms of events each. The events must be handled between the
    // questions to the daemon, or the window could not go on with its transmission.
    for (int i = 0; i < 40 && !keyed; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        keyed = daemon.rigctl(QStringLiteral("t")) == QStringLiteral("1");
    }
    EXPECT_TRUE(keyed);
    TimedRecording recording;
    ASSERT_TRUE(run_until_idle(rec, recording));
    // Once the window is idle, the daemon itself must report the transmitter as off.
    EXPECT_EQ(daemon.rigctl(QStringLiteral("t")), QStringLiteral("0"));
    EXPECT_TRUE(test::minimodem_decode(recording.samples).contains(QStringLiteral("CQ CQ DE JA1ZZZ JA1ZZZ K")));
    EXPECT_EQ(tx_cards().size(), 1);
}

}  // namespace
}  // namespace ravelk
