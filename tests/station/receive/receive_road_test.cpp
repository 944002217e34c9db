// Receive runs: how they grow, how each one ends, and what a finished run
// reaches (transcript, printer, card, capture).
#include "core/error.h"
#include "station/receive/receive_road.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Records what the road asks of the window, with a clock the test moves.
class FakeHost : public ReceiveRoadHost {
public:
    // The answers the road gets when it asks. The defaults let events through: decoding on, no
    // transmission, buffered mode, and a generation of 7 that matches the default in ch() and
    // brk(). Tests change them directly, also while a road is in use.
    bool decode = true;
    bool tx = false;
    long long generation = 7;
    bool buffered = true;
    int ignore = 0;
    double clock = 100.0;
    DecoderTimes times;
    bool transcript_fails = false;

    // What the road has done to the host so far. The preview flag stands for a provisional card on
    // screen; the lists keep their entries in order of arrival, so comparing a whole list also
    // catches duplicates.
    bool preview = false;
    QString preview_text;
    QStringList transcript, printed, cards, captured, errors, sub;
    int idle_restarts = 0;
    int idle_stops = 0;
    int decoded_count = 0;
    int previews_added = 0;

    bool decode_enabled() const override { return decode; }
    bool transmitting() const override { return tx; }
    long long decode_generation() const override { return generation; }
    bool buffered_mode() const override { return buffered; }
    int ignore_chars() const override { return ignore; }
    double now() const override { return clock; }
    DecoderTimes decoder_times() const override { return times; }
    void decoded(double) override { ++decoded_count; }
    void sub_char(const QString &c) override { sub << c; }
    void restart_idle_timer() override { ++idle_restarts; }
    void stop_idle_timer() override { ++idle_stops; }
    bool has_preview() const override { return preview; }
    void show_preview(const QString &text) override
    {
        // Counts a preview only when none was showing, so repeated updates of one growing card
        // count once.
        if (!preview)
            ++previews_added;
        preview = true;
        preview_text = text;
    }
    void finish_preview(const QString &text) override
    {
        // Puts the text in the same list as add_card. Tests can then expect the same cards in live
        // and buffered mode, and a run that was both finished in place and added again would show
        // up twice.
        preview = false;
        cards << text;
    }
    void remove_preview() override
    {
        preview = false;
        preview_text.clear();
    }
    void write_transcript(const QString &content) override
    {
        // Throws before recording, so a failed write leaves no entry in the transcript list.
        if (transcript_fails)
            throw IoError(QStringLiteral("disk full"), QStringLiteral("/x"));
        transcript << content;
    }
    void submit_printer(const QString &text) override { printed << text; }
    void add_card(const QString &text) override { cards << text; }
    void capture(const QString &text) override { captured << text; }
    void transcript_failed(const QString &error) override { errors << error; }
};

// A decoded character. The time matters in buffered mode, where the idle check measures from it.
CharEvent ch(const QString &c, long long generation = 7, double time = 100.0)
{
    return CharEvent{generation, c, time, true};
}
CharEvent brk(long long generation = 7)
{
    // An event without a character is a break in the signal.
    return CharEvent{generation, std::nullopt, 100.0, false};
}

void feed(ReceiveRoad &road, const QString &text)
{
    for (QChar c : text)
        road.rx_char(ch(QString(c)));
}

// One row of the table of run endings. An empty card means that the run must not be written to the
// transcript either, whether it stays open or is thrown away.
struct EndingCase {
    const char *name;
    bool buffered;
    const char *text;   // fed character by character
    bool send_break;    // a break after the text
    const char *card;   // the card expected, empty for none
    const char *left;   // what stays in the run
};

class RunEndings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(RunEndings, EndsOrKeepsTheRun)
{
    const EndingCase &c = GetParam();
    FakeHost host;
    host.buffered = c.buffered;
    ReceiveRoad road(host);
    feed(road, QString::fromLatin1(c.text));
    if (c.send_break)
        road.rx_char(brk());
    const QString card = QString::fromLatin1(c.card);
    if (card.isEmpty()) {
        EXPECT_TRUE(host.cards.isEmpty()) << host.cards.join('|').toStdString();
        EXPECT_TRUE(host.transcript.isEmpty());
    } else {
        // A finished run reaches all four places exactly once, with its blanks squeezed: "CQ
        // JX1XXX" becomes "CQ JX1XXX". The transcript alone gets the "RX " prefix.
        EXPECT_EQ(host.cards, QStringList{card});
        EXPECT_EQ(host.transcript, QStringList{QStringLiteral("RX ") + card});
        EXPECT_EQ(host.printed, QStringList{card});
        EXPECT_EQ(host.captured, QStringList{card});
    }
    // Compares the raw run, in which blanks are not squeezed.
    EXPECT_EQ(road.rx_buffer(), QString::fromLatin1(c.left));
}

// A break ends a run in buffered mode but not in live mode, while CR and LF end it in both. The
// character that ends a line is not kept: after "CQ DE JX1XXX\nK" the new run holds just "K". On a
// run of blanks a line end changes nothing and the three blanks stay, whereas a break empties the
// run without writing it.
INSTANTIATE_TEST_SUITE_P(
    Table, RunEndings,
    ::testing::Values(
        EndingCase{"BufferedBreakEnds", true, "CQ  JX1XXX", true, "CQ JX1XXX", ""},
        EndingCase{"LiveBreakKeeps", false, "CQ JX1XXX", true, "", "CQ JX1XXX"},
        EndingCase{"LineFeedEnds", true, "CQ DE JX1XXX\nK", false, "CQ DE JX1XXX", "K"},
        EndingCase{"CarriageReturnEndsLive", false, "TU 5NN\r", false, "TU 5NN", ""},
        EndingCase{"LineEndAfterBlanksKeeps", true, "   \n", false, "", "   "},
        EndingCase{"LineEndOnEmptyRunKeeps", false, "\r\n", false, "", ""},
        EndingCase{"BreakOnBlanksOnly", true, "  ", true, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The limit holds in both modes. The character that goes over it still belongs to the closed run,
// so nothing is lost and the next run starts empty.
TEST(ReceiveRoad, The301stCharacterClosesTheRunItselfIncluded)
{
    for (bool buffered : {true, false}) {
        FakeHost host;
        host.buffered = buffered;
        ReceiveRoad road(host);
        QString text;
        // Places a blank at each tenth position. Blanks count towards the limit, and the 300th
        // character is one (299 % 10 = 9), so the closing Z stands apart as a word of its own.
        for (int i = 0; i < 300; ++i)
            text += (i % 10 == 9) ? QChar(' ') : QChar('A' + i % 26);
        feed(road, text);
        EXPECT_TRUE(host.transcript.isEmpty()) << "300 characters stay one open run";
        EXPECT_EQ(road.rx_buffer().size(), 300);
        road.rx_char(ch(QStringLiteral("Z")));
        ASSERT_EQ(host.cards.size(), 1) << buffered;
        EXPECT_EQ(host.cards.front(), (text + QStringLiteral("Z")).simplified());
        EXPECT_TRUE(road.rx_buffer().isEmpty());
        EXPECT_FALSE(host.preview);
    }
}

struct GateCase {
    const char *name;
    bool decode;
    bool tx;
    long long event_generation;
    bool accepted;
};

class Gate : public ::testing::TestWithParam<GateCase> {};

// The character and the break carry the same generation, so an accepted pair makes a complete run
// and a dropped pair must leave neither a buffer nor a transcript entry.
TEST_P(Gate, DropsEventsOfAnOldGenerationOrWhileOff)
{
    const GateCase &c = GetParam();
    FakeHost host;
    host.decode = c.decode;
    host.tx = c.tx;
    ReceiveRoad road(host);
    road.rx_char(ch(QStringLiteral("A"), c.event_generation));
    road.rx_char(brk(c.event_generation));
    EXPECT_EQ(road.rx_buffer().isEmpty() && host.transcript.isEmpty(), !c.accepted);
    // One entry for two accepted events: the break does not pass on a character.
    EXPECT_EQ(host.sub.size(), c.accepted ? 1 : 0);
    EXPECT_EQ(host.decoded_count, c.accepted ? 1 : 0);
    // Opens the gate and sends a valid break. Had the dropped "A" been stored unseen, this break
    // would now write it.
    host.decode = true;
    host.tx = false;
    road.rx_char(brk());
    EXPECT_EQ(host.transcript.size(), c.accepted ? 1 : 0) << "a dropped event leaves no trace";
}

// The generation must match exactly. An event numbered 8 is refused by a host at 7 just as one
// numbered 6 is.
INSTANTIATE_TEST_SUITE_P(Table, Gate,
                         ::testing::Values(GateCase{"Current", true, false, 7, true},
                                           GateCase{"OlderGeneration", true, false, 6, false},
                                           GateCase{"NewerGeneration", true, false, 8, false},
                                           GateCase{"DecodeOff", false, false, 7, false},
                                           GateCase{"Transmitting", true, true, 7, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Three characters arrive and two count as decoded, but the blank is still passed on to sub_char,
// which needs the text complete.
TEST(ReceiveRoad, BlankCharactersAreNotReportedAsDecoded)
{
    FakeHost host;
    ReceiveRoad road(host);
    feed(road, QStringLiteral("A B"));
    EXPECT_EQ(host.decoded_count, 2);
    EXPECT_EQ(host.sub, (QStringList{"A", " ", "B"}));
}

struct IdleCase {
    const char *name;
    bool buffered;
    double last_char;       // time carried by the character (buffered) or the clock then (live)
    double signal;          // decoder's last_signal_time
    double frame;           // decoder's last_frame_wall_time
    double now;
    bool ends;
};

class IdleCheck : public ::testing::TestWithParam<IdleCase> {};

// Feeds one character, moves the clock and runs the idle check once. The run either ends or the
// timer is started again for another look.
TEST_P(IdleCheck, EndsTheRunOnlyAfterTheLimit)
{
    const IdleCase &c = GetParam();
    FakeHost host;
    host.buffered = c.buffered;
    // The third value, 0.22 seconds, is the limit the buffered cases are measured against.
    host.times = DecoderTimes{c.signal, c.frame, 0.22};
    // Buffered mode measures from the time in the event and live mode from the clock at arrival.
    // Setting both to the same value lets one column serve both.
    host.clock = c.last_char;
    ReceiveRoad road(host);
    road.rx_char(ch(QStringLiteral("K"), 7, c.last_char));
    // Taken after the character, which may itself have started the timer, so that the check's own
    // restart is counted alone.
    const int restarts = host.idle_restarts;
    host.clock = c.now;
    road.check_idle();
    EXPECT_EQ(host.transcript.size(), c.ends ? 1 : 0);
    EXPECT_EQ(host.idle_restarts, restarts + (c.ends ? 0 : 1));
    EXPECT_EQ(road.rx_buffer().isEmpty(), c.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdleCheck,
    ::testing::Values(IdleCase{"BufferedWithinContinuity", true, 10.0, 0.0, 10.1, 10.25, false},
                      IdleCase{"BufferedPastContinuity", true, 10.0, 0.0, 10.0, 10.25, true},
                      IdleCase{"BufferedSignalDoesNotCount", true, 10.0, 12.0, 0.0, 10.3, true},
                      IdleCase{"LiveWithinOneAndAHalf", false, 10.0, 0.0, 0.0, 11.4, false},
                      IdleCase{"LiveMarkToneKeepsItOpen", false, 10.0, 12.0, 0.0, 13.0, false},
                      IdleCase{"LivePastTheTone", false, 10.0, 12.0, 0.0, 13.6, true}),
    [](const auto &info) { return std::string(info.param.name); });

// With nothing received there is no run to wait for, so the check must not start the timer again.
TEST(ReceiveRoad, IdleCheckOnAnEmptyRunDoesNothing)
{
    FakeHost host;
    ReceiveRoad road(host);
    road.check_idle();
    EXPECT_EQ(host.idle_restarts, 0);
    EXPECT_EQ(host.idle_stops, 0);
}

struct ThresholdCase {
    const char *name;
    bool buffered;
    int ignore;
    const char *text;
    bool card;
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

// The threshold decides about the card and the capture alone. Transcript and printer get the run
// however short it is.
TEST_P(Threshold, ShortRunsReachTranscriptAndPrinterButNoCard)
{
    const ThresholdCase &c = GetParam();
    FakeHost host;
    host.buffered = c.buffered;
    host.ignore = c.ignore;
    ReceiveRoad road(host);
    feed(road, QString::fromLatin1(c.text));
    EXPECT_EQ(host.preview, !c.buffered) << "live mode shows the run as it grows";
    // Ends the run directly, with capture allowed, so the outcome depends on the threshold and not
    // on a break or line end.
    road.finalize(true);
    const QString text = QString::fromLatin1(c.text).simplified();
    EXPECT_EQ(host.transcript, QStringList{QStringLiteral("RX ") + text});
    EXPECT_EQ(host.printed, QStringList{text});
    EXPECT_EQ(host.cards, c.card ? QStringList{text} : QStringList{});
    EXPECT_EQ(host.captured, c.card ? QStringList{text} : QStringList{});
    EXPECT_FALSE(host.preview) << "the provisional card is gone or finished";
}

// A card needs more characters than the threshold, counted after the blanks are squeezed. With 3,
// "TU5" has three and gets none, "TU " shrinks to two, and "TU 5" has four because its inner blank
// counts.
INSTANTIATE_TEST_SUITE_P(Table, Threshold,
                         ::testing::Values(ThresholdCase{"BufferedTUAtThree", true, 3, "TU", false},
                                           ThresholdCase{"LiveTUAtThree", false, 3, "TU", false},
                                           ThresholdCase{"ExactlyTheThreshold", true, 3, "TU5", false},
                                           ThresholdCase{"TrailingBlankNotCounted", true, 3, "TU ", false},
                                           ThresholdCase{"OneMore", true, 3, "TU 5", true},
                                           ThresholdCase{"ZeroShowsEverything", true, 0, "K", true},
                                           ThresholdCase{"LiveZero", false, 0, "K", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReceiveRoad, LivePreviewGrowsAndBecomesTheFinishedCardInPlace)
{
    FakeHost host;
    host.buffered = false;
    ReceiveRoad road(host);
    // These blanks stay in the run, but they are gone from the text shown once letters follow.
    feed(road, QStringLiteral("  "));
    EXPECT_FALSE(host.preview) << "no provisional card for blanks only";
    feed(road, QStringLiteral("CQ  TEST"));
    // Eight characters were fed and the one provisional card was updated, not added anew.
    EXPECT_EQ(host.previews_added, 1);
    EXPECT_EQ(host.preview_text, QStringLiteral("CQ TEST"));
    road.rx_char(ch(QStringLiteral("\n")));
    EXPECT_EQ(host.cards, QStringList{QStringLiteral("CQ TEST")}) << "finished in place, not added again";
    EXPECT_EQ(host.captured, QStringList{QStringLiteral("CQ TEST")});
}

// finalize(false) still writes and shows the run; it only keeps the text from filling the contact
// fields.
TEST(ReceiveRoad, TransmissionStartWritesTheRunWithoutCapture)
{
    FakeHost host;
    ReceiveRoad road(host);
    feed(road, QStringLiteral("CQ DE JX1XXX"));
    road.finalize(false);
    EXPECT_EQ(host.transcript, QStringList{QStringLiteral("RX CQ DE JX1XXX")});
    EXPECT_EQ(host.cards, QStringList{QStringLiteral("CQ DE JX1XXX")});
    EXPECT_TRUE(host.captured.isEmpty());
}

TEST(ReceiveRoad, DiscardWritesNothing)
{
    for (bool buffered : {true, false}) {
        FakeHost host;
        host.buffered = buffered;
        ReceiveRoad road(host);
        feed(road, QStringLiteral("CQ DE JX1"));
        road.discard();
        EXPECT_TRUE(road.rx_buffer().isEmpty());
        EXPECT_FALSE(host.preview);
        // Tries the two other ways a run could end, to show that nothing of the discarded text is
        // left to be written.
        road.check_idle();
        road.rx_char(brk());
        EXPECT_TRUE(host.transcript.isEmpty());
        EXPECT_TRUE(host.cards.isEmpty());
    }
}

// Decoding goes off while a run is open. Ending that run then removes its provisional card without
// putting a finished one in its place.
TEST(ReceiveRoad, DecodeOffAtTheEndShowsAndWritesNothing)
{
    FakeHost host;
    host.buffered = false;
    ReceiveRoad road(host);
    feed(road, QStringLiteral("CQ TEST"));
    host.decode = false;
    road.finalize(true);
    EXPECT_FALSE(host.preview);
    EXPECT_TRUE(host.cards.isEmpty());
    EXPECT_TRUE(host.transcript.isEmpty());
}

TEST(ReceiveRoad, SwitchingLiveToBufferedKeepsTheRun)
{
    FakeHost host;
    host.buffered = false;
    ReceiveRoad road(host);
    feed(road, QStringLiteral("CQ TE"));
    ASSERT_TRUE(host.preview);
    host.buffered = true;
    // The mode is asked of the host, so after a switch paint_preview has to be called to bring the
    // screen in line. It takes the card away but leaves the run as it was.
    road.paint_preview();
    EXPECT_FALSE(host.preview);
    EXPECT_EQ(road.rx_buffer(), QStringLiteral("CQ TE"));
    feed(road, QStringLiteral("ST"));
    // The text from before and after the switch forms one run, and the break ends it because the
    // mode is now buffered.
    road.rx_char(brk());
    EXPECT_EQ(host.cards, QStringList{QStringLiteral("CQ TEST")});
    host.buffered = false;
    feed(road, QStringLiteral("DE X"));
    host.buffered = true;
    // Hides the preview first, so that the next call has to bring it back from the stored run with
    // no new character arriving.
    road.paint_preview();
    host.buffered = false;
    road.paint_preview();
    EXPECT_TRUE(host.preview) << "switching to live shows the current run at once";
    EXPECT_EQ(host.preview_text, QStringLiteral("DE X"));
}

TEST(ReceiveRoad, TranscriptFailureStillPrintsShowsAndCaptures)
{
    for (bool buffered : {true, false}) {
        FakeHost host;
        host.buffered = buffered;
        host.transcript_fails = true;
        ReceiveRoad road(host);
        feed(road, QStringLiteral("CQ DE JX1XXX"));
        // The write error must stay inside the road. If it escaped, the printer, the card and the
        // capture would lose a run that was received correctly.
        EXPECT_NO_THROW(road.rx_char(ch(QStringLiteral("\n"))));
        // The host is given the message alone, without the path that the error also carries.
        EXPECT_EQ(host.errors, QStringList{QStringLiteral("disk full")});
        EXPECT_EQ(host.printed, QStringList{QStringLiteral("CQ DE JX1XXX")});
        EXPECT_EQ(host.cards, QStringList{QStringLiteral("CQ DE JX1XXX")});
        EXPECT_EQ(host.captured, QStringList{QStringLiteral("CQ DE JX1XXX")});
        host.transcript_fails = false;
        // Shows that the failed run was cleared: the next one holds just "TU", with nothing of the
        // earlier text in front.
        feed(road, QStringLiteral("TU\n"));
        EXPECT_EQ(host.transcript, QStringList{QStringLiteral("RX TU")}) << "the road goes on";
    }
}

} // namespace
} // namespace ravelk
