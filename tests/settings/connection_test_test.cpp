// The settings dialog's connection test against the CI-V simulator on a
// pseudo-terminal and against rigctld: success, wrong speed, silence, the
// deadline, a release while the job runs, the expiry and the adoption of the
// operating connection.
#include "core/i18n.h"
#include "platform/serial_port.h"
#include "rig/civ_sim.h"
#include "rig/hamlib_radio.h"
#include "rig/radio_factory.h"
#include "rig/rigctld.h"
#include "settings/connection_test.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using ravelk::test::ui_text;

namespace ravelk::settings {
namespace {

using test::CivSimulator;

// Collects what the connection test emits, in order of arrival. last() is therefore the status now
// shown, and the size of a list tells how many messages the operator would have met.
struct Seen {
    QStringList statuses;
    QStringList warnings;
    QStringList infos;
};

// Stands in for the main window. The host callbacks read these members at the moment they are
// called, so a test changes the situation by assigning to a member after construction. The
// callbacks hold this, so a fixture must stay where it was built and must not be moved.
struct Fixture {
    bool main_connected = false;
    bool main_connecting = false;
    std::shared_ptr<CIVController> main;
    Json stored = Json::object();
    bool tx_testing = false;
    std::shared_ptr<std::atomic<bool>> transmitting = std::make_shared<std::atomic<bool>>(false);
    Seen seen;
    // Declared last and so destroyed first, while the members its callbacks and signals reach
    // still exist.
    std::unique_ptr<ConnectionTest> test;

    Fixture()
    {
        ConnectionTest::Host host;
        host.main_connected = [this] { return main_connected; };
        host.main_connecting = [this] { return main_connecting; };
        host.main_controller = [this] { return main; };
        host.stored_radio = [this] { return stored; };
        host.tx_testing = [this] { return tx_testing; };
        host.engine_transmitting = [this] { return transmitting->load(); };
        // Returns a function that blocks until the transmission flag drops, polling every 10 ms.
        // It holds the flag through its own shared pointer and not through this, so it can run on
        // another thread and even outlast the fixture.
        host.engine_waiter = [this]() -> std::function<void()> {
            auto flag = transmitting;
            return [flag] {
                while (flag->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
        };
        host.visible = [] { return true; };
        test = std::make_unique<ConnectionTest>(host);
        // Shorter than the 15 s that run() waits, so an overdue job is seen as a deadline and not
        // as a wait that failed.
        test->deadline_ms = 10000;
        // The connections name no receiver object, so Qt calls the lambdas directly during the
        // emit. The lists are up to date as soon as the emitting call returns.
        QObject::connect(test.get(), &ConnectionTest::status, [this](const QString &t) { seen.statuses << t; });
        QObject::connect(test.get(), &ConnectionTest::warning,
                         [this](const QString &, const QString &t) { seen.warnings << t; });
        QObject::connect(test.get(), &ConnectionTest::information,
                         [this](const QString &, const QString &t) { seen.infos << t; });
    }
};

// Builds the radio record that the tests share. The address is hexadecimal text, so "94" meets the
// simulator's 0x94. The speed is a parameter because one test needs it to differ from the
// simulator's.
Json icom(const std::string &port, const std::string &baud)
{
    return Json {{"tx_method", "afsk"},  {"model", "IC-7300"}, {"civ_address", "94"}, {"auto_data_mode", false},
                 {"auto_usb_mod_input", false}, {"com_port", port}, {"civ_baud", baud}, {"ptt", "CI-V"}};
}

// Starts a test and waits until the job is over, whether it succeeded or failed. The ASSERT macros
// leave only this helper and not the calling test, so callers check verified or controller
// themselves before they use them.
void run(Fixture &f, const Json &record)
{
    f.test->start(record, QStringLiteral("LSB-D"), std::nullopt, Json::object());
    ASSERT_TRUE(f.test->pending);
    ASSERT_TRUE(test::wait_until([&] { return !f.test->pending; }, 15000));
}

TEST(ConnectionTest, SucceedsOnTheCivRadioAndEndsAfterItsExpiry)
{
    CivSimulator sim(0x94, 19200);
    Fixture f;
    // Short enough for the test to live through the expiry, which is put off and then allowed
    // below.
    f.test->expiry_ms = 400;
    const Json record = icom(sim.path(), "19200");
    run(f, record);
    ASSERT_TRUE(f.test->verified);
    EXPECT_EQ(*f.test->verified, record);
    // This own shared pointer keeps the controller alive after the connection test has dropped it,
    // so its status can still be read at the end.
    auto controller = f.test->controller;
    ASSERT_TRUE(controller && controller->status().connected);
    EXPECT_TRUE(f.test->ready_for(record));
    EXPECT_EQ(
        f.seen.statuses.last(),
        ui_text(u"Connection test successful. You can adjust Audio OUT. Press Connect to start operating."));
    ASSERT_EQ(f.seen.infos.size(), 1);
    EXPECT_TRUE(f.seen.infos[0].contains("19200 bps")) << f.seen.infos[0].toStdString();
    EXPECT_TRUE(f.seen.infos[0].contains("14,080,000 Hz")) << f.seen.infos[0].toStdString();
    // Another radio record is not verified by this connection.
    Json other = record;
    // One changed field is enough, as the comparison covers the whole record and not just the port
    // and speed.
    other["ptt"] = "RTS";
    EXPECT_FALSE(f.test->ready_for(other));

    // A test transmission at the expiry puts the end off.
    f.tx_testing = true;
    // 600 ms lies well past the 400 ms expiry, so the connection would be gone by now if the test
    // transmission did not hold it.
    QTest::qWait(600);
    EXPECT_TRUE(controller->status().connected);
    f.tx_testing = false;
    // The end comes from a timer and not from clearing the flag, hence the wait.
    ASSERT_TRUE(test::wait_until([&] { return !f.test->controller; }, 3000));
    EXPECT_FALSE(controller->status().connected);
    EXPECT_EQ(f.seen.statuses.last(),
              ui_text(u"The test connection has ended. Press Connect to continue operating."));
}

TEST(ConnectionTest, AWrongSpeedFailsAndLeavesNothingOpen)
{
    CivSimulator sim(0x94, 19200);
    Fixture f;
    // The simulator runs at 19200 and the record asks for 9600, so the port opens but no usable
    // answer comes back.
    run(f, icom(sim.path(), "9600"));
    EXPECT_FALSE(f.test->controller);
    EXPECT_FALSE(f.test->verified);
    EXPECT_EQ(f.seen.statuses.last(), ui_text(u"Connection test failed"));
    ASSERT_EQ(f.seen.warnings.size(), 1);
    EXPECT_FALSE(f.seen.warnings[0].isEmpty());
}

TEST(ConnectionTest, APortThatCannotBeOpenedIsReportedAsSuch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file can be opened but is no terminal, which is a different failure from the missing
    // device, whose path is not created at all.
    const QString plain = dir.filePath(QStringLiteral("not-a-tty"));
    test::write_file(plain, "x");
    struct Case {
        const char *what;
        QString port;
        const char *reason;  // part of the system's reason in the message
    } cases[] = {
        {"missing device", dir.filePath(QStringLiteral("ttyGONE")), "No such file"},
        {"a file, not a device", plain, "Not a serial port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        run(f, icom(c.port.toStdString(), "19200"));
        EXPECT_FALSE(f.test->controller);
        EXPECT_EQ(f.seen.statuses.last(), ui_text(u"Connection test failed"));
        ASSERT_EQ(f.seen.warnings.size(), 1);
        // The system's reason varies, so only the text before {error} is compared as a whole. In
        // the English wording with port /tmp/a that is "Could not open the COM port /tmp/a. ", and
        // the reason is then looked for separately.
        const QString expected =
            ui_text(u"Could not open the COM port {port}. {error}").replace(QStringLiteral("{port}"), c.port);
        const QString head = expected.left(expected.indexOf(QStringLiteral("{error}")));
        EXPECT_TRUE(f.seen.warnings[0].startsWith(head)) << f.seen.warnings[0].toStdString();
        EXPECT_TRUE(f.seen.warnings[0].contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << f.seen.warnings[0].toStdString();
        // A port that did not open must not be reported as a radio that did not answer, because
        // the operator would look for the fault in the wrong place.
        EXPECT_NE(f.seen.warnings[0], tr("CI-V応答を確認できませんでした"));
    }
}

TEST(ConnectionTest, ASilentRadioMeetsTheDeadlineAndIsReportedOnce)
{
    CivSimulator sim(0x94, 19200);
    sim.silence({});
    Fixture f;
    // The deadline passes while the job is still waiting for the radio, so timed_out is set with
    // pending still true.
    f.test->deadline_ms = 300;
    // run() is not used here because it returns only when the job is over, and the state between
    // deadline and end would be missed.
    f.test->start(icom(sim.path(), "19200"), QStringLiteral("LSB-D"), std::nullopt, Json::object());
    ASSERT_TRUE(test::wait_until([&] { return f.test->timed_out; }, 3000));
    EXPECT_EQ(f.seen.statuses.last(), ui_text(u"Cancellation is in progress. Try again after it finishes."));
    ASSERT_EQ(f.seen.warnings, QStringList({ui_text(u"Connection timed out")}));
    // The job ends after its deadline. Only the status line moves on to "failed", because the
    // timeout message has already told the operator.
    ASSERT_TRUE(test::wait_until([&] { return !f.test->pending; }, 15000));
    EXPECT_EQ(f.seen.statuses.last(), ui_text(u"Connection test failed"));
    EXPECT_EQ(f.seen.warnings.size(), 1);  // no second box
    EXPECT_FALSE(f.test->controller);
}

TEST(ConnectionTest, AReleaseWhileTheJobRunsDropsItsResult)
{
    CivSimulator sim(0x94, 19200);
    // Slow answers keep the job busy, so that release() surely meets it half-way.
    sim.set_delay(0.3);
    Fixture f;
    f.test->start(icom(sim.path(), "19200"), QStringLiteral("LSB-D"), std::nullopt, Json::object());
    // Taken before release(), which clears the member. The cancel flag and the final status are
    // read through this copy.
    auto controller = f.test->controller;
    f.test->release();  // the dialog closes
    EXPECT_TRUE(controller->cancel.is_set());
    // Counted after release(), so a status from the release itself is allowed. A late result of
    // the job would raise the number during the 2.5 s wait.
    const int statuses = f.seen.statuses.size();
    QTest::qWait(2500);
    EXPECT_EQ(f.seen.statuses.size(), statuses);
    EXPECT_FALSE(f.test->controller);
    EXPECT_FALSE(controller->status().connected);
}

TEST(ConnectionTest, HamlibThroughRigctld)
{
    test::Rigctld daemon;
    ASSERT_TRUE(daemon.running());
    // Sets a known frequency on the daemon beforehand. Finding 7,041,000 Hz in the report then
    // proves that the value was read through the connection.
    daemon.rigctl(QStringLiteral("F 7041000"));
    Fixture f;
    const QString address = daemon.address();
    // Replaces the creation of the controller. The controller bears the FT-991 name, but the
    // overridden row leads it to the daemon's address. The address is captured by value because
    // the factory is called later, from within start().
    f.test->set_factory([address](const Json &) {
        auto c = std::make_unique<HamlibController>(QStringLiteral("FT-991 / FT-991A"));
        c->override_model_row(2, {{"rig_pathname", address.toStdString()}});
        return c;
    });
    const Json record {{"tx_method", "afsk"}, {"model", "FT-991 / FT-991A"}, {"auto_data_mode", false},
                       {"auto_usb_mod_input", false}, {"com_port", "127.0.0.1"}, {"cat_baud", "4800"},
                       {"cat_stopbits", 2}, {"ptt", "CAT"}, {"civ_baud", "AUTO"}, {"civ_address", ""}};
    run(f, record);
    ASSERT_TRUE(f.test->verified);
    ASSERT_EQ(f.seen.infos.size(), 1);
    EXPECT_TRUE(f.seen.infos[0].contains("7,041,000 Hz")) << f.seen.infos[0].toStdString();
    f.test->release();
}

TEST(ConnectionTest, InvalidSettingsAreRefusedBeforeAnythingOpens)
{
    Fixture f;
    Json record = icom("/dev/null", "19200");
    record["civ_address"] = "ZZ";
    // No wait is needed: the record is refused inside start(), so pending is already false when it
    // returns.
    f.test->start(record, QStringLiteral("LSB-D"), std::nullopt, Json::object());
    EXPECT_FALSE(f.test->pending);
    EXPECT_FALSE(f.test->controller);
    EXPECT_EQ(f.seen.warnings, QStringList({ui_text(u"Enter the CI-V address in hexadecimal.")}));
}

TEST(ConnectionTest, TheOperatingConnectionIsAdoptedOnlyWhileItMatches)
{
    CivSimulator sim(0x94, 19200);
    Fixture f;
    const Json record = icom(sim.path(), "19200");
    // Here the test plays the main window. It opens the controller itself, then sets
    // main_connected and stored, so that the host callbacks report a live connection made from
    // this very record.
    f.main = std::shared_ptr<CIVController>(create_controller(RadioSettings::from_json(record)));
    ASSERT_TRUE(f.main->connect(QString::fromStdString(sim.path()), "19200").connected);
    f.main_connected = true;
    f.stored = record;
    EXPECT_TRUE(f.test->adopt(record));
    EXPECT_TRUE(f.test->uses_main);
    EXPECT_TRUE(f.test->ready_for(record));
    EXPECT_EQ(f.seen.statuses.last(),
              ui_text(u"Operating connection confirmed. You can test TX in Audio OUT."));
    Json changed = record;
    changed["com_port"] = "/dev/ttyS9";
    // The operating connection is still up, so a test with another port is turned down with a hint
    // to reconnect instead of opening a second connection beside it.
    f.test->start(changed, QStringLiteral("LSB-D"), std::nullopt, Json::object());
    EXPECT_EQ(f.seen.statuses.last(), ui_text(u"The selected settings differ from the active operating "
                                              u"connection. Save the settings and reconnect."));
    // A release lets the operating connection go without closing it.
    f.test->release();
    EXPECT_TRUE(f.main->status().connected);
    // The main window disconnected: an adopted connection no longer counts.
    EXPECT_TRUE(f.test->adopt(record));
    // The controller is in fact still connected. Only the host's answer changes, which shows that
    // ready_for() asks the host anew and does not rely on the earlier adoption.
    f.main_connected = false;
    EXPECT_FALSE(f.test->ready_for(record));
    f.main->disconnect();
}

// A test controller let go while the engine still transmits on it is closed
// as soon as the transmission has ended.
TEST(ConnectionTest, AControllerReleasedDuringATransmissionClosesWhenItEnds)
{
    CivSimulator sim(0x94, 19200);
    Fixture f;
    run(f, icom(sim.path(), "19200"));
    auto controller = f.test->controller;
    ASSERT_TRUE(controller && controller->status().connected);
    // Set before release(), which then finds the engine transmitting and has to leave the closing
    // to the waiter. Closing the port at once would cut the transmission off.
    f.transmitting->store(true);
    f.test->release();
    QTest::qWait(200);
    EXPECT_TRUE(controller->ser && controller->ser->is_open());
    f.transmitting->store(false);
    // Both outcomes count as closed: the controller may have let go of the port object, or kept it
    // with the port shut.
    ASSERT_TRUE(test::wait_until([&] { return !controller->ser || !controller->ser->is_open(); }, 3000));
    EXPECT_FALSE(controller->status().connected);
}

} // namespace
} // namespace ravelk::settings
