// The printer spool when things go wrong: replies that are not "OK", a
// printer unplugged in the middle of a job, ports that do not open, a
// printer that stops taking data, and output switched off, cleared, paused
// or closed while a job prints. Nothing may vanish without a count or an
// error the user can see.
#include "printer_fixture.h"

namespace ravelk::test {
namespace {

using printer::PrinterSpool;

const char *const ACK_TIMEOUT = "Printer ACK timeout; delivery of the last line is unknown";

TEST_F(PrinterSpoolTest, AckRepliesDecideEachLine)
{
    struct Case {
        const char *label;
        std::string reply;
        double timeout;
        const char *error;  // empty: the job prints
    };
    const Case cases[] = {
        {"OK with CR LF", "OK\r\n", 10.0, ""},
        {"OK among blanks", "  OK \n", 10.0, ""},
        {"a wrong line is forgotten", "ERR\nOK\n", 10.0, ""},
        {"OK without a line feed", "OK", 1.0, ACK_TIMEOUT},
        {"lower-case ok", "ok\n", 1.0, ACK_TIMEOUT},
        {"silence", "", 1.0, ACK_TIMEOUT},
        {"endless noise", std::string(200, 'x'), 10.0, "Invalid ACK response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PrinterSim sim;
        sim.set_reply(c.reply);
        log_->target = sim.path();
        auto spool = make({{"ack", true}, {"ack_timeout", c.timeout}, {"timestamps", false}});
        ASSERT_TRUE(spool->enable(true));
        ASSERT_TRUE(spool->submit("RX", "ACK TEST", evening()));
        if (*c.error == '\0') {
            ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 1; }));
            EXPECT_EQ(sim.texts(), (std::vector<std::string> {"RX", "ACK TEST"}));
            EXPECT_TRUE(spool->snapshot().problem.isEmpty());
            continue;
        }
        ASSERT_TRUE(eventually([&] { return spool->snapshot().problem == "error"; }, 10000));
        const auto s = spool->snapshot();
        EXPECT_EQ(s.detail, c.error);
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.skipped, 1);
        EXPECT_EQ(s.sent, 0);
        EXPECT_EQ(sim.texts(), std::vector<std::string> {"RX"});  // no line after the failed one
        EXPECT_TRUE(diagnostics_text().contains(c.error));
    }
}

TEST_F(PrinterSpoolTest, AckWaitIgnoresStaleInputAndWrongAnswersUntilItsTimeOut)
{
    clock_->freeze();
    sim_.set_reply("ERR\n");
    auto spool = make({{"ack", true}, {"ack_timeout", 5.0}, {"timestamps", false}});
    ASSERT_TRUE(spool->enable(true));
    ASSERT_TRUE(spool->submit("RX", "ACK TEST", evening()));
    ASSERT_TRUE(eventually([&] { return log_->opened() == 1; }));
    // An "OK" that arrives before the line is written answers nothing.
    sim_.say("OK\n");
    ASSERT_TRUE(eventually([&] { return sim_.said() == 3; }));
    ASSERT_TRUE(step_until([&] { return sim_.lines().size() == 1; }));
    EXPECT_TRUE(stays([&] { return spool->snapshot().problem.isEmpty() && sim_.lines().size() == 1; }));
    clock_->advance(4.9);
    EXPECT_TRUE(stays([&] { return spool->snapshot().problem.isEmpty(); }));
    ASSERT_TRUE(step_until([&] { return spool->snapshot().problem == "error"; }));
    EXPECT_EQ(spool->snapshot().detail, ACK_TIMEOUT);
    EXPECT_EQ(sim_.lines().size(), 1u);
}

TEST_F(PrinterSpoolTest, UnpluggedMidJobKeepsTheRestOfTheQueue)
{
    sim_.unplug_after(3);
    auto spool = make({{"timestamps", false}});
    ASSERT_TRUE(spool->enable(true));
    ASSERT_TRUE(spool->submit("RX", "FIRST A\nFIRST B\nFIRST C", evening()));
    ASSERT_TRUE(spool->submit("RX", "SECOND", evening()));
    ASSERT_TRUE(spool->submit("RX", "THIRD", evening()));
    ASSERT_TRUE(eventually([&] { return spool->snapshot().problem == "error"; }));
    auto s = spool->snapshot();
    // The serial layer's own message names the failed operation and device.
    EXPECT_TRUE(s.detail.startsWith("Cannot write " + QString::fromStdString(sim_.path()))) << s.detail.toStdString();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.sent, 0);
    EXPECT_EQ(s.waiting, 2);
    EXPECT_TRUE(eventually([&] { return log_->closed(0); }));
    EXPECT_TRUE(diagnostics_text().contains("Print failed"));
    // While the error stands, new texts are refused and counted.
    EXPECT_FALSE(spool->submit("RX", "LOST", evening()));
    EXPECT_EQ(spool->snapshot().skipped, 2);

    // Plugged in again (under the same name): the rest prints on switch-on.
    PrinterSim again;
    {
        std::lock_guard held(log_->lock);
        log_->target = again.path();
    }
    ASSERT_TRUE(spool->enable(true));
    EXPECT_TRUE(spool->snapshot().problem.isEmpty());
    ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 2; }));
    // Sent means written to the port; the printer may still be reading it.
    const std::vector<std::string> rest {"RX", "SECOND", "RX", "THIRD"};
    EXPECT_TRUE(eventually([&] { return again.texts() == rest; }));
    EXPECT_EQ(again.texts(), rest);
    EXPECT_EQ(spool->snapshot().skipped, 2);
    EXPECT_EQ(log_->opened(), 2u);
}

TEST_F(PrinterSpoolTest, PortThatDoesNotOpenStopsPrinting)
{
    struct Case {
        const char *label;
        std::string device;
        int baud;
        const char *detail;
    };
    const Case cases[] = {
        {"missing device", "/dev/ravelk-no-such-printer", 9600, "Cannot open /dev/ravelk-no-such-printer"},
        {"speed the line cannot run", "", 1500, "Unsupported speed 1500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log_->target = c.device.empty() ? sim_.path() : c.device;
        auto spool = make({{"baud", c.baud}});
        log_->hold_open(true);
        ASSERT_TRUE(spool->enable(true));
        ASSERT_TRUE(spool->submit("RX", "FIRST", evening()));
        ASSERT_TRUE(spool->submit("RX", "SECOND", evening()));
        log_->hold_open(false);
        ASSERT_TRUE(eventually([&] { return spool->snapshot().problem == "error"; }));
        const auto s = spool->snapshot();
        EXPECT_TRUE(s.detail.startsWith(c.detail)) << s.detail.toStdString();
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.skipped, 1);
        EXPECT_EQ(s.waiting, 1);
        EXPECT_TRUE(diagnostics_text().contains("open failed"));
    }
    EXPECT_TRUE(sim_.raw().empty());
}

// A printer that takes no data: the write gives up after its 0.5 s time-out
// with an error, unless the job was cancelled meanwhile, when the spool just
// lets go (and a switch-on waits until it has).
TEST_F(PrinterSpoolTest, StalledPrinter)
{
    enum class Then { Wait, SwitchOff, Stop };
    struct Case {
        const char *label;
        Then then;
        const char *problem;
        int skipped;
    };
    const Case cases[] = {
        {"no progress is an error", Then::Wait, "error", 1},
        {"switched off while stalled", Then::SwitchOff, "", 0},
        {"stopped while stalled", Then::Stop, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log_->hold(true);
        auto spool = make({{"timestamps", false}});
        ASSERT_TRUE(spool->enable(true));
        ASSERT_TRUE(spool->submit("RX", "STALLED", evening()));
        ASSERT_TRUE(spool->submit("RX", "NEXT", evening()));
        ASSERT_TRUE(eventually([&] { return log_->opened() > 0; }));
        const int held_before = log_->held_writes();
        ASSERT_TRUE(eventually([&] { return log_->held_writes() > held_before; }));  // into the first write
        const double t0 = platform::monotonic_seconds();
        if (c.then == Then::SwitchOff) {
            ASSERT_TRUE(spool->enable(false));
            EXPECT_FALSE(spool->enable(true));  // the cancelled job is still finishing
        } else if (c.then == Then::Stop) {
            spool->stop();
            EXPECT_TRUE(spool->wait_stopped(2.0));
            EXPECT_LT(platform::monotonic_seconds() - t0, 1.5);
            EXPECT_FALSE(spool->worker_alive());
        }
        ASSERT_TRUE(eventually([&] { return spool->snapshot().waiting == (c.then == Then::Wait ? 1 : 0); }));
        if (c.then == Then::Wait) {
            ASSERT_TRUE(eventually([&] { return !spool->snapshot().problem.isEmpty(); }));
        }
        const auto s = spool->snapshot();
        EXPECT_EQ(s.problem, c.problem);
        EXPECT_EQ(s.skipped, c.skipped);
        EXPECT_EQ(s.sent, 0);
        if (c.then == Then::Wait) {
            EXPECT_EQ(s.detail, "Printer write made no progress");
        }
        if (c.then == Then::SwitchOff) {
            EXPECT_TRUE(spool->enable(true));
            log_->hold(false);
            EXPECT_TRUE(stays([&] { return sim_.raw().empty(); }));
        }
        log_->hold(false);
        {
            std::lock_guard held(log_->lock);
            log_->asked.clear();
        }
    }
    EXPECT_TRUE(sim_.raw().empty());
}

// Output switched off, the queue cleared, printing paused or the spool
// stopped while the first of two jobs is half printed.
TEST_F(PrinterSpoolTest, CutWhilePrinting)
{
    enum class Cut { SwitchOff, Clear, Pause, Stop };
    struct Case {
        const char *label;
        Cut cut;
        int waiting;       // after the cut
        int skipped;       // the half-printed job counts only when paused
        const char *problem;
        const char *logged;
        bool rest_prints;  // the second job prints after switching on again
    };
    const Case cases[] = {
        {"switched off", Cut::SwitchOff, 0, 0, "", "ravelk.printer.PrinterSpool.enable end result=True", false},
        {"queue cleared", Cut::Clear, 0, 0, "", nullptr, false},
        {"paused", Cut::Pause, 1, 1, "config", "Paused config port taken", true},
        {"stopped", Cut::Stop, 0, 0, "", "Stopped with 1 queued jobs dropped, printing job cancelled", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PrinterSim sim;
        log_->target = sim.path();
        clock_->freeze();
        const std::size_t first_port = log_->opened();
        auto spool = make({{"timestamps", false}, {"line_delay", 1.0}});
        ASSERT_TRUE(spool->enable(true));
        ASSERT_TRUE(spool->submit("RX", "ONE\nTWO\nTHREE", evening()));
        ASSERT_TRUE(spool->submit("RX", "NEXT", evening()));
        ASSERT_TRUE(eventually([&] { return log_->opened() > first_port; }));
        ASSERT_TRUE(step_until([&] { return sim.lines().size() == 2; }));

        switch (c.cut) {
        case Cut::SwitchOff: ASSERT_TRUE(spool->enable(false)); break;
        case Cut::Clear: spool->clear(); break;
        case Cut::Pause: spool->pause("config", "port taken"); break;
        case Cut::Stop:
            spool->stop();
            EXPECT_TRUE(spool->wait_stopped(1.0));
            EXPECT_FALSE(spool->submit("RX", "AFTER", evening()));
            EXPECT_FALSE(spool->enable(true));
            break;
        }
        ASSERT_TRUE(eventually([&] { return spool->snapshot().waiting == c.waiting; }));
        ASSERT_TRUE(eventually([&] { return log_->closed(first_port); }));
        clock_->run(20.0);
        EXPECT_TRUE(stays([&] { return sim.lines().size() == 2; }));
        auto s = spool->snapshot();
        EXPECT_EQ(s.skipped, c.skipped);
        EXPECT_EQ(s.sent, 0);
        EXPECT_EQ(s.problem, c.problem);
        EXPECT_EQ(s.enabled, c.cut == Cut::Clear);
        if (c.logged) {
            EXPECT_TRUE(diagnostics_text().contains(c.logged)) << diagnostics_text().toStdString();
        }
        if (c.cut != Cut::Stop && c.cut != Cut::Clear) {
            ASSERT_TRUE(spool->enable(true));
        }
        if (c.rest_prints) {
            ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 1; }));
            const std::vector<std::string> all {"RX", "ONE", "RX", "NEXT"};
            EXPECT_TRUE(eventually([&] { return sim.texts() == all; }));
            EXPECT_EQ(sim.texts(), all);
        } else {
            EXPECT_TRUE(stays([&] { return sim.lines().size() == 2; }));
        }
    }
}

} // namespace
} // namespace ravelk::test
