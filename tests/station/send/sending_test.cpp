// The send road: refusals, tokens, the queued request, automatic logging
// after TU 73, printing and the stop, driven through the real controllers.
#include "core/format.h"
#include "core/i18n.h"
#include "send_fakes.h"
#include "support/ui_text.h"

#include <gtest/gtest.h>

using ravelk::test::ui_text;

namespace ravelk {
namespace {

using test::FakeStation;

// The message the transmitter reports after a requested stop. The queued request depends on it: it
// goes out after this failure but is dropped after another one.
QString stop_text()
{
    return tr("送信中止");
}

// Decides which texts may lead to automatic logging, so both missed and false matches matter.
TEST(SendTu73, WordOfItsOwn)
{
    struct Case {
        const char *text;
        bool arms;
    };
    // Case does not matter, and any run of blanks or tabs, even none, may stand between TU and 73.
    // A full stop may follow. A letter in front ("STU 73"), a digit behind ("TU 735") or a slash
    // on either side makes it part of another word and does not count.
    const Case cases[] = {
        {"5NN TU 73 DE", true},  {"tu73", true},          {"JA1ABC TU  73", true}, {"TU\t73 SK", true},
        {"TU 73.", true},        {"STU 73", false},        {"TU 735", false},       {"TU 73/P", false},
        {"/TU 73", false},       {"TU 7 3", false},        {"THANK YOU 73", false}, {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(holds_tu73(QString::fromUtf8(c.text)), c.arms) << c.text;
}

// A refused send has to leave everything as it was: sequence, active token, transmitter and
// transcript.
TEST(SendStart, RefusalsTakeNoToken)
{
    struct Case {
        const char *name;
        std::function<void(FakeStation &)> set;
        QString status;
        int ms;
        // Shows how far the send got: 0 when it was refused before keying was prepared, 1 when the
        // keying itself refused.
        int keying_calls;
    };
    // An empty status means that the refusal is silent, as for a busy RIT. A setup error brings
    // its own duration, here 6000 ms, while the other keying error is shown for 4000 ms.
    const std::vector<Case> cases = {
        {"gate closed", [](FakeStation &s) { s.allowed = false; },
         ui_text(u"Connect the radio before transmitting."), 3000, 0},
        {"engine busy", [](FakeStation &s) { s.engine_busy = true; },
         ui_text(u"Wait for transmission to finish."), 2500, 0},
        {"token active", [](FakeStation &s) { s.state.set_active_tx_id(4); },
         ui_text(u"Wait for transmission to finish."), 2500, 0},
        {"control busy", [](FakeStation &s) { s.control = true; },
         ui_text(u"Wait for radio operations to finish before transmitting."), 2500, 0},
        {"rit busy", [](FakeStation &s) { s.rit = true; }, QString(), 0, 0},
        {"external line refused", [](FakeStation &s) { s.keying_other_error = true; },
         QStringLiteral("Select the external control COM port."), 4000, 1},
        {"ptt method and role disagree",
         [](FakeStation &s) { s.keying_error = TxSetupError(QStringLiteral("role"), 6000); },
         QStringLiteral("role"), 6000, 1},
    };
    for (const auto &c : cases) {
        FakeStation s;
        c.set(s);
        // In the "token active" case this is 4, and the refusal must not clear the token of the
        // transmission that is running.
        const auto active_before = s.state.active_tx_id();
        EXPECT_FALSE(s.send.send_text(QStringLiteral("CQ"))) << c.name;
        EXPECT_EQ(s.send.tx_sequence(), 0) << c.name;
        EXPECT_EQ(s.state.active_tx_id(), active_before) << c.name;
        EXPECT_TRUE(s.starts.empty()) << c.name;
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "keying"), c.keying_calls) << c.name;
        if (c.status.isEmpty()) {
            EXPECT_TRUE(s.statuses.empty()) << c.name;
        } else {
            ASSERT_FALSE(s.statuses.empty()) << c.name;
            EXPECT_EQ(s.statuses.back(), std::make_pair(c.status, c.ms)) << c.name;
        }
        EXPECT_TRUE(s.transcript_lines.empty()) << c.name;
    }
}

// A one-shot text is known in full, so its card and transcript line are written at the start and
// not at the end.
TEST(SendStart, OneShotWritesCardAndTranscriptAtOnce)
{
    FakeStation s;
    ASSERT_TRUE(s.send.send_text(QStringLiteral("CQ DE JA1ZZZ")));
    EXPECT_EQ(s.send.tx_sequence(), 1);
    EXPECT_EQ(s.state.active_tx_id(), 1);
    ASSERT_EQ(s.starts.size(), 1u);
    EXPECT_EQ(s.starts[0].kind, TxKind::OneShot);
    EXPECT_FALSE(s.starts[0].offline);
    EXPECT_EQ(s.transcript_lines, std::vector<QString>{QStringLiteral("TX CQ DE JA1ZZZ")});
    EXPECT_EQ(s.cards, std::vector<QString>{QStringLiteral("CQ DE JA1ZZZ")});
    EXPECT_EQ(s.statuses.back(), std::make_pair(QStringLiteral("TX started"), 4000));
    // The meters and the receive run are settled before the transmitter starts.
    const std::vector<std::string> order = {"keying", "reset_meters", "finalize_rx", "start"};
    // Keying is prepared first, so a refusal there comes before the meters or the receive card are
    // touched.
    EXPECT_EQ(s.events, order);
    ASSERT_EQ(s.diagnostics.size(), 2u);
    // "CQ DE JA1ZZZ" is 12 characters with its blanks.
    EXPECT_EQ(s.diagnostics[0], QStringLiteral("Send requested method=afsk chars=12"));
    EXPECT_EQ(s.diagnostics[1], QStringLiteral("Send startup result=True TX started"));
    // Disconnected transmission with AFSK: keying is offline.
    FakeStation offline;
    // The gate flag stays open here; only the connection is gone, and the start must carry that on
    // as offline.
    offline.is_connected = false;
    ASSERT_TRUE(offline.send.send_text(QStringLiteral("CQ")));
    EXPECT_TRUE(offline.starts[0].offline);
}

// Once a send has passed the checks its token is used up, even when the transmitter then fails to
// start. A late report for it can so never match a newer transmission.
TEST(SendStart, FailedStartConsumesItsToken)
{
    struct Case {
        const char *name;
        std::function<void(FakeStation &)> set;
        QString message;
    };
    // The failure comes in three ways: as a returned result, as an exception, and from FSK without
    // a connection. A returned message is shown as it is, the others get the "TX start failed"
    // prefix.
    const std::vector<Case> cases = {
        {"refused",
         [](FakeStation &s) {
             s.start_result = {false, QStringLiteral("TX is active")};
         },
         QStringLiteral("TX is active")},
        {"raises", [](FakeStation &s) { s.start_throws = true; },
         ui_text(u"TX start failed: ") + QStringLiteral("boom")},
        {"fsk offline",
         [](FakeStation &s) {
             s.fsk = true;
             s.is_connected = false;
         },
         ui_text(u"TX start failed: ") + tr("fsk.connected")},
    };
    for (const auto &c : cases) {
        FakeStation s;
        ASSERT_TRUE(s.send.send_text(QStringLiteral("FIRST")));
        // Ends the first send, or the second would be refused as busy and take no token.
        s.worker_ends(true, QStringLiteral("TX complete"));
        c.set(s);
        // A keyboard session is passed along to show that a failed start lets go of it too.
        EXPECT_FALSE(s.send.send_text(QStringLiteral("SECOND"), std::make_shared<LiveText>())) << c.name;
        EXPECT_EQ(s.send.tx_sequence(), 2) << c.name;
        EXPECT_FALSE(s.state.active_tx_id()) << c.name;
        EXPECT_FALSE(s.send.live_session()) << c.name;
        EXPECT_EQ(s.statuses.back(), std::make_pair(c.message, 4000)) << c.name;
        EXPECT_EQ(s.diagnostics.back(), QStringLiteral("Send startup result=False ") + c.message) << c.name;
        // No card or transcript line for a start that failed.
        EXPECT_EQ(s.cards.size(), 1u) << c.name;
        EXPECT_EQ(s.transcript_lines.size(), 1u) << c.name;
        // The next successful start is two higher than the previous one.
        FakeStation &t = s;
        // Clears every cause of failure whatever the case set, so THIRD must succeed. FIRST took
        // 1, SECOND lost 2, and THIRD gets 3.
        t.start_throws = false;
        t.start_result = {true, QStringLiteral("TX started")};
        t.fsk = false;
        t.is_connected = true;
        ASSERT_TRUE(t.send.send_text(QStringLiteral("THIRD"))) << c.name;
        EXPECT_EQ(t.state.active_tx_id(), 3) << c.name;
    }
}

// The FSK setting and the presence of a session choose the kind of transmitter. Only the live one
// is given a progress callback here.
TEST(SendStart, TransmitterKinds)
{
    FakeStation fsk;
    fsk.fsk = true;
    ASSERT_TRUE(fsk.send.send_text(QStringLiteral("CQ")));
    EXPECT_EQ(fsk.starts.back().kind, TxKind::Fsk);
    EXPECT_FALSE(fsk.starts.back().progress);

    FakeStation live;
    auto session = std::make_shared<LiveText>(QStringLiteral("CQ"));
    ASSERT_TRUE(live.send.send_text(QStringLiteral("CQ"), session));
    EXPECT_EQ(live.starts.back().kind, TxKind::Live);
    EXPECT_EQ(live.send.live_session(), session);
    // Asserted before use, since calling an empty std::function throws.
    ASSERT_TRUE(live.starts.back().progress);
    // A keyboard session writes nothing at the start.
    EXPECT_TRUE(live.cards.empty());
    EXPECT_TRUE(live.transcript_lines.empty());
    // Progress of the active token reaches the direct window; others do not.
    live.starts.back().progress(0, 1, QStringLiteral("C"));
    // The active token is 1, so the character sent under 99 must be dropped.
    live.send.direct_progress(99, 0, 2, QStringLiteral("Q"));
    EXPECT_EQ(live.direct_chars, std::vector<QString>{QStringLiteral("C")});
}

// A report is accepted only for the active token. A late report of an earlier transmission must
// not log, print, drop the queue or end the current one.
TEST(SendEnd, ForeignTokenChangesNothing)
{
    FakeStation s;
    s.printing = true;
    // Together with printing and the queued request below, this puts every kind of pending work in
    // place before the foreign report arrives.
    s.send.manual_request(QStringLiteral("JA1ABC TU 73"));
    ASSERT_EQ(s.state.active_tx_id(), 1);
    s.send.queue_manual(SendRequest{QStringLiteral("QUEUED"), false});
    // Copies taken before the report, so that even one extra call or status shows as a difference.
    const auto events = s.events;
    const auto statuses = s.statuses;
    // Called directly, because worker_ends would use the token of the last start. A failure is
    // reported, as that would clear most if it were accepted.
    s.send.tx_finished(false, QStringLiteral("old"), 77);
    EXPECT_EQ(s.state.active_tx_id(), 1);
    EXPECT_TRUE(s.send.pending_auto_log());
    EXPECT_TRUE(s.send.print_tx());
    EXPECT_TRUE(s.send.pending_manual());
    EXPECT_EQ(s.events, events);
    EXPECT_EQ(s.statuses, statuses);
}

TEST(SendEnd, StepsRunInOrder)
{
    FakeStation s;
    ASSERT_TRUE(s.send.send_text(QStringLiteral("CQ")));
    // Leaves only the calls made by the end of the transmission to compare.
    s.events.clear();
    s.worker_ends(true, QStringLiteral("TX complete"));
    const std::vector<std::string> order = {"decode", "discard_preview", "hold_meters", "reset_levels"};
    EXPECT_EQ(s.events, order);
    EXPECT_FALSE(s.state.active_tx_id());
}

// Automatic logging after a TU 73 send, and the failure line.
TEST(SendEnd, AutoLogDecision)
{
    struct Case {
        const char *name;
        bool ok;
        bool auto_log;
        QString call;
        // Runs between start and report, so it plays the operator changing something while the
        // text is on air.
        std::function<void(FakeStation &)> during;
        int qsos;
        QString notice;   // reason of the auto-log notice, empty: none
        bool aborted;     // "TX aborted" line
    };
    const auto none = [](FakeStation &) {};
    // A moved frequency or edited fields give a notice even with the box off, while an empty call
    // gives one only with it on. In "placeholder changed" the revision stays the same and SENT
    // goes from 001 to 002; F4 does not use SENT, so the values are compared as a whole and not
    // just those in the text.
    const std::vector<Case> cases = {
        {"logged", true, true, QStringLiteral("JA1ABC"), none, 1, {}, false},
        {"box off", true, false, QStringLiteral("JA1ABC"), none, 0, {}, false},
        {"empty call", true, true, QStringLiteral("  "), none, 0, ui_text(u"Contact CALL is empty"), false},
        {"frequency moved", true, true, QStringLiteral("JA1ABC"), [](FakeStation &s) { s.freq = 7042000; }, 0,
         ui_text(u"Frequency changed during transmission."), false},
        {"frequency moved, box off", true, false, QStringLiteral("JA1ABC"),
         [](FakeStation &s) { s.freq = 7042000; }, 0, ui_text(u"Frequency changed during transmission."),
         false},
        {"field edited", true, true, QStringLiteral("JA1ABC"), [](FakeStation &s) { s.revision += 1; }, 0,
         ui_text(u"QSO fields were edited during transmission. Check them and add the QSO manually."), false},
        {"placeholder changed, box off", true, false, QStringLiteral("JA1ABC"),
         [](FakeStation &s) { s.values[QStringLiteral("SENT")] = QStringLiteral("002"); }, 0,
         ui_text(u"QSO fields were edited during transmission. Check them and add the QSO manually."), false},
        {"failed", false, true, QStringLiteral("JA1ABC"), none, 0, {}, true},
    };
    for (const auto &c : cases) {
        FakeStation s;
        s.auto_log = c.auto_log;
        s.call = c.call;
        s.send.send_macro(3);  // F4: "{HISCALL} TU 73 DE {MYCALL}"
        // Armed whatever the box and the call say, because those are judged at the end.
        ASSERT_TRUE(s.send.pending_auto_log()) << c.name;
        c.during(s);
        s.worker_ends(c.ok, c.ok ? QStringLiteral("TX complete") : QStringLiteral("PTT lost"));
        EXPECT_EQ(s.qsos_added, c.qsos) << c.name;
        EXPECT_FALSE(s.send.pending_auto_log()) << c.name;
        const QString notice = ui_text(u"Auto log skipped: ") + c.notice;
        if (c.notice.isEmpty()) {
            EXPECT_FALSE(s.has_status(notice)) << c.name;
        } else {
            EXPECT_TRUE(s.has_status(notice)) << c.name;
            // The notice goes into the transcript too, after the line of the sent text.
            EXPECT_EQ(s.transcript_lines.back(), notice) << c.name;
        }
        // A failed transmission is neither logged nor explained as skipped; the report's own
        // message is shown and an aborted line is written.
        if (c.aborted) {
            EXPECT_EQ(s.statuses.back(), std::make_pair(QStringLiteral("PTT lost"), 6000)) << c.name;
            EXPECT_EQ(s.transcript_lines.back(), ui_text(u"TX aborted ") + QStringLiteral("PTT lost"))
                << c.name;
        }
    }
}

// Logging depends on the road a text takes as well as on its words: requests can arm it, direct
// starts cannot.
TEST(SendEnd, OnlyTu73RequestsArmLogging)
{
    FakeStation s;
    s.send.send_macro(1);  // no TU 73
    EXPECT_FALSE(s.send.pending_auto_log());
    s.worker_ends(true, QStringLiteral("TX complete"));
    EXPECT_EQ(s.qsos_added, 0);
    // A direct start of a TU 73 text (not a request) does not arm either,
    // and a later one-shot start drops an armed decision.
    s.send.send_macro(3);
    ASSERT_TRUE(s.send.pending_auto_log());
    s.worker_ends(true, QStringLiteral("TX complete"));
    EXPECT_EQ(s.qsos_added, 1);
    // The same words as a request that would arm, but sent directly. The count stays at the 1
    // reached by F4 before.
    ASSERT_TRUE(s.send.send_text(QStringLiteral("TU 73")));
    EXPECT_FALSE(s.send.pending_auto_log());
    s.worker_ends(true, QStringLiteral("TX complete"));
    EXPECT_EQ(s.qsos_added, 1);
}

// Whether to print is fixed at the start. Switching the printer on later adds nothing, and a
// changed generation cancels the print.
TEST(SendEnd, PrintingFollowsStartState)
{
    struct Case {
        const char *name;
        bool printing_at_start;
        std::function<void(FakeStation &)> during;
        bool ok;
        bool printed;
    };
    const auto none = [](FakeStation &) {};
    const std::vector<Case> cases = {
        {"printed", true, none, true, true},
        {"switched on later", false, [](FakeStation &s) { s.printing = true; }, true, false},
        {"generation changed", true, [](FakeStation &s) { s.generation += 1; }, true, false},
        {"failed", true, none, false, false},
    };
    for (const auto &c : cases) {
        FakeStation s;
        s.printing = c.printing_at_start;
        // Taken before the send, and the clock moves on by 5 seconds below, so a print stamped
        // with the end time would not match.
        const QDateTime start = s.now_utc();
        ASSERT_TRUE(s.send.send_text(QStringLiteral("CQ TEST"))) << c.name;
        s.now += 5;
        c.during(s);
        s.worker_ends(c.ok, QStringLiteral("x"));
        ASSERT_EQ(s.printed.size(), c.printed ? 1u : 0u) << c.name;
        if (c.printed) {
            EXPECT_EQ(s.printed[0].first, QStringLiteral("CQ TEST"));
            EXPECT_EQ(s.printed[0].second, start) << "printed with its start time";
        }
        // The pending print is cleared at the end whether or not it was used.
        EXPECT_FALSE(s.send.print_tx()) << c.name;
    }
}

// What a keyboard session will send is not known at the start, so card, transcript and print are
// made at the end from the characters recorded as sent.
TEST(SendEnd, KeyboardSessionWritesWhatWasSent)
{
    struct Case {
        const char *name;
        QString sent;
        bool ok;
        bool printed;
    };
    const std::vector<Case> cases = {
        {"nothing sent", QString(), true, false},
        {"sent", QStringLiteral("CQ DE"), true, true},
        {"failed", QStringLiteral("CQ"), false, false},
    };
    for (const auto &c : cases) {
        FakeStation s;
        s.printing = true;
        // The session starts with more text than the cases record as sent. A card built from this
        // text would therefore not match.
        auto session = std::make_shared<LiveText>(QStringLiteral("CQ DE JA1ZZZ"));
        // An empty text is accepted here because the session supplies the characters.
        ASSERT_TRUE(s.send.send_text(QString(), session)) << c.name;
        // Plays the transmitter, which records the characters one by one as they go out.
        for (QChar ch : c.sent)
            session->add_record(ch.unicode());
        s.worker_ends(c.ok, QStringLiteral("x"));
        // A failed session still gets its card and line for the part that went out; only the print
        // is left off.
        const std::size_t lines = c.sent.isEmpty() ? 0 : 1;
        EXPECT_EQ(s.cards.size(), lines) << c.name;
        if (lines) {
            EXPECT_EQ(s.cards[0], c.sent) << c.name;
            // Takes the first line, because a failure adds its aborted line after it.
            EXPECT_EQ(s.transcript_lines.at(0), QStringLiteral("TX ") + c.sent) << c.name;
        }
        EXPECT_EQ(s.printed.size(), c.printed ? 1u : 0u) << c.name;
        EXPECT_EQ(s.direct_done, std::vector<bool>{c.ok}) << c.name;
        EXPECT_FALSE(s.send.live_session()) << c.name;
    }
}

// A request made while the radio is busy is kept and tried again. The timer is only counted here,
// so the test calls resume_manual in its place.
TEST(SendRequest, WaitsForBusyRadioAndRetries)
{
    FakeStation s;
    s.rit = true;
    s.send.manual_request(QStringLiteral("JA1ABC TU 73"), true);
    EXPECT_TRUE(s.starts.empty());
    // The flag is kept with the text, so the later send is handled like the original request.
    EXPECT_EQ(s.send.pending_manual(), (SendRequest{QStringLiteral("JA1ABC TU 73"), true}));
    EXPECT_EQ(s.resume_timers, 1);
    EXPECT_EQ(s.control_drops, 1);
    // A newer request replaces the queued one.
    s.send.manual_request(QStringLiteral("AGN"));
    // There is room for one request only: the latest wins, and the earlier text is not sent.
    EXPECT_EQ(s.send.pending_manual()->text, QStringLiteral("AGN"));
    s.send.manual_request(QStringLiteral("JA1ABC TU 73"), true);
    // Each of the three requests has asked for the timer once.
    EXPECT_EQ(s.resume_timers, 3);
    // Still busy: the resume posts itself again.
    s.send.resume_manual();
    EXPECT_EQ(s.resume_timers, 4);
    EXPECT_TRUE(s.starts.empty());
    // RIT is released but control is now busy, and either one alone holds the request back. The
    // count goes to 5.
    s.rit = false;
    s.control = true;
    s.send.resume_manual();
    EXPECT_EQ(s.resume_timers, 5);
    s.control = false;
    s.send.resume_manual();
    // Both flags are clear, so the request goes out once, and its queue place is emptied.
    ASSERT_EQ(s.starts.size(), 1u);
    EXPECT_EQ(s.starts[0].text, QStringLiteral("JA1ABC TU 73"));
    EXPECT_FALSE(s.send.pending_manual());
    // Logging is armed by the real start and not while the request waits.
    EXPECT_TRUE(s.send.pending_auto_log());
    // Nothing queued, or closing: the resume does nothing.
    s.send.resume_manual();
    s.state.set_closing(true);
    // This request stays unsent although the radio is free, since closing is set.
    s.send.queue_manual(SendRequest{QStringLiteral("X"), false});
    s.send.resume_manual();
    EXPECT_EQ(s.starts.size(), 1u);
}

// A macro key pressed during an Auto CQ call stops that call and is sent once the stop is
// reported.
TEST(SendRequest, QueuedBehindStoppedAutoCq)
{
    struct Case {
        const char *name;
        bool ok;
        QString message;
        // Runs after the request is queued and before the report, to change the conditions in
        // between.
        std::function<void(FakeStation &)> before_end;
        bool sent_after;
    };
    const auto none = [](FakeStation &) {};
    // The stop report counts as a go-ahead, since the request itself asked for the stop. Another
    // failure drops the request, and the gate and the closing flag are looked at again when the
    // report comes.
    const std::vector<Case> cases = {
        {"stop report", false, stop_text(), none, true},
        {"success", true, QStringLiteral("TX complete"), none, true},
        {"other failure", false, QStringLiteral("PTT lost"), none, false},
        {"gate closed meanwhile", false, stop_text(), [](FakeStation &s) { s.allowed = false; }, false},
        {"closing meanwhile", false, stop_text(), [](FakeStation &s) { s.state.set_closing(true); }, false},
    };
    for (const auto &c : cases) {
        FakeStation s;
        s.cq.start();
        ASSERT_TRUE(s.state.auto_cq_active()) << c.name;
        ASSERT_EQ(s.starts.size(), 1u) << c.name;
        s.send.send_macro(3);  // F4 during the Auto CQ transmission
        EXPECT_FALSE(s.state.auto_cq_active()) << c.name;
        EXPECT_EQ(s.engine_stops, 1) << c.name;
        // Still only the Auto CQ call: the new text must not start before the old one has ended.
        EXPECT_EQ(s.starts.size(), 1u) << c.name;
        // Nothing is armed yet, or the end of the CQ call could log a contact.
        EXPECT_FALSE(s.send.pending_auto_log()) << c.name;
        ASSERT_TRUE(s.send.pending_manual()) << c.name;
        c.before_end(s);
        s.worker_ends(c.ok, c.message);
        // The queue is empty in every case, sent or not, so a dropped request cannot come back
        // later.
        EXPECT_FALSE(s.send.pending_manual()) << c.name;
        EXPECT_EQ(s.starts.size(), c.sent_after ? 2u : 1u) << c.name;
        if (c.sent_after) {
            EXPECT_EQ(s.starts[1].text, QStringLiteral("JA1ABC TU 73 DE JA1ZZZ")) << c.name;
            // Now it is armed, because the TU 73 text is the one on air.
            EXPECT_TRUE(s.send.pending_auto_log()) << c.name;
        }
        EXPECT_FALSE(s.state.auto_cq_active()) << c.name << ": Auto CQ stays cancelled";
    }
}

// Follows a macro key and the typed field from press to send, including what each does while
// something is on air.
TEST(SendMacro, KeysAndTypedText)
{
    FakeStation closed;
    closed.allowed = false;
    // An empty macro would stop and show a message with the gate open. Here the gate is looked at
    // first, so neither happens.
    closed.macros[2].clear();
    closed.send.send_macro(2);
    EXPECT_TRUE(closed.statuses.empty()) << "a closed gate does nothing at all";
    EXPECT_EQ(closed.engine_stops, 0);

    FakeStation s;
    // A placeholder without a value goes out as written; it is not removed and does not block the
    // send.
    s.macros[2] = QStringLiteral("{UNSET_NAME_IS_KEPT}");
    s.send.send_macro(2);
    EXPECT_EQ(s.starts.back().text, QStringLiteral("{UNSET_NAME_IS_KEPT}"));
    s.worker_ends(true, QStringLiteral("TX complete"));
    // Blanks and line breaks alone count as empty.
    s.macros[2] = QStringLiteral("  \n  ");
    ASSERT_TRUE(s.send.send_text(QStringLiteral("RUNNING")));
    s.send.send_macro(2);
    EXPECT_EQ(s.engine_stops, 1) << "an empty macro stops the transmission";
    EXPECT_EQ(s.statuses.back(), std::make_pair(format(ui_text(u"{key} is empty"), arg("key", "F3")), 3000));

    FakeStation typed;
    typed.manual = QStringLiteral("  QRZ?  ");
    // One button does both: it sends the trimmed text when idle and stops when a transmission is
    // active.
    typed.send.manual_button();
    ASSERT_EQ(typed.starts.size(), 1u);
    EXPECT_EQ(typed.starts[0].text, QStringLiteral("QRZ?"));
    EXPECT_EQ(typed.manual, QStringLiteral("  QRZ?  ")) << "the field keeps its text";
    typed.send.manual_button();  // while active: STOP
    EXPECT_EQ(typed.engine_stops, 1);
    EXPECT_EQ(typed.starts.size(), 1u);
    typed.send.clear_manual();
    // Clearing the field stops as well. The token is still active after the first stop, as no
    // report has come.
    EXPECT_EQ(typed.engine_stops, 2);
    EXPECT_TRUE(typed.manual.isEmpty());
    // The transmission has to end first, or the blank text below would be refused as busy and the
    // check would prove nothing.
    typed.worker_ends(false, stop_text());
    typed.manual = QStringLiteral("   ");
    typed.send.send_manual();
    EXPECT_EQ(typed.starts.size(), 1u) << "blank text sends nothing";
}

// A stop drops the pending work at once but keeps the token until the transmitter reports, so
// nothing new can start while it is still ending.
TEST(SendStop, DropsQueuedWorkAndStaysActiveUntilReport)
{
    FakeStation s;
    s.send.send_macro(3);
    // Gives the stop both an armed log decision and a queued request to drop.
    s.send.queue_manual(SendRequest{QStringLiteral("Q"), false});
    s.send.stop_tx();
    EXPECT_EQ(s.state.active_tx_id(), 1) << "the stop is asynchronous";
    EXPECT_FALSE(s.send.pending_manual());
    EXPECT_FALSE(s.send.pending_auto_log());
    EXPECT_EQ(s.engine_stops, 1);
    // The stop also reaches the antenna tuner and the direct window, not just the engine.
    EXPECT_EQ(s.tuner_cancels, 1);
    EXPECT_EQ(s.direct_suppressed, 1);
    EXPECT_EQ(s.statuses.back(), std::make_pair(ui_text(u"TX stopped"), 2500));
    // The report of the stop ends the token, and with nothing armed no contact is added.
    s.worker_ends(false, stop_text());
    EXPECT_FALSE(s.state.active_tx_id());
    EXPECT_EQ(s.qsos_added, 0);
}

// A transcript that cannot be written is shown and the road goes on.
TEST(SendTranscript, FailureDoesNotStopTheRoad)
{
    FakeStation s;
    s.transcript_fails = true;
    // Auto CQ is used because its run depends on each transmission being properly ended.
    s.cq.start();
    ASSERT_EQ(s.starts.size(), 1u);
    EXPECT_EQ(s.cards.size(), 1u) << "the card is still added";
    EXPECT_EQ(s.statuses.back().first, QStringLiteral("TX started"));
    // Looked up in the history, since "TX started" has already followed it.
    EXPECT_TRUE(s.has_status(format(ui_text(u"Could not write the sent text to the transcript: {error}"),
                                    arg("error", "disk full"))));
    // A failed end writes an aborted line, so the transcript throws a second time, now during the
    // clean-up.
    s.worker_ends(false, QStringLiteral("PTT lost"));
    EXPECT_FALSE(s.state.active_tx_id());
    EXPECT_FALSE(s.state.auto_cq_active()) << "Auto CQ is not left transmitting";
    EXPECT_FALSE(s.cq.inflight());

    FakeStation t;
    t.transcript_fails = true;
    // The empty call forces a skip notice, which brings another failing write at the end of a
    // successful transmission.
    t.call.clear();
    t.send.send_macro(3);
    // Queued behind the running F4, so it can start only if the end gets past the failed write.
    t.send.queue_manual(SendRequest{QStringLiteral("NEXT"), false});
    t.worker_ends(true, QStringLiteral("TX complete"));
    EXPECT_TRUE(t.has_status(ui_text(u"Auto log skipped: ") + ui_text(u"Contact CALL is empty")));
    ASSERT_EQ(t.starts.size(), 2u) << "the queued request still runs";
    EXPECT_EQ(t.starts[1].text, QStringLiteral("NEXT"));
}

}  // namespace
}  // namespace ravelk
