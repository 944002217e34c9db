// The printer spool against a printer simulator on a pseudo-terminal: what
// reaches the paper, which texts are taken, the queue bounds, pacing by the
// clock, settings changes and the test print.
#include "printer_fixture.h"

namespace ravelk::test {
namespace {

using printer::PrinterSpool;

TEST_F(PrinterSpoolTest, PrintsJobsAsPlainLinesAtTheSetSpeed)
{
    auto spool = make({{"columns", 16}});
    ASSERT_TRUE(spool->enable(true));
    ASSERT_TRUE(spool->submit("RX", "  CQ CQ DE JA1ABC JA1ABC K \n", evening(), "JST"));
    ASSERT_TRUE(sim_.wait_lines(4, 5.0));
    EXPECT_EQ(sim_.texts(), (std::vector<std::string> {"10-23 21:34:56", "JST RX", "CQ CQ DE JA1ABC", "JA1ABC K"}));
    EXPECT_EQ(sim_.raw(), "10-23 21:34:56\nJST RX\nCQ CQ DE JA1ABC\nJA1ABC K\n");
    EXPECT_EQ(sim_.baud(), 9600);
    ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 1; }));
    EXPECT_EQ(spool->snapshot().waiting, 0);

    // The port stays open between jobs while output is on.
    ASSERT_TRUE(spool->submit("RX", "QRZ?", evening(), "UTC"));
    ASSERT_TRUE(sim_.wait_lines(7, 5.0));
    EXPECT_EQ(sim_.texts().at(4), "10-23 12:34:56");
    EXPECT_EQ(sim_.texts().at(6), "QRZ?");
    ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 2; }));
    ASSERT_EQ(log_->opened(), 1u);
    {
        std::lock_guard held(log_->lock);
        EXPECT_EQ(log_->asked[0], "PRN1");
        EXPECT_EQ(log_->settings[0].baud, 9600);
        EXPECT_EQ(log_->settings[0].stop_bits, 1);
        EXPECT_DOUBLE_EQ(log_->settings[0].write_timeout, 0.5);
    }
    // RTS and DTR are up before the port opens, as a serial library leaves them.
    const auto events = log_->events(0);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].what, "rts");
    EXPECT_TRUE(events[0].level);
    EXPECT_EQ(events[1].what, "dtr");
    EXPECT_TRUE(events[1].level);
    EXPECT_EQ(events[2].what, "open");
    EXPECT_FALSE(log_->closed(0));

    // Output off with nothing left: the port is let go.
    ASSERT_TRUE(spool->enable(false));
    EXPECT_TRUE(eventually([&] { return log_->closed(0); }));
    const auto s = spool->snapshot();
    EXPECT_EQ(s.skipped, 0);
    EXPECT_TRUE(s.problem.isEmpty());
}

TEST_F(PrinterSpoolTest, TakesOnlyTheTextsItsSettingsAskFor)
{
    struct Case {
        const char *label;
        Json changes;
        bool output;
        const char *direction;
        QString text;
        bool test;
        bool taken;
        const char *printed;  // the body's first line, when it is to be checked
        int skipped;
        const char *problem;
    };
    const QString long_text(printer::MAX_TEXT + 1, QChar(u'A'));
    const QString longest(printer::MAX_TEXT, QChar(u'A'));
    const Case cases[] = {
        {"RX target takes RX", {}, true, "RX", "HELLO", false, true, "HELLO", 0, ""},
        {"RX target refuses TX", {}, true, "TX", "HELLO", false, false, nullptr, 0, ""},
        {"TX target refuses RX", {{"target", "TX"}}, true, "RX", "HELLO", false, false, nullptr, 0, ""},
        {"RXTX takes TX", {{"target", "RXTX"}}, true, "TX", "HELLO", false, true, "HELLO", 0, ""},
        {"RXTX takes RX", {{"target", "RXTX"}}, true, "RX", "HELLO", false, true, "HELLO", 0, ""},
        {"one character is short", {}, true, "RX", " A \n", false, false, nullptr, 0, ""},
        {"two characters print", {}, true, "RX", "AB", false, true, "AB", 0, ""},
        {"min_chars 0 takes one", {{"min_chars", 0}}, true, "RX", "A", false, true, "A", 0, ""},
        {"min_chars 0 refuses a blank text", {{"min_chars", 0}}, true, "RX", " \n\t ", false, false, nullptr, 0, ""},
        {"filter off takes one", {{"ignore_short", false}, {"min_chars", 5}}, true, "RX", "A", false, true, "A", 0, ""},
        {"five characters at min_chars 5", {{"min_chars", 5}}, true, "RX", "ABCDE", false, false, nullptr, 0, ""},
        {"characters, not bytes, count", {{"min_chars", 3}}, true, "RX", QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA0"), false, true, "????", 0, ""},
        {"output off refuses uncounted", {}, false, "RX", "HELLO", false, false, nullptr, 0, ""},
        {"no port refuses even a test", {{"port", ""}}, false, "TEST", "RAVELK", true, false, nullptr, 0, ""},
        {"test prints while output is off", {}, false, "TEST", "RAVELK PRINTER TEST 1234567890", true, true,
         "RAVELK PRINTER TEST 1234567890", 0, ""},
        {"test ignores the target and the short filter", {{"target", "TX"}, {"min_chars", 300}}, false, "TEST", "X", true,
         true, "X", 0, ""},
        {"over-long text fills the queue", {}, true, "RX", long_text, false, false, nullptr, 1, "full"},
        {"over-long test print fills the queue", {}, false, "TEST", long_text, true, false, nullptr, 1, "full"},
        {"the longest text is taken", {{"columns", 80}}, true, "RX", longest, false, true, nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PrinterSim sim;
        log_->target = sim.path();
        auto spool = make(c.changes);
        if (c.output) {
            ASSERT_TRUE(spool->enable(true));
        }
        EXPECT_EQ(spool->submit(c.direction, c.text, evening(), "JST", c.test), c.taken);
        const auto s = spool->snapshot();
        EXPECT_EQ(s.skipped, c.skipped);
        EXPECT_EQ(s.problem, c.problem);
        EXPECT_EQ(s.enabled, c.output && QString::fromUtf8(c.problem).isEmpty());
        if (!c.taken) {
            EXPECT_EQ(s.waiting, 0);
        }
        if (c.printed) {
            ASSERT_TRUE(sim.wait_lines(2, 5.0));
            EXPECT_EQ(sim.texts().at(1), c.printed);
            EXPECT_EQ(sim.texts().at(0), std::string("10-23 21:34:56 JST ") + c.direction);
            EXPECT_TRUE(eventually([&] { return spool->snapshot().sent == 1; }));
        } else if (!c.taken) {
            EXPECT_TRUE(stays([&] { return sim.raw().empty(); }, 200));
        }
    }
}

TEST_F(PrinterSpoolTest, QueueFullByJobCountStopsIntakeAndKeepsTheQueue)
{
    clock_->freeze();
    auto spool = make({{"max_jobs", 10}, {"timestamps", false}});
    ASSERT_TRUE(spool->enable(true));
    ASSERT_TRUE(spool->submit("RX", "JOB 1", evening()));
    // The first job is taken (the port opens and the printer wakes).
    ASSERT_TRUE(eventually([&] { return log_->opened() == 1; }));
    for (int i = 2; i <= 10; ++i)
        ASSERT_TRUE(spool->submit("RX", QStringLiteral("JOB %1").arg(i), evening())) << i;
    EXPECT_EQ(spool->snapshot().waiting, 10);

    EXPECT_FALSE(spool->submit("RX", "JOB 11", evening()));
    auto s = spool->snapshot();
    EXPECT_EQ(s.problem, "full");
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.waiting, 10);
    EXPECT_FALSE(spool->submit("RX", "JOB 12", evening()));  // refused and counted while full
    EXPECT_FALSE(spool->submit("TEST", "TEST", evening(), "JST", true));  // a test needs an empty queue: not counted
    EXPECT_EQ(spool->snapshot().skipped, 2);

    // The job being printed finishes; the queue waits for output to come on.
    clock_->run(20.0);
    ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 1; }));
    EXPECT_TRUE(stays([&] { return sim_.lines().size() == 2; }));
    EXPECT_EQ(spool->snapshot().waiting, 9);

    ASSERT_TRUE(spool->enable(true));
    EXPECT_TRUE(spool->snapshot().problem.isEmpty());
    ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 10; }, 10000));
    std::vector<std::string> bodies;
    const auto texts = sim_.texts();
    for (std::size_t i = 1; i < texts.size(); i += 2)
        bodies.push_back(texts[i]);
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back("JOB " + std::to_string(i));
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(spool->snapshot().skipped, 2);
}

TEST_F(PrinterSpoolTest, QueueFullByBytes)
{
    clock_->freeze();
    auto spool = make({{"max_jobs", 2000}});
    ASSERT_TRUE(spool->enable(true));
    // 8,192 characters of three UTF-8 bytes each.
    const QString text(printer::MAX_TEXT, QChar(u'\u3042'));
    ASSERT_TRUE(spool->submit("RX", text, evening()));
    ASSERT_TRUE(eventually([&] { return log_->opened() == 1; }));
    int taken = 1;
    while (taken < 200 && spool->submit("RX", text, evening()))
        ++taken;
    // The printing job no longer counts toward the queued bytes.
    EXPECT_EQ(taken, 1 + static_cast<int>(printer::MAX_BYTES / (3 * printer::MAX_TEXT)));
    auto s = spool->snapshot();
    EXPECT_EQ(s.problem, "full");
    EXPECT_FALSE(s.detail.isEmpty());
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.waiting, taken);

    // Clearing drops the queue and cancels the printing job, neither of them
    // sent nor skipped; the problem stays until output is switched again.
    spool->clear();
    ASSERT_TRUE(eventually([&] { return spool->snapshot().waiting == 0; }));
    s = spool->snapshot();
    EXPECT_EQ(s.problem, "full");
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.sent, 0);
    EXPECT_TRUE(stays([&] { return sim_.raw().empty(); }));
}

TEST_F(PrinterSpoolTest, PacesLinesByTheClock)
{
    clock_->freeze();
    auto spool = make({{"line_delay", 2.0}, {"timestamps", false}});
    ASSERT_TRUE(spool->enable(true));
    ASSERT_TRUE(spool->submit("RX", "ONE\nTWO", evening()));
    // The printer is given 1.5 s to wake after the port opens, and every
    // line is followed by the line delay: nothing comes before its time.
    ASSERT_TRUE(eventually([&] { return log_->opened() == 1; }));
    EXPECT_TRUE(stays([&] { return sim_.lines().empty(); }));
    clock_->advance(1.4);
    EXPECT_TRUE(stays([&] { return sim_.lines().empty(); }));
    ASSERT_TRUE(step_until([&] { return sim_.lines().size() == 1; }));
    for (std::size_t n = 2; n <= 3; ++n) {
        clock_->advance(1.9);
        EXPECT_TRUE(stays([&] { return sim_.lines().size() == n - 1; })) << n;
        ASSERT_TRUE(step_until([&] { return sim_.lines().size() == n; })) << n;
    }
    EXPECT_EQ(sim_.texts(), (std::vector<std::string> {"RX", "ONE", "TWO"}));
    // The job counts as printed after the pause that follows its last line.
    clock_->advance(1.9);
    EXPECT_TRUE(stays([&] { return spool->snapshot().sent == 0; }));
    EXPECT_TRUE(step_until([&] { return spool->snapshot().sent == 1; }));
}

TEST_F(PrinterSpoolTest, SettingsChangesTargetAndTestPrint)
{
    clock_->freeze();
    auto spool = make({{"timestamps", false}});
    const Json before = spool->settings().to_json();
    ASSERT_TRUE(spool->enable(true));
    ASSERT_TRUE(spool->submit("RX", "FIRST", evening()));
    ASSERT_TRUE(eventually([&] { return log_->opened() == 1; }));
    ASSERT_TRUE(spool->submit("RX", "SECOND", evening()));

    // The print target may change while printing; the next text follows it.
    EXPECT_FALSE(spool->submit("TX", "SENT TEXT", evening()));
    spool->set_target("RXTX");
    EXPECT_TRUE(spool->submit("TX", "SENT TEXT", evening()));
    spool->set_target("bogus");
    EXPECT_EQ(spool->settings().to_json()["target"], "RX");
    spool->set_target("RX");

    // Refused while output is on, and while jobs wait after a pause.
    const Json changed = settings({{"columns", 40}, {"baud", 19200}, {"timestamps", false}});
    EXPECT_FALSE(spool->configure(printer::PrinterSettings::from_json(changed)));
    spool->pause("config", "reason");
    // The job cut off by the pause is lost, and counted so; the queue stays.
    ASSERT_TRUE(eventually([&] { return spool->snapshot().waiting == 2; }));
    EXPECT_EQ(spool->snapshot().skipped, 1);
    const auto generation = spool->generation();
    EXPECT_FALSE(spool->configure(printer::PrinterSettings::from_json(changed)));
    EXPECT_EQ(spool->settings().to_json(), before);
    EXPECT_EQ(spool->generation(), generation);
    EXPECT_EQ(spool->snapshot().problem, "config");
    EXPECT_TRUE(diagnostics_text().contains("Paused config reason"));

    // Clearing keeps the problem, and a problem refuses everything, a test
    // print too, without counting it.
    spool->clear();
    ASSERT_TRUE(eventually([&] { return spool->snapshot().waiting == 0; }));
    EXPECT_FALSE(spool->submit("TEST", "RAVELK PRINTER TEST 1234567890", evening(), "JST", true));
    EXPECT_EQ(spool->snapshot().skipped, 1);
    EXPECT_EQ(spool->snapshot().problem, "config");
    EXPECT_TRUE(spool->configure(printer::PrinterSettings::from_json(changed)));
    EXPECT_EQ(spool->settings().to_json(), printer::normalize_settings(changed));
    EXPECT_GT(spool->generation(), generation);
    EXPECT_TRUE(spool->snapshot().problem.isEmpty());

    // The test print: output stays off, a second test waits for the first.
    clock_->run(20.0);
    spool->set_detail("hint");
    EXPECT_EQ(spool->snapshot().detail, "hint");
    ASSERT_TRUE(spool->submit("TEST", "RAVELK PRINTER TEST 1234567890", std::nullopt, "JST", true));
    EXPECT_FALSE(spool->submit("TEST", "RAVELK PRINTER TEST 1234567890", std::nullopt, "JST", true));
    ASSERT_TRUE(eventually([&] { return spool->snapshot().sent == 1; }));
    const auto texts = sim_.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "TEST");
    EXPECT_EQ(texts.back(), "RAVELK PRINTER TEST 1234567890");
    EXPECT_FALSE(spool->snapshot().enabled);
    {
        std::lock_guard held(log_->lock);
        EXPECT_EQ(log_->settings.back().baud, 19200);
    }
    // A time without a zone is the caller's mistake.
    EXPECT_THROW(spool->submit("TEST", "X", QDateTime(QDate(2026, 1, 1), QTime(0, 0)), "JST", true),
                 std::invalid_argument);
}

} // namespace
} // namespace ravelk::test
