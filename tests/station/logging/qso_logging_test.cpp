// Logging a QSO from the Current QSO fields into the real monthly log, the
// log backups around it, and the latest-QSO tables.
#include "core/config.h"
#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/logging_store.h"
#include "core/paths.h"
#include "core/timebase.h"
#include "core/ui/prompts.h"
#include "logbook/adif.h"
#include "logbook/backup.h"
#include "logbook/ui/qso_datetime.h"
#include "logbook/ui/qso_frequency_dialog.h"
#include "station/logging/log_backup.h"
#include "station/logging/qso_logging.h"
#include "support/qso_builder.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using ravelk::test::ui_key;
using ravelk::test::ui_text;

using namespace ravelk;

namespace {

struct Shown {
    Prompts::Kind kind;
    QString title;
    QString text;
};

// Message boxes become a list; `events` is shared with the host so that the
// order of boxes and other steps can be checked.
class RecordingPrompts : public Prompts {
public:
    // Keeps a reference, so the list must outlive this object. The fixture passes host.events and
    // declares `host` before `boxes`, which gives that order at construction and at destruction.
    explicit RecordingPrompts(QStringList &events) : events_(events) {}
    void message(Kind kind, QWidget *, const QString &title, const QString &text) override
    {
        shown.push_back({kind, title, text});
        events_ << QStringLiteral("box:") + title;
    }
    // Answers at once with the default button, so no test stops at a modal box. Questions are not
    // recorded, so a check that `shown` is empty says nothing about them.
    bool question(QWidget *, const QString &, const QString &, bool default_yes) override { return default_yes; }
    std::vector<Shown> shown;

private:
    QStringList &events_;
};

// Plays both the host and the status sink, and the fixture passes the same object for each. Steps
// whose order matters go into `events`; the others are just counted, so a test can check how often
// they ran but not when.
class FakeHost : public QSOLoggingHost, public StatusSink {
public:
    // The connection is looked up through the lambda, so a test changes it by assigning
    // `is_connected`. The lambda holds `this`, so the object must stay where it was built.
    FakeHost() { state.set_connected_source([this] { return is_connected; }); }
    QWidget *dialog_parent() override { return nullptr; }
    std::optional<std::int64_t> current_freq_hz() const override { return current; }
    std::optional<std::int64_t> last_known_freq_hz() const override { return last_known; }
    std::optional<std::int64_t> request_qso_frequency(const QString &call) override
    {
        // Recorded before the answer is fetched, so a question that is cancelled still counts as
        // asked. With no `answer` set the result is empty, which means cancelled.
        asked.push_back(call);
        events << QStringLiteral("ask");
        return answer ? answer(call) : std::nullopt;
    }
    void show_status(const QString &text, int ms) override
    {
        status.push_back({text, ms});
        events << QStringLiteral("status");
    }
    void warn(const QString &, const QString &) override {}
    void clear_pending_auto_log() override { ++pending_cleared; }
    void remember_qso_options() override { ++remembered; }
    void refresh_latest_qsos() override
    {
        ++latest_refreshed;
        events << QStringLiteral("latest");
    }
    void unlock_call() override { ++unlocked; }
    void refresh_macros() override { ++macros_refreshed; }
    bool backup_logs() override
    {
        // With no `backup` set this reports success but leaves pending_qsos as it is. Resetting
        // the counter is the work of LogBackup, so tests without a real one see the stepped value
        // afterwards.
        events << QStringLiteral("backup");
        return backup ? backup() : true;
    }
    void hand_to_links(const QSORecord &record) override
    {
        handed.push_back(record);
        events << QStringLiteral("links");
    }

    StationState state;
    bool is_connected = true;
    // A connected radio with a reading is the default, so a test that does not touch these fields
    // logs 7.041 MHz and never reaches the frequency question.
    std::optional<std::int64_t> current = 7'041'000;
    std::optional<std::int64_t> last_known;
    std::function<std::optional<std::int64_t>(const QString &)> answer;
    std::function<bool()> backup;
    QStringList asked;
    std::vector<std::pair<QString, int>> status;
    int pending_cleared = 0, remembered = 0, latest_refreshed = 0, unlocked = 0, macros_refreshed = 0;
    std::vector<QSORecord> handed;
    QStringList events;
};

// Builds the logging object on real widgets, a real settings store, a real ADIF log and a real
// transcript, all below a temporary folder. Only the host, the message boxes and the clock are
// replaced. The order of the members matters, because the logging object works on the ones
// declared before it.
class QSOLoggingTest : public ::testing::Test {
protected:
    QSOLoggingTest()
    {
        // Comes first, so that path lookups made while the other objects are built already lead
        // into the temporary folder.
        paths::override_root(root.path());
        store = std::make_unique<ConfigStore>(root.path() + QStringLiteral("/config/ravelk.json"),
                                              root.path() + QStringLiteral("/config/macros.json"));
        adif = std::make_unique<ADIFLog>(log_dir());
        transcript = std::make_unique<TranscriptLogger>(log_dir());
        // Registers a plain pointer to a member of this fixture, so the destructor has to take it
        // back before the member is gone.
        set_prompts(&boxes);
        // The fields are children of `panel`, which deletes them. The raw pointers in the fixture
        // own nothing.
        for (QLineEdit **field : {&q_call, &rst_s, &rst_r, &sent, &rcvd, &my_call})
            *field = new QLineEdit(&panel);
        sent_fixed = new QCheckBox(&panel);
        // The clock reads `now` from the fixture each time it is called, so the widget and the
        // logging object agree on the same fixed time.
        q_datetime = new QSODatetime(&panel, QStringLiteral("JST"),
                                     QSOClock{[this] { return now; }, [] { return 0.0; }});
        // Padded and in lower case on purpose: the logged station callsign is expected as JA1ZZZ.
        my_call->setText(QStringLiteral(" ja1zzz "));
        rst_s->setText(QStringLiteral("599"));
        rst_r->setText(QStringLiteral("599"));
        sent->setText(QStringLiteral("001"));
        // `qsos` is shared with the logging object, so a test sees each new contact there as well
        // as in the file.
        logging = std::make_unique<QSOLogging>(
            host, host.state, host, QSOEntryFields{q_call, rst_s, rst_r, sent, rcvd, my_call, sent_fixed, q_datetime}, *store, *adif,
            *transcript, qsos, [this] { return now; });
    }
    ~QSOLoggingTest() override
    {
        // The prompts, the write fault and the path root are set for the whole process. Left in
        // place they would reach the next test, and the prompts pointer would refer to a destroyed
        // object.
        set_prompts(nullptr);
        ConfigStore::set_write_fault_for_tests({});
        paths::override_root({});
    }

    QString log_dir() const { return root.path() + QStringLiteral("/logdata"); }
    // Reads the contacts back through the ADIF log and not from `qsos`, so a test can tell what
    // reached the disk from what is held in memory.
    std::vector<QSORecord> logged() { return adif->load_recent({}, std::nullopt, true); }
    QStringList adi_files() const
    {
        // Sorted by name, which for YYYYMM names is also the order of time. A folder that does not
        // exist gives an empty list, and a directory ending in .adi is not counted.
        return QDir(log_dir()).entryList({QStringLiteral("*.adi")}, QDir::Files, QDir::Name);
    }
    QString transcript_text() const
    {
        return QString::fromUtf8(test::read_file(transcript->path_for()));
    }
    // Runs `act` once the frequency question is on screen.
    static void when_frequency_dialog(std::function<void(QSOFrequencyDialog *)> act)
    {
        // Must be called before the code that opens the dialog, because that code blocks in the
        // dialog's own event loop. The timer is queued now and fires inside that loop.
        QTimer::singleShot(0, [act] {
            (void)QTest::qWaitFor(
                [] { return qobject_cast<QSOFrequencyDialog *>(QApplication::activeModalWidget()) != nullptr; },
                5000);
            // If no dialog appears within five seconds the cast gives nullptr, so each callback
            // has to check the pointer before using it.
            act(qobject_cast<QSOFrequencyDialog *>(QApplication::activeModalWidget()));
        });
    }

    // Declared first and so destroyed last: the folder is removed after the objects that work on
    // files in it.
    QTemporaryDir root;
    // Five minutes into October in UTC, and 09:05:42 the same day in JST. The seconds are not
    // zero, so a contact logged from the clock shows whether they are kept.
    QDateTime now = QDateTime(QDate(2026, 10, 1), QTime(0, 5, 42), timebase::UTC);
    std::unique_ptr<ConfigStore> store;
    std::unique_ptr<ADIFLog> adif;
    std::unique_ptr<TranscriptLogger> transcript;
    std::vector<QSORecord> qsos;
    FakeHost host;
    // Takes host.events, so boxes and host steps end up in one list in the order they happened.
    RecordingPrompts boxes{host.events};
    QWidget panel;
    QLineEdit *q_call = nullptr, *rst_s = nullptr, *rst_r = nullptr, *sent = nullptr, *rcvd = nullptr,
              *my_call = nullptr;
    QCheckBox *sent_fixed = nullptr;
    QSODatetime *q_datetime = nullptr;
    // Declared last and so destroyed first, while the widgets, the host and the stores it refers
    // to still exist.
    std::unique_ptr<QSOLogging> logging;
};

TEST_F(QSOLoggingTest, LogsTheFieldsAndPreparesTheNextContact)
{
    // Spaces inside a callsign are removed as well as those around it, and letters become
    // capitals, giving JH1ABC. The received text is treated differently: it is trimmed but keeps
    // its inner space, giving "599 13".
    q_call->setText(QStringLiteral(" jh1 abc "));
    rcvd->setText(QStringLiteral(" 599 13 "));
    sent->setText(QStringLiteral(" 014 "));
    logging->_add_qso();

    const std::vector<QSORecord> records = logged();
    ASSERT_EQ(records.size(), 1u);
    const QSORecord &r = records[0];
    EXPECT_EQ(r.call, QStringLiteral("JH1ABC"));
    EXPECT_EQ(r.station_callsign, QStringLiteral("JA1ZZZ"));
    EXPECT_EQ(r.sent, QStringLiteral("014"));
    EXPECT_EQ(r.rcvd, QStringLiteral("599 13"));
    EXPECT_EQ(r.freq_hz, std::optional<std::int64_t>(7'041'000));
    // The full time including the 42 seconds survives the round trip through the file.
    EXPECT_EQ(r.when_utc->toUTC(), now);
    EXPECT_EQ(adi_files(), QStringList{QStringLiteral("202610.adi")});
    ASSERT_EQ(qsos.size(), 1u);
    // The record in memory must equal the one read back, so nothing may be cleaned up on just one
    // of the two ways.
    EXPECT_EQ(qsos[0], r);

    EXPECT_TRUE(q_call->text().isEmpty());
    EXPECT_TRUE(rcvd->text().isEmpty());
    // The report stays for the next contact, while the callsign and the received text are cleared
    // and the serial steps from 014 to 015 with its width kept.
    EXPECT_EQ(rst_s->text(), QStringLiteral("599"));
    EXPECT_EQ(sent->text(), QStringLiteral("015"));
    EXPECT_EQ(host.pending_cleared, 1);
    EXPECT_EQ(host.remembered, 1);
    EXPECT_EQ(host.unlocked, 1);
    EXPECT_EQ(host.macros_refreshed, 1);
    ASSERT_EQ(host.handed.size(), 1u);
    EXPECT_EQ(host.handed[0], r);
    EXPECT_TRUE(host.asked.isEmpty());
    EXPECT_TRUE(boxes.shown.empty());
    // No "backup" here, because periodic backups are not enabled in the settings. The links come
    // last, after the status line and the latest-QSO tables.
    EXPECT_EQ(host.events, (QStringList{QStringLiteral("status"), QStringLiteral("latest"), QStringLiteral("links")}));
    ASSERT_EQ(host.status.size(), 1u);
    EXPECT_EQ(host.status[0].first, format(ui_text(u"Added {call} to {file}"),
                                           arg(QStringLiteral("call"), QStringLiteral("JH1ABC")),
                                           arg(QStringLiteral("file"), QStringLiteral("202610.adi"))));
    EXPECT_EQ(host.status[0].second, 4000);
    EXPECT_TRUE(transcript_text().endsWith(
        QStringLiteral(" | QSO JH1ABC RSTS=599 SENT=014 RSTR=599 RCVD=599 13\r\n")));
    // Counted and saved.
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 1);
    // A second store opened on the same files sees the count, which shows that it was written out
    // and not just changed in memory.
    const ConfigStore reread(store->config_path(), store->macro_path());
    EXPECT_EQ(reread.whole({"backup", "pending_qsos"}), 1);
}

TEST_F(QSOLoggingTest, EmptyReportsAreLoggedAs599)
{
    struct Case {
        const char *rst_s, *rst_r, *logged_s, *logged_r;
    };
    // Text of spaces counts as empty and becomes 599. Other text is trimmed and logged as typed,
    // so " 57N " gives 57N and 5NN is not turned into digits.
    const Case cases[] = {
        {"", "", "599", "599"}, {"  ", "579", "599", "579"}, {" 57N ", "", "57N", "599"}, {"5NN", "5NN", "5NN", "5NN"}};
    for (const Case &c : cases) {
        q_call->setText(QStringLiteral("JA1ABC"));
        rst_s->setText(QString::fromLatin1(c.rst_s));
        rst_r->setText(QString::fromLatin1(c.rst_r));
        logging->_add_qso();
        // Stops the test before back() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(qsos.empty());
        EXPECT_EQ(qsos.back().rst_sent, QString::fromLatin1(c.logged_s)) << c.rst_s;
        EXPECT_EQ(qsos.back().rst_rcvd, QString::fromLatin1(c.logged_r)) << c.rst_r;
        // The fields themselves keep what was typed.
        EXPECT_EQ(rst_s->text(), QString::fromLatin1(c.rst_s));
        EXPECT_EQ(rst_r->text(), QString::fromLatin1(c.rst_r));
    }
    // The four contacts all carry the same clock time, so comparing by index also requires that
    // contacts of equal time come back in the order they were logged.
    const std::vector<QSORecord> records = logged();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].rst_sent, QString::fromLatin1(cases[i].logged_s));
        EXPECT_EQ(records[i].rst_rcvd, QString::fromLatin1(cases[i].logged_r));
    }
}

// Text made up purely of ASCII digits steps by one, and anything else comes back unchanged.
// Leading zeros keep the width, so 0099 gives 0100, and a carry out of the first digit adds one,
// so 999 gives 1000. The last case has twenty nines, more than a 64-bit integer can hold, so the
// step cannot go through one.
TEST(NextSerial, Cases)
{
    const std::pair<const char *, const char *> cases[] = {
        {"001", "002"},   {"0099", "0100"}, {"099", "100"},   {"999", "1000"}, {"9", "10"},
        {"0", "1"},       {"0000", "0001"}, {"5NN", "5NN"},   {"", ""},        {"12A", "12A"},
        {"A12", "A12"},   {"1 2", "1 2"},   {"１２", "１２"}, // full-width digits are not a serial
        {"99999999999999999999", "100000000000000000000"},
    };
    // Read as UTF-8 because of the full-width digits; fromLatin1, used in the other tables, would
    // turn each of them into several wrong characters.
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(next_serial(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
}

TEST_F(QSOLoggingTest, SentSerialStepsUnlessFixed)
{
    struct Case {
        const char *sent;
        bool fixed;
        const char *after;
    };
    // The typed " 12 " is logged as 12 and leaves 13 in the field. With the fixed box ticked, 0099
    // is logged and stays 0099. Text that is no serial stays the same without the box.
    const Case cases[] = {{"0099", false, "0100"}, {"999", false, "1000"}, {" 12 ", false, "13"},
                          {"5NN", false, "5NN"},   {"", false, ""},        {"0099", true, "0099"},
                          {"25", true, "25"}};
    for (const Case &c : cases) {
        q_call->setText(QStringLiteral("JA1ABC"));
        sent->setText(QString::fromLatin1(c.sent));
        sent_fixed->setChecked(c.fixed);
        // Taken before each contact, so the check below asks for exactly one more call per
        // contact, also when the serial is fixed or is not a number.
        const int remembered = host.remembered;
        logging->_add_qso();
        EXPECT_EQ(sent->text(), QString::fromLatin1(c.after)) << c.sent << " fixed=" << c.fixed;
        EXPECT_EQ(qsos.back().sent, QString::fromLatin1(c.sent).trimmed());
        EXPECT_EQ(host.remembered, remembered + 1);
    }
}

TEST_F(QSOLoggingTest, ManualTimeIsReadInTheWidgetsZone)
{
    struct Case {
        const char *zone;
        const char *typed;
        QDateTime utc;
        const char *file;
    };
    const QTimeZone utc = timebase::UTC;
    // JST is nine hours ahead of UTC, so 23:30 becomes 14:30 on the same day. The month file
    // follows the UTC date: 2026-10-01 08:30 JST is 23:30 on 30 September and goes to 202609.adi,
    // while the same text read as UTC goes to 202610.adi. 2027-01-01 00:10 JST even falls into the
    // previous year.
    const Case cases[] = {
        {"JST", "2026-09-24 23:30", QDateTime(QDate(2026, 9, 24), QTime(14, 30), utc), "202609.adi"},
        // Early on the 1st in JST is still the previous month in UTC.
        {"JST", "2026-10-01 08:30", QDateTime(QDate(2026, 9, 30), QTime(23, 30), utc), "202609.adi"},
        {"JST", "2027-01-01 00:10", QDateTime(QDate(2026, 12, 31), QTime(15, 10), utc), "202612.adi"},
        {"UTC", "2026-10-01 08:30", QDateTime(QDate(2026, 10, 1), QTime(8, 30), utc), "202610.adi"},
        // An empty manual text means now.
        {"JST", "", QDateTime(QDate(2026, 10, 1), QTime(0, 5, 42), utc), "202610.adi"},
    };
    for (const Case &c : cases) {
        q_datetime->set_zone(QString::fromLatin1(c.zone));
        q_call->setText(QStringLiteral("JA1ABC"));
        // Has to be set in each round, because logging a contact switches the widget back to the
        // clock.
        q_datetime->manual->setChecked(true);
        const QString typed = QString::fromLatin1(c.typed);
        // Splits the text at the space, so part 0 is the date and part 1 the time. The empty case
        // leaves both fields empty.
        q_datetime->date->setText(typed.section(QLatin1Char(' '), 0, 0));
        q_datetime->time->setText(typed.section(QLatin1Char(' '), 1, 1));
        logging->_add_qso();
        ASSERT_FALSE(qsos.empty());
        EXPECT_EQ(qsos.back().when_utc->toUTC(), c.utc) << c.typed;
        EXPECT_EQ(QFileInfo(adif->path_for(qsos.back().when_utc)).fileName(), QString::fromLatin1(c.file));
        EXPECT_FALSE(q_datetime->manual->isChecked()) << "logging returns to the clock";
    }
    // The month files hold what the cases say, read back by the real log.
    EXPECT_EQ(adi_files(), (QStringList{QStringLiteral("202609.adi"), QStringLiteral("202610.adi"),
                                        QStringLiteral("202612.adi")}));
    // Two of the five cases fall into September in UTC: the afternoon of the 24th and the late
    // evening of the 30th.
    EXPECT_EQ(adif->load_recent(log_dir() + QStringLiteral("/202609.adi"), std::nullopt, true).size(), 2u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(QSOLoggingTest, RefusalsChangeNothing)
{
    struct Case {
        const char *name;
        const char *call;
        const char *manual_text; // nullptr: clock mode
        // Kept as a key and translated where it is compared, so the expected text is in the same
        // language as the box.
        QString message_key;
    };
    // The two bad times fail for different reasons. 8:30:15 does not have the form HH:MM, while
    // 2026-02-30 has the right form but names no real day. Both lead to the same message.
    const Case cases[] = {
        {"blank call", "   ", nullptr, ui_key(u"Contact callsign is missing.")},
        {"seconds typed", "JA1ABC", "2026-09-24 8:30:15",
         ui_key(u"Enter the date and time as YYYY-MM-DD HH:MM.")},
        {"no such day", "JA1ABC", "2026-02-30 08:30",
         ui_key(u"Enter the date and time as YYYY-MM-DD HH:MM.")},
    };
    for (const Case &c : cases) {
        boxes.shown.clear();
        q_call->setText(QString::fromLatin1(c.call));
        rcvd->setText(QStringLiteral("13"));
        if (c.manual_text) {
            q_datetime->manual->setChecked(true);
            const QString typed = QString::fromLatin1(c.manual_text);
            q_datetime->date->setText(typed.section(QLatin1Char(' '), 0, 0));
            q_datetime->time->setText(typed.section(QLatin1Char(' '), 1, 1));
        }
        logging->_add_qso();
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown[0].kind, Prompts::Kind::Warning);
        EXPECT_EQ(boxes.shown[0].title, ui_text(u"Add to log"));
        EXPECT_EQ(boxes.shown[0].text, tr(c.message_key)) << c.name;
        // Compared with the raw text, blanks included: a refusal must not tidy up the field
        // either.
        EXPECT_EQ(q_call->text(), QString::fromLatin1(c.call)) << c.name;
        EXPECT_EQ(rcvd->text(), QStringLiteral("13"));
        EXPECT_EQ(sent->text(), QStringLiteral("001"));
        // Manual mode stays on after a refusal, so the operator can correct the time in place.
        // After a successful contact it is switched off.
        EXPECT_EQ(q_datetime->manual->isChecked(), c.manual_text != nullptr) << c.name;
        q_datetime->clear();
    }
    // Checked once after all cases: no month file, no record, nothing handed to the links and no
    // step of the backup counter.
    EXPECT_TRUE(adi_files().isEmpty());
    EXPECT_TRUE(qsos.empty());
    EXPECT_TRUE(host.handed.empty());
    EXPECT_EQ(host.pending_cleared, 0);
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 0);
    // The early returns must release the guard too, or one refused contact would block all later
    // ones.
    EXPECT_FALSE(logging->adding_qso());
}

TEST_F(QSOLoggingTest, FrequencyComesFromTheRadioOrIsAskedFor)
{
    struct Case {
        const char *name;
        const char *model;
        bool connected;
        std::optional<std::int64_t> current, last_known, answer;
        bool asked;
        std::optional<std::int64_t> logged; // none: nothing logged
    };
    // A connected radio with a reading decides. When disconnected, a missing or zero reading falls
    // back to the last known one. When connected without a reading, the last known value is not
    // used and the operator is asked, since the radio may have moved on. EXTERNAL-MANUAL asks even
    // though both readings exist. An empty answer means cancelled, and nothing is logged.
    const Case cases[] = {
        {"connected with a reading", "IC-7300", true, 14'080'000, 7'041'000, std::nullopt, false, 14'080'000},
        {"disconnected keeps the last reading", "IC-7300", false, std::nullopt, 7'041'000, std::nullopt, false,
         7'041'000},
        {"disconnected with a zero reading", "IC-7300", false, 0, 7'041'000, std::nullopt, false, 7'041'000},
        {"connected, nothing read yet", "IC-7300", true, std::nullopt, 7'041'000, 21'080'000, true, 21'080'000},
        {"nothing known", "", false, std::nullopt, std::nullopt, 3'580'000, true, 3'580'000},
        {"manual radio always asks", "EXTERNAL-MANUAL", true, 14'080'000, 14'080'000, 50'300'000, true,
         50'300'000},
        {"manual radio, question cancelled", "EXTERNAL-MANUAL", false, std::nullopt, 7'041'000, std::nullopt,
         true, std::nullopt},
    };
    for (const Case &c : cases) {
        // The logging object was built before this assignment, so the model has to be looked up
        // anew for each contact.
        store->data["radio"]["model"] = c.model;
        host.is_connected = c.connected;
        host.current = c.current;
        host.last_known = c.last_known;
        // Holds the case by reference, which is enough because it is called within the same round.
        host.answer = [&c](const QString &) { return c.answer; };
        host.asked.clear();
        const std::size_t before = qsos.size();
        q_call->setText(QStringLiteral("JA1ABC"));
        logging->_add_qso();
        EXPECT_EQ(host.asked, c.asked ? QStringList{QStringLiteral("JA1ABC")} : QStringList{}) << c.name;
        if (c.logged) {
            ASSERT_EQ(qsos.size(), before + 1) << c.name;
            EXPECT_EQ(qsos.back().freq_hz, c.logged) << c.name;
        } else {
            EXPECT_EQ(qsos.size(), before) << c.name;
            // After a cancelled question the callsign is still there, so the operator can try
            // again without typing it.
            EXPECT_EQ(q_call->text(), QStringLiteral("JA1ABC")) << c.name;
        }
    }
    // Seven cases, of which the cancelled one logs nothing. It shows no message box either.
    EXPECT_EQ(logged().size(), 6u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(QSOLoggingTest, WindowClosingWhileAskedLogsNothing)
{
    // Connected but without a reading, so the question is certain to be asked.
    host.current.reset();
    host.answer = [this](const QString &) {
        // The window starts to close during the question, yet a valid frequency still comes back.
        // The closing state therefore has to be checked again after the answer, not just before
        // the question.
        host.state.set_closing(true);
        return std::optional<std::int64_t>(7'045'000);
    };
    q_call->setText(QStringLiteral("JA1ABC"));
    logging->_add_qso();
    EXPECT_EQ(host.asked.size(), 1);
    EXPECT_TRUE(qsos.empty());
    EXPECT_TRUE(adi_files().isEmpty());
    EXPECT_EQ(q_call->text(), QStringLiteral("JA1ABC"));
    // And a closing window logs nothing at all.
    host.current = 7'041'000;
    // A frequency is available this time, so no question would stand in the way; the closing state
    // alone has to stop this contact.
    logging->_add_qso();
    EXPECT_EQ(host.asked.size(), 1);
    EXPECT_TRUE(qsos.empty());
}

// The frequency question runs its own event loop: a click on "Add to log"
// or the automatic logging after TU 73 arriving meanwhile must not log twice.
TEST_F(QSOLoggingTest, NoSecondRegistrationWhileTheFrequencyQuestionIsOpen)
{
    // This model asks for each contact, so the dialog opens although the fake radio has a reading.
    store->data["radio"]["model"] = "EXTERNAL-MANUAL";
    // Uses the real dialog in place of a canned answer, because the test needs its nested event
    // loop.
    host.answer = [](const QString &call) { return request_qso_frequency(call); };
    bool second_tried = false;
    // Set up before the contact is logged, since _add_qso does not return until the dialog is
    // closed.
    when_frequency_dialog([&](QSOFrequencyDialog *dialog) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(logging->adding_qso());
        // The automatic logging's turn while the operator's question is open.
        QTimer::singleShot(0, [&] {
            // Runs while the outer _add_qso is still waiting further down the stack. With the
            // guard set it has to return at once, without asking and without logging.
            logging->_add_qso();
            // Set after the nested call has returned, so it proves that the call came back and is
            // not waiting in a second dialog.
            second_tried = true;
        });
        (void)QTest::qWaitFor([&] { return second_tried; }, 5000);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog) << "no second question";
        dialog->frequency->setText(QStringLiteral("7.045"));
        // Closes the dialog and lets the outer call go on with 7.045 MHz, which is logged as
        // 7'045'000 Hz.
        dialog->buttons->button(QDialogButtonBox::Save)->click();
    });
    q_call->setText(QStringLiteral("JA1ABC"));
    logging->_add_qso();
    EXPECT_TRUE(second_tried);
    EXPECT_EQ(host.asked.size(), 1);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].freq_hz, std::optional<std::int64_t>(7'045'000));
    EXPECT_EQ(host.handed.size(), 1u);
    EXPECT_FALSE(logging->adding_qso());
    // The guard is released: the next contact logs again.
    when_frequency_dialog([](QSOFrequencyDialog *dialog) {
        ASSERT_NE(dialog, nullptr);
        dialog->frequency->setText(QStringLiteral("14.080"));
        dialog->buttons->button(QDialogButtonBox::Save)->click();
    });
    q_call->setText(QStringLiteral("JA2XYZ"));
    logging->_add_qso();
    EXPECT_EQ(logged().size(), 2u);
}

TEST_F(QSOLoggingTest, FailedAppendKeepsEverything)
{
    // A folder where this month's log file belongs.
    ASSERT_TRUE(QDir().mkpath(adif->path_for(now)));
    q_call->setText(QStringLiteral("JA1ABC"));
    rcvd->setText(QStringLiteral("13"));
    logging->_add_qso();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, ui_text(u"Add to log"));
    // Compares just the first line of the message, because the second holds an error text that
    // differs between systems.
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        ui_text(u"Save failed. Your inputs are preserved.\n{0}").section(QLatin1Char('\n'), 0, 0)));
    // The 3 is the length of the placeholder {0}. A text longer than the rest of the template must
    // therefore contain an error.
    EXPECT_GT(boxes.shown[0].text.size(), ui_text(u"Save failed. Your inputs are preserved.\n{0}").size() - 3)
        << "the error text is shown";
    EXPECT_EQ(q_call->text(), QStringLiteral("JA1ABC"));
    EXPECT_EQ(rcvd->text(), QStringLiteral("13"));
    EXPECT_EQ(sent->text(), QStringLiteral("001"));
    // The append comes before all other lasting steps. When it fails, the memory list, links,
    // tables, backup counter and transcript must be untouched, or they would speak of a contact
    // that is not in the log.
    EXPECT_TRUE(qsos.empty());
    EXPECT_TRUE(host.handed.empty());
    EXPECT_EQ(host.pending_cleared, 0);
    EXPECT_EQ(host.latest_refreshed, 0);
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 0);
    EXPECT_FALSE(QFile::exists(transcript->path_for()));
}

TEST_F(QSOLoggingTest, TranscriptFailureAfterTheAppendSkipsNoStep)
{
    // A folder where today's transcript belongs.
    ASSERT_TRUE(QDir().mkpath(transcript->path_for()));
    // A backup after each contact, so that the backup step also shows up in the order checked
    // below.
    store->data["backup"]["every_enabled"] = true;
    store->data["backup"]["every_count"] = 1;
    q_call->setText(QStringLiteral("JA1ABC"));
    rcvd->setText(QStringLiteral("13"));
    logging->_add_qso();

    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(qsos.size(), 1u);
    EXPECT_TRUE(q_call->text().isEmpty()) << "a duplicate must not be one click away";
    EXPECT_TRUE(rcvd->text().isEmpty());
    EXPECT_EQ(sent->text(), QStringLiteral("002"));
    EXPECT_EQ(host.unlocked, 1);
    ASSERT_EQ(host.handed.size(), 1u) << "the links still get the QSO";
    // The same order as for a normal contact, with the backup between the tables and the links.
    EXPECT_EQ(host.events,
              (QStringList{QStringLiteral("status"), QStringLiteral("latest"), QStringLiteral("backup"),
                           QStringLiteral("links")}));
    ASSERT_EQ(host.status.size(), 1u);
    const QString shown = host.status[0].first;
    // Formatting with an empty error gives the text up to the point where the error begins. This
    // works as long as {error} stands at the end of the template.
    EXPECT_TRUE(shown.startsWith(format(
        ui_text(u"Added {call} to {file}, but could not write the transcript: {error}"),
        arg(QStringLiteral("call"), QStringLiteral("JA1ABC")),
        arg(QStringLiteral("file"), QStringLiteral("202610.adi")), arg(QStringLiteral("error"), QString()))))
        << shown.toStdString();
    // The template's three placeholders take 6 + 6 + 7 = 19 characters, and the callsign and file
    // name take 6 + 10 = 16. The message is thus longer than the template once the error has more
    // than 3 characters.
    EXPECT_GT(shown.size(),
              ui_text(u"Added {call} to {file}, but could not write the transcript: {error}").size())
        << "the error is named";
    EXPECT_TRUE(boxes.shown.empty());
    // Still 1 after the backup step, because the fake host does not reset the counter. Read from a
    // new store, so the settings were saved in spite of the transcript failure.
    EXPECT_EQ(ConfigStore(store->config_path(), store->macro_path()).whole({"backup", "pending_qsos"}), 1);
}

TEST_F(QSOLoggingTest, FailedSettingsSaveIsReportedAfterTheLinks)
{
    // Makes the writes of the settings store fail. The ADIF log does not go through them, so the
    // contact itself is still saved.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError("disk full"); });
    q_call->setText(QStringLiteral("JA1ABC"));
    logging->_add_qso();
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_TRUE(q_call->text().isEmpty());
    EXPECT_EQ(sent->text(), QStringLiteral("002"));
    // Kept in memory for the next save.
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, ui_text(u"Save settings"));
    EXPECT_EQ(boxes.shown[0].text, format(ui_text(u"The QSO is already saved in ADIF. Do not add it "
                                                  u"again.\nCould not save SENT or other settings.\n{0}"),
                                          QStringLiteral("disk full")));
    EXPECT_EQ(host.events.last(), QStringLiteral("box:") + ui_text(u"Save settings"));
    // The links come directly before the box. A modal box shown earlier would hold the contact
    // back from them until the operator closed it.
    EXPECT_EQ(host.events.indexOf(QStringLiteral("links")), host.events.size() - 2);
}

TEST_F(QSOLoggingTest, PeriodicBackupEveryNQsos)
{
    // A real LogBackup replaces the fake's default here, so that the counter is reset and archives
    // appear on disk.
    LogBackup backups(*store, log_dir(), [] { return nullptr; },
                      [this](const QString &text, int ms) { host.status.push_back({text, ms}); });
    host.backup = [&] { return backups.backup_logs(false); };
    store->data["backup"]["every_enabled"] = true;
    store->data["backup"]["every_count"] = "3"; // taken as a whole number
    store->data["backup"]["pending_qsos"] = -5; // counts as 0
    const QString zips = log_dir() + QStringLiteral("/backups");
    // Counts 0 while the folder does not exist yet, as in the first two rounds.
    const auto zip_count = [&] {
        return QDir(zips).entryList({QStringLiteral("RAVELK_logs_*.zip")}, QDir::Files).size();
    };

    // Starting from -5 taken as 0, the count goes 1, 2, and the third contact reaches 3, writes an
    // archive and sets it back to 0. The next three contacts repeat this, which gives two archives
    // after six.
    const int expected_count[] = {1, 2, 0, 1, 2, 0};
    const int expected_zips[] = {0, 0, 1, 1, 1, 2};
    for (std::size_t i = 0; i < std::size(expected_count); ++i) {
        q_call->setText(QStringLiteral("JA1A%1").arg(QChar(char16_t(u'A' + i))));
        logging->_add_qso();
        EXPECT_EQ(store->whole({"backup", "pending_qsos"}), expected_count[i]) << i;
        EXPECT_EQ(zip_count(), expected_zips[i]) << i;
        QTest::qWait(5); // backups are named by time and a random tail
    }
    // A successful automatic backup reports in the status line and does not interrupt the operator
    // with a box.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(host.status.back().first.left(ui_text(u"Backup saved: ").size()), ui_text(u"Backup saved: "));

    // A failing backup: the counter keeps growing and every QSO tries again.
    ASSERT_TRUE(QDir(zips).removeRecursively());
    // A plain file with the folder's name makes the backup fail whatever rights the test runs
    // with, unlike a write-protected folder.
    test::write_file(zips, "a file where the backups folder belongs");
    for (int expected : {1, 2, 3, 4}) {
        q_call->setText(QStringLiteral("JA2ABC"));
        logging->_add_qso();
        EXPECT_EQ(store->whole({"backup", "pending_qsos"}), expected);
    }
    // Two backups at the third and sixth contact, then two failed tries at counts 3 and 4. Since a
    // failure does not reset the counter, it stays at or above the limit.
    EXPECT_EQ(host.events.count(QStringLiteral("backup")), 2 + 2);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].title, ui_text(u"Log backup"));
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        ui_text(u"Backup failed. Source logs are preserved.\n{0}").section(QLatin1Char('\n'), 0, 0)));
    // Six contacts from the first part and four from the second: a failed backup does not lose
    // any.
    EXPECT_EQ(logged().size(), 10u);
}

TEST_F(QSOLoggingTest, NoPeriodicBackupUnlessEnabled)
{
    struct Case {
        Json enabled;
        Json count;
        bool backs_up;
    };
    // Only a real boolean true enables the backup; the text "true" and a missing key do not.
    // Counts below 1 act as 1, and 1.9 is cut down to 1, because rounding it to 2 would not back
    // up after a single contact. A count that is no number means no backup.
    const Case cases[] = {{true, 1, true},    {false, 1, false},  {"true", 1, false}, {Json(), 1, false},
                          {true, 0, true},    {true, -3, true},   {true, "x", false}, {true, 1.9, true}};
    for (const Case &c : cases) {
        host.events.clear();
        // Replaces the whole section, so the pending count starts from nothing in each case and is
        // 1 after the contact.
        store->data["backup"] = Json::object();
        // A null case leaves the key out altogether, which tests a missing setting and not a
        // stored null.
        if (!c.enabled.is_null())
            store->data["backup"]["every_enabled"] = c.enabled;
        store->data["backup"]["every_count"] = c.count;
        q_call->setText(QStringLiteral("JA1ABC"));
        logging->_add_qso();
        EXPECT_EQ(host.events.contains(QStringLiteral("backup")), c.backs_up)
            << c.enabled.dump() << " " << c.count.dump();
    }
}

// Adds a real LogBackup that the tests call directly. It is not connected to the host, so logging
// a contact here does not start it. The base class is built first, so the store already exists
// when this member uses it.
class LogBackupTest : public QSOLoggingTest {
protected:
    LogBackup backups{*store, log_dir(), [] { return nullptr; },
                      [this](const QString &text, int ms) { host.status.push_back({text, ms}); }};
};

TEST_F(LogBackupTest, ManualBackupReportsEachOutcome)
{
    // Nothing to back up yet.
    store->data["backup"]["pending_qsos"] = 7;
    // Having nothing to back up counts as success, but the pending count stays at 7 because no
    // archive was made.
    EXPECT_TRUE(backups.backup_logs(true));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, Prompts::Kind::Information);
    EXPECT_EQ(boxes.shown[0].text, ui_text(u"No logs to back up."));
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 7);
    EXPECT_TRUE(backups.backup_logs(false));
    EXPECT_EQ(boxes.shown.size(), 1u) << "only a manual backup says there was nothing";

    // One contact creates both files that can be backed up: the month's log and the day's
    // transcript.
    q_call->setText(QStringLiteral("JA1ABC"));
    logging->_add_qso();
    boxes.shown.clear();
    host.status.clear();
    EXPECT_TRUE(backups.backup_logs(true));
    const QStringList zips =
        QDir(log_dir() + QStringLiteral("/backups")).entryList({QStringLiteral("*.zip")}, QDir::Files);
    ASSERT_EQ(zips.size(), 1);
    const QString zip = QDir(log_dir() + QStringLiteral("/backups")).filePath(zips[0]);
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 0);
    // The reset has to reach the disk as well; otherwise a restart would bring the old count back.
    EXPECT_EQ(ConfigStore(store->config_path(), store->macro_path()).whole({"backup", "pending_qsos"}), 0);
    ASSERT_EQ(host.status.size(), 1u);
    EXPECT_EQ(host.status[0].first, ui_text(u"Backup saved: ") + zips[0]);
    EXPECT_EQ(host.status[0].second, 10000);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, format(ui_text(u"Backup saved.\n{0}"), zip));
    // The archive holds the month's log and the transcript.
    const auto members = verify_zip(zip);
    QStringList names;
    for (const auto &m : members)
        names << m.first;
    EXPECT_TRUE(names.contains(QStringLiteral("202610.adi"))) << names.join(u',').toStdString();
    EXPECT_EQ(names.size(), 2);

    // A count that cannot be saved: the backup stands, the box says so.
    boxes.shown.clear();
    store->data["backup"]["pending_qsos"] = 4;
    // Set after the first archive was made. It affects the saving of the counter and not the
    // writing of the zip, so the call below still returns true.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError("read-only medium"); });
    QTest::qWait(5);
    EXPECT_TRUE(backups.backup_logs(false));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, Prompts::Kind::Warning);
    // The message goes on with the path of the archive, whose name varies, so the check stops at
    // the log folder.
    EXPECT_TRUE(boxes.shown[0].text.startsWith(ui_text(u"Backup already saved: ") + log_dir()));
    EXPECT_TRUE(boxes.shown[0].text.endsWith(QStringLiteral("read-only medium")));
    // The count is reset in memory although it could not be saved, so the contacts already in the
    // archive are not counted again.
    EXPECT_EQ(store->whole({"backup", "pending_qsos"}), 0);
}

// ---- latest-QSO tables ----

TEST(LatestLayout, OneOrTwoTablesAndTheSpareWidth)
{
    // In column order: number, date and time, BAND, CALL, RST-S, SENT, RST-R, RCVD. Two tables
    // begin at a panel width of 818, whatever the natural widths are.
    const LatestWidths wide = {40, 130, 45, 90, 45, 40, 45, 40};
    struct Case {
        int panel;
        LatestWidths natural;
        int tables;
        LatestWidths widths;
    };
    // The minimum widths add up to 394. At 838 each table has (838 - 14) / 2 - 8 = 404, and the 10
    // spare pixels go to date and time, 112 to 122. At 900 there are 41 spare: 18 fill date and
    // time to 130, and the other 23 take CALL from 66 to 89. At 950 the 66 spare fill both of
    // these, 18 + 24, and the last 24 cover number, BAND and RST-S with 10 + 7 + 7.
    const Case cases[] = {
        {817, wide, 1, wide},
        {400, wide, 1, wide},
        {818, wide, 2, LATEST_MINIMUM},                                 // budget 394: minimums
        {819, wide, 2, LATEST_MINIMUM},                                 // (819-14)/2 rounds down
        {838, wide, 2, {30, 122, 38, 66, 38, 36, 38, 36}},              // 10 px to date and time
        {900, wide, 2, {30, 130, 38, 89, 38, 36, 38, 36}},              // then CALL
        {950, wide, 2, {40, 130, 45, 90, 45, 36, 38, 36}},              // then No., BAND, RST-S
        {960, wide, 2, {40, 130, 45, 90, 45, 40, 39, 36}},              // then SENT, RST-R
        {2000, wide, 2, wide},                                          // never beyond natural
        {2000, {20, 100, 30, 60, 30, 30, 30, 30}, 2, LATEST_MINIMUM},   // never below minimum
    };
    for (const Case &c : cases) {
        const LatestLayout got = latest_layout(c.panel, c.natural);
        EXPECT_EQ(got.tables, c.tables) << c.panel;
        EXPECT_EQ(got.widths, c.widths) << c.panel;
    }
}

TEST(LatestLayout, NaturalWidthsFollowTheFont)
{
    QTableWidget table;
    // The expected widths are computed from the font in use, since fixed pixel numbers would hold
    // on one machine and fail on another.
    const QFontMetrics fm = table.fontMetrics();
    const LatestWidths small = latest_natural_widths(fm, 5);
    // Text width plus 8 pixels, but not below the minimum of 30, which matters for a short number
    // such as 5.
    EXPECT_EQ(small[0], std::max(30, fm.horizontalAdvance(QStringLiteral("5")) + 8));
    EXPECT_EQ(small[1], fm.horizontalAdvance(QStringLiteral("2026-09-24 23:59")) + 8);
    EXPECT_EQ(small[3], fm.horizontalAdvance(QStringLiteral("JA1ABC/1")) + 8);
    EXPECT_GE(small[2], 38);
    for (int c : {4, 5, 6, 7})
        EXPECT_GE(small[std::size_t(c)], 36);
    // Nine digits need more than the minimum, so here the column follows the text.
    const LatestWidths big = latest_natural_widths(fm, 123456789);
    EXPECT_EQ(big[0], fm.horizontalAdvance(QStringLiteral("123456789")) + 8);
}

class LatestTablesTest : public ::testing::Test {
protected:
    LatestTablesTest()
    {
        for (QTableWidget *t : {&left, &right}) {
            t->setColumnCount(LATEST_COLUMNS);
            // The "x" over the date column is a filler: filling the tables replaces it with a
            // heading that names the time zone.
            t->setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("x"), QStringLiteral("BAND"),
                                          QStringLiteral("CALL"), QStringLiteral("RST-S"), QStringLiteral("SENT"),
                                          QStringLiteral("RST-R"), QStringLiteral("RCVD")});
        }
    }
    // 23:30 UTC is 08:30 on the next day in JST, so a row shows at once which zone was used. The
    // received text contains markup to test that it is not rendered.
    static QSORecord qso(const char *call, int day, std::optional<std::int64_t> hz)
    {
        return test::make_qso(call)
            .sent("001")
            .rcvd("<b>13</b>")
            .freq(hz)
            .at(QDateTime(QDate(2026, 9, day), QTime(23, 30), timebase::UTC));
    }
    QStringList row(const QTableWidget &t, int r) const
    {
        QStringList cells;
        // A dash marks a cell without an item. This keeps it apart from a cell with empty text,
        // such as the band of a contact without a frequency.
        for (int c = 0; c < LATEST_COLUMNS; ++c)
            cells << (t.item(r, c) ? t.item(r, c)->text() : QStringLiteral("-"));
        return cells;
    }
    QTableWidget left, right;
};

TEST_F(LatestTablesTest, NewestFirstAcrossOneOrTwoTables)
{
    // Oldest first, as in the log. The number shown is the position in this list counted from 1,
    // so JA1CCC is 3.
    const std::vector<QSORecord> log = {qso("JA1AAA", 1, 7'041'000), qso("JA1BBB", 2, 14'080'000),
                                        qso("JA1CCC", 3, std::nullopt)};
    // Two tables, four newest wanted, three in the log.
    ASSERT_EQ(fill_latest_tables(&left, &right, 1000, log, 4, QStringLiteral("JST")), 2);
    const int header = left.horizontalHeader()->sizeHint().height();
    EXPECT_FALSE(right.isHidden());
    EXPECT_EQ(left.rowCount(), 2);
    EXPECT_EQ(right.rowCount(), 2);
    // The contacts run across the tables: 3 to the left, 2 to the right, then 1 to the left in the
    // second row. The last place on the right has no contact, and its cells stay without items.
    EXPECT_EQ(row(left, 0), (QStringList{"3", "2026-09-04 08:30", "", "JA1CCC", "599", "001", "599", "<b>13</b>"}));
    EXPECT_EQ(row(right, 0), (QStringList{"2", "2026-09-03 08:30", "14", "JA1BBB", "599", "001", "599", "<b>13</b>"}));
    EXPECT_EQ(row(left, 1), (QStringList{"1", "2026-09-02 08:30", "7", "JA1AAA", "599", "001", "599", "<b>13</b>"}));
    EXPECT_EQ(row(right, 1), (QStringList{"-", "-", "-", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(left.horizontalHeaderItem(1)->text(),
              format(ui_text(u"Date / time ({zone})"), arg(QStringLiteral("zone"), QStringLiteral("JST"))));
    EXPECT_EQ(right.horizontalHeaderItem(1)->text(), left.horizontalHeaderItem(1)->text());
    // Four wanted contacts over two tables make two rows of 24 pixels each, plus the header and 4
    // pixels.
    EXPECT_EQ(left.height(), header + 24 * 2 + 4);
    EXPECT_EQ(right.height(), left.height());
    // The number column is sized for 3, the highest number in this log.
    const LatestLayout expected = latest_layout(1000, latest_natural_widths(left.fontMetrics(), 3));
    for (int c = 0; c < LATEST_COLUMNS; ++c) {
        EXPECT_EQ(left.columnWidth(c), expected.widths[std::size_t(c)]) << c;
        EXPECT_EQ(right.columnWidth(c), expected.widths[std::size_t(c)]) << c;
    }
    // Markup in a logged field is shown as text, also in the tool tip.
    EXPECT_EQ(left.item(0, 7)->toolTip(), Qt::convertFromPlainText(QStringLiteral("<b>13</b>")));
    // A text without markup is used for the tool tip unchanged. The one above is escaped, because
    // Qt would otherwise show the tags as formatting.
    EXPECT_EQ(left.item(0, 3)->toolTip(), QStringLiteral("JA1CCC"));

    // One table in UTC: the newest two of a count of two, height of two rows.
    ASSERT_EQ(fill_latest_tables(&left, &right, 817, log, 2, QStringLiteral("UTC")), 1);
    EXPECT_TRUE(right.isHidden());
    EXPECT_EQ(left.rowCount(), 2);
    // Numbers count within the whole log, so the newest contact is still 3 when just two are
    // shown.
    EXPECT_EQ(row(left, 0)[0], QStringLiteral("3"));
    EXPECT_EQ(row(left, 0)[1], QStringLiteral("2026-09-03 23:30"));
    EXPECT_EQ(row(left, 1)[3], QStringLiteral("JA1BBB"));
    EXPECT_EQ(left.height(), header + 24 * 2 + 4);
    EXPECT_TRUE(left.horizontalHeaderItem(1)->text().contains(QStringLiteral("UTC")));

    // A count of four with two QSOs keeps the height of four rows.
    fill_latest_tables(&left, &right, 600, {log[0], log[1]}, 4, QStringLiteral("JST"));
    EXPECT_EQ(left.rowCount(), 2);
    // The height follows the number of contacts asked for and not the rows present, so the table
    // keeps its size while a new log fills up.
    EXPECT_EQ(left.height(), header + 24 * 4 + 4);
    // An empty log clears the rows.
    fill_latest_tables(&left, &right, 600, {}, 4, QStringLiteral("JST"));
    EXPECT_EQ(left.rowCount(), 0);
    EXPECT_EQ(left.height(), header + 24 * 4 + 4);
}

TEST(LatestFooter, Text)
{
    // Zero is shown as a number like any other count, and 1234 appears without a thousands
    // separator.
    EXPECT_EQ(latest_footer(0), ui_text(u"Log total ") + QStringLiteral("0") + ui_text(u" QSOs"));
    EXPECT_EQ(latest_footer(1234), ui_text(u"Log total ") + QStringLiteral("1234") + ui_text(u" QSOs"));
}

} // namespace
