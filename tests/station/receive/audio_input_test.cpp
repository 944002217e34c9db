// Restarting the receive audio input: one job at a time, requests made
// meanwhile collapse into one more restart, failures leave the owner usable.
#include "core/i18n.h"
#include "core/ui/background.h"
#include "modem/audio_engine.h"
#include "station/receive/audio_input.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QObject>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

// A stand-in for the engine's stop-and-open that the test releases by hand
// and that records what it was asked to open.
struct GatedOpen {
    // Guards opened and released, which the job's thread and the test both touch. Tests set next
    // without it, but before release(), whose lock makes the new value visible to the waiting job.
    std::mutex mutex;
    std::condition_variable cv;
    bool gated = false;
    // A count of permits rather than a flag, so a release that comes before the job starts waiting
    // is not lost.
    int released = 0;
    std::vector<std::string> opened;
    Result next{true, QStringLiteral("Audio入力開始")};
    bool throw_next = false;

    AudioInputRestarter::Open open()
    {
        // The lambda keeps a pointer to this gate, so the gate must outlive the restarter and its
        // job; the tests declare it first.
        return [this](const Json &selection) -> Result {
            std::unique_lock lock(mutex);
            // Recorded before the wait, so count() tells a test that the job has reached the gate
            // while it is still held there. dump() writes a string with its JSON quotes.
            opened.push_back(selection.dump());
            cv.wait(lock, [this] { return !gated || released > 0; });
            // Each gated open uses up one permit, so one release() lets exactly one job through.
            if (gated)
                --released;
            // Thrown inside the job after the gate, as a failure while opening would be; next is
            // then not used.
            if (throw_next)
                throw std::runtime_error("device vanished");
            return next;
        };
    }
    void release()
    {
        std::lock_guard lock(mutex);
        ++released;
        cv.notify_all();
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return opened.size();
    }
};

struct Failure {
    QString message;
    bool shown;
};

class AudioInputTest : public ::testing::Test {
protected:
    // The hooks refer to the fixture and read selection when they are called, so a test can change
    // the device after the restarter is built.
    AudioInputRestarter make(GatedOpen &gate)
    {
        return AudioInputRestarter(&parent, gate.open(),
                                   AudioInputRestarter::Hooks{[this] { ++resets; }, [this] { return selection; },
                                                              [this](const QString &message, bool shown) {
                                                                  failures.push_back({message, shown});
                                                              }});
    }
    static bool idle(const AudioInputRestarter &restarter)
    {
        // Waits for both conditions: no work left to do and the job object gone.
        return test::wait_until([&] { return !restarter.busy() && !restarter.job(); });
    }

    QObject parent;
    Json selection = "rig_in";
    int resets = 0;
    std::vector<Failure> failures;
};

TEST_F(AudioInputTest, ARestartOpensTheSelectionInTheBackground)
{
    GatedOpen gate;
    // Holding the job at the gate makes the busy state last long enough to be checked.
    gate.gated = true;
    AudioInputRestarter restarter = make(gate);
    restarter.restart();
    EXPECT_EQ(resets, 1) << "the level display starts over at once";
    EXPECT_TRUE(restarter.busy());
    EXPECT_FALSE(restarter.requested()) << "the request is taken by the job";
    ASSERT_TRUE(restarter.job());
    ASSERT_TRUE(test::wait_until([&] { return gate.count() == 1; }));
    EXPECT_TRUE(restarter.busy()) << "busy until the job has ended";
    gate.release();
    ASSERT_TRUE(idle(restarter));
    EXPECT_EQ(gate.opened, std::vector<std::string>{"\"rig_in\""});
    EXPECT_TRUE(failures.empty());
}

TEST_F(AudioInputTest, RequestsDuringARunningJobCollapseIntoOneMoreWithTheLatestSelection)
{
    GatedOpen gate;
    gate.gated = true;
    AudioInputRestarter restarter = make(gate);
    restarter.restart();
    ASSERT_TRUE(test::wait_until([&] { return gate.count() == 1; }));
    // All three requests arrive while the first job is held at the gate, so they only mark that a
    // rerun is wanted.
    for (const char *device : {"first", "second", "third"}) {
        selection = device;
        restarter.restart();
        EXPECT_TRUE(restarter.requested());
        EXPECT_TRUE(restarter.busy());
    }
    // One reset for the first restart and one for each of the three requests: 1 + 3 = 4.
    EXPECT_EQ(resets, 4);
    // The first job fails, but its result is ignored: a rerun was asked for.
    gate.next = {false, QStringLiteral("first failure")};
    // One permit frees the first job only; the rerun then stops at the gate, which lets its result
    // be set before it finishes.
    gate.release();
    ASSERT_TRUE(test::wait_until([&] { return gate.count() == 2; }));
    EXPECT_TRUE(failures.empty()) << "the superseded result is not reported";
    EXPECT_EQ(resets, 5) << "the rerun starts from the beginning";
    gate.next = {true, QString()};
    gate.release();
    ASSERT_TRUE(idle(restarter));
    // Only the selection current when the rerun began is opened: "first" and "second" were
    // overwritten before any job read them.
    EXPECT_EQ(gate.opened, (std::vector<std::string>{"\"rig_in\"", "\"third\""}));
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(restarter.requested());
}

TEST_F(AudioInputTest, FailuresAreReportedOnceWithTheirMessage)
{
    struct Case {
        const char *name;
        Json selection;
        Result result;
        bool throws;
        QString message;
        bool shown;
    };
    // A refusal and an exception both carry shown = true, the exception with its what() text as
    // the message. With "UNSET" the failure is still reported, but with shown = false.
    const std::vector<Case> cases = {
        {"device refused", "rig_in", {false, QStringLiteral("Audio IN: busy")}, false, QStringLiteral("Audio IN: busy"),
         true},
        {"job raised", "rig_in", {}, true, QStringLiteral("device vanished"), true},
        {"nothing chosen", "UNSET", {false, QStringLiteral("not set")}, false, QStringLiteral("not set"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would otherwise carry over from the previous case,
        // breaking the check for exactly one failure.
        failures.clear();
        selection = c.selection;
        GatedOpen gate;
        gate.next = c.result;
        gate.throw_next = c.throws;
        AudioInputRestarter restarter = make(gate);
        restarter.restart();
        ASSERT_TRUE(idle(restarter));
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].message, c.message);
        EXPECT_EQ(failures[0].shown, c.shown);
    }
}

TEST_F(AudioInputTest, TheEngineStaysClosedForUnsetAndReportsADeviceItCannotOpen)
{
    auto engine = std::make_shared<AudioEngine>(48000);
    // The open function is called directly here, without a restarter, so the results come back on
    // the test's own thread.
    const AudioInputRestarter::Open open = AudioInputRestarter::engine_open(engine);
    const Result unset = open(Json("UNSET"));
    EXPECT_FALSE(unset.ok);
    EXPECT_EQ(unset.message, ui_text(u"Audio IN: not set"));
    EXPECT_FALSE(engine->input_running());
    const Result missing = open(Json("no such capture device 7f3a"));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.message.isEmpty());
    EXPECT_FALSE(engine->input_running());
}

} // namespace
} // namespace ravelk
