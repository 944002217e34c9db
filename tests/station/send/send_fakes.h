/*
 * Lets one object answer the host calls of both controllers, so a test sets plain fields, calls a
 * controller and reads the records. A send runs into start_transmitter, which keeps the callbacks
 * in starts; worker_ends then fires the finish callback and hands the stored report to
 * tx_finished. Calls from one controller to the other pass through this object as well: Auto CQ
 * sends through send_text, and the send side reaches it through cancel_auto_cq and
 * auto_cq_tx_finished. Both work on the one StationState. Timers are only counted or flagged, so
 * nothing resumes or repeats until the test makes the call.
 */
#pragma once
// A recording stand-in for the window around the send road and Auto CQ:
// the real SendController and AutoCqController are wired to each other as
// the window wires them, and only the transmitter, the widgets and the
// neighbours' flags are simulated. Reports of the transmitter are delivered
// by the test, as the bridge would deliver them on the GUI thread.
#include "core/error.h"
#include "core/macros.h"
#include "core/ui/number_edit.h"
#include "station/send/auto_cq.h"
#include "station/send/sending.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace ravelk::test {

// One accepted call of start_transmitter. The callbacks are kept so that a test can fire them
// later, at the moment it chooses.
struct TxStart {
    TxKind kind;
    QString text;
    bool offline = false;
    std::shared_ptr<LiveText> session;
    FinishedCallback finished;
    ProgressCallback progress;
};

class FakeStation : public SendHost, public AutoCqHost, public StatusSink {
public:
    // Both controllers get a reference to this object before the plain fields below are
    // initialised, so their constructors must not call back for those values. The clock lambda
    // reads now at each call; a test moves time by changing the field.
    FakeStation() : send(*this, state, *this), cq(*this, state, *this, [this] { return now; })
    {
        // The source is a lambda, not a copied flag, so a later change of is_connected takes
        // effect at once.
        state.set_connected_source([this] { return is_connected; });
        // Indices count from zero, so index 3 is F4. Slots not filled below stay empty.
        macros.assign(9, QString());
        macros[0] = QStringLiteral("CQ CQ DE {MYCALL} K");
        macros[1] = QStringLiteral("{HISCALL} DE {MYCALL} 599 {SENT} K");
        macros[3] = QStringLiteral("{HISCALL} TU 73 DE {MYCALL}");
        // With these values F4 expands to "JA1ABC TU 73 DE JA1ZZZ".
        values = {{QStringLiteral("MYCALL"), QStringLiteral("JA1ZZZ")},
                  {QStringLiteral("HISCALL"), QStringLiteral("JA1ABC")},
                  {QStringLiteral("SENT"), QStringLiteral("001")}};
    }

    // Must stay declared before the controllers, since members are built in declaration order and
    // both take a reference to it.
    StationState state;
    SendController send;
    AutoCqController cq;

    // ---- simulated state ----
    double now = 100.0;
    bool allowed = true;
    bool is_connected = true;
    bool engine_busy = false;
    bool rit = false;
    bool control = false;
    bool fsk = false;
    bool printing = false;
    long long generation = 0;
    bool auto_log = true;
    QString call = QStringLiteral("JA1ABC");
    QString manual;
    std::vector<QString> macros;
    std::map<QString, QString> values;
    long long revision = 0;
    std::optional<std::int64_t> freq = 7041000;
    // Checked before keying_other_error, so this one is thrown when both are set.
    std::optional<TxSetupError> keying_error;
    bool keying_other_error = false;
    Result start_result{true, QStringLiteral("TX started")};
    bool start_throws = false;
    bool transcript_fails = false;
    QString count_field = QStringLiteral("3");
    QString interval_field = QStringLiteral("7");
    bool button = true;

    // ---- records ----
    std::vector<TxStart> starts;
    std::vector<std::tuple<int, bool, QString>> finished_reports;
    // Shared log of the calls whose order matters. Tests compare it as a whole or count one name
    // in it.
    std::vector<std::string> events;
    std::vector<std::pair<QString, int>> statuses;
    std::vector<QString> transcript_lines;
    std::vector<QString> cards;
    std::vector<std::pair<QString, QDateTime>> printed;
    std::vector<QString> diagnostics;
    int qsos_added = 0;
    int resume_timers = 0;
    int retry_timers = 0;
    int engine_stops = 0;
    int tuner_cancels = 0;
    int direct_suppressed = 0;
    std::vector<bool> direct_done;
    std::vector<QString> direct_chars;
    int control_drops = 0;
    int control_drops_all = 0;
    bool tick_running = false;
    bool fields_enabled = true;
    QString button_text;
    QString button_tooltip;
    int stored_count = 0;

    QString status_text() const { return statuses.empty() ? QString() : statuses.back().first; }
    // Searches the whole history for the exact text, since a later status may already have
    // followed the wanted one. The duration is not compared.
    bool has_status(const QString &text) const
    {
        for (const auto &s : statuses)
            if (s.first == text)
                return true;
        return false;
    }
    // The transmitter's worker ends: it calls the finish callback it got.
    void worker_ends(bool ok, const QString &message)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_FALSE(starts.empty());
        starts.back().finished(ok, message);
        // The newest report is copied out before it is passed on. tx_finished may start a queued
        // request, and the next worker_ends then ends that newer start.
        const auto [token, report_ok, report_message] = finished_reports.back();
        send.tx_finished(report_ok, report_message, token);
    }

    // ---- SendHost ----
    bool manual_tx_allowed() override { return allowed; }
    bool engine_tx_active() override { return engine_busy; }
    bool rit_busy() override { return rit; }
    // The conditional picks the counter itself, so one increment serves both kinds of drop.
    void control_drop_requests(bool all) override { (all ? control_drops_all : control_drops) += 1; }
    bool control_busy() override { return control; }
    void control_cancel_tuner() override { ++tuner_cancels; }
    void start_resume_timer() override { ++resume_timers; }
    QString tx_method() override { return fsk ? QStringLiteral("fsk") : QStringLiteral("afsk"); }
    bool fsk_enabled() override { return fsk; }
    QString time_zone() override { return QStringLiteral("JST"); }
    std::map<QString, QString> macro_values() override { return values; }
    long long qso_revision() override { return revision; }
    std::optional<std::int64_t> current_freq_hz() override { return freq; }
    // An index outside the nine slots throws instead of reading past the end.
    QString macro_text(int index) override { return macros.at(static_cast<std::size_t>(index)); }
    QString manual_text() override { return manual; }
    void clear_manual_text() override { manual.clear(); }
    bool auto_log_enabled() override { return auto_log; }
    QString call_text() override { return call; }
    void add_qso() override
    {
        ++qsos_added;
        events.push_back("add_qso");
    }
    TxKeying prepare_keying(bool offline) override
    {
        // Recorded before the throws, so a refused keying still counts as one attempt.
        events.push_back("keying");
        if (keying_error)
            throw *keying_error;
        if (keying_other_error)
            throw ValueError(QStringLiteral("Select the external control COM port."));
        TxKeying keying;
        keying.on = [] { return std::optional<bool>(true); };
        keying.off = [] { return std::optional<bool>(true); };
        keying.offline = offline;
        return keying;
    }
    Result start_transmitter(TxKind kind, const QString &text, const std::shared_ptr<LiveText> &session,
                             const TxKeying &keying, FinishedCallback finished, ProgressCallback progress,
                             bool offline) override
    {
        // The event comes first, then the throw, then the record: a start that throws leaves
        // "start" in events but no TxStart, while a start refused through start_result leaves
        // both.
        events.push_back("start");
        if (start_throws)
            throw Error(QStringLiteral("boom"));
        (void)keying;
        starts.push_back(TxStart{kind, text, offline, session, finished, progress});
        return start_result;
    }
    void engine_stop_tx() override
    {
        ++engine_stops;
        events.push_back("engine_stop");
    }
    FinishedCallback finish_callback(int token) override
    {
        // The token is bound when the callback is made, so a late report still names the
        // transmission it belongs to.
        return [this, token](bool ok, const QString &message) { finished_reports.emplace_back(token, ok, message); };
    }
    ProgressCallback progress_callback(int token) override
    {
        // Goes back into the controller, which compares the token before it passes the character
        // on.
        return [this, token](long long epoch, std::size_t count, const QString &ch) {
            send.direct_progress(token, epoch, static_cast<long long>(count), ch);
        };
    }
    void reset_meters_for_tx() override { events.push_back("reset_meters"); }
    void finalize_rx_card() override { events.push_back("finalize_rx"); }
    void set_decode_from_box() override { events.push_back("decode"); }
    void discard_rx_preview() override { events.push_back("discard_preview"); }
    void hold_tx_meters() override { events.push_back("hold_meters"); }
    void reset_levels_after_tx() override { events.push_back("reset_levels"); }
    void set_radio_controls() override {}
    void show_status(const QString &text, int ms) override { statuses.emplace_back(text, ms); }
    void warn(const QString &, const QString &) override {}
    void diagnostic(const QString &line) override { diagnostics.push_back(line); }
    void transcript(const QString &line) override
    {
        // Throws before storing, so transcript_lines holds only lines that were really written.
        if (transcript_fails)
            throw IoError(QStringLiteral("disk full"));
        transcript_lines.push_back(line);
    }
    void add_tx_card(const QString &text) override { cards.push_back(text); }
    bool printer_enabled() override { return printing; }
    long long printer_generation() override { return generation; }
    void print_tx(const QString &text, const QDateTime &when, const QString &zone) override
    {
        (void)zone;
        printed.emplace_back(text, when);
    }
    // Follows the simulated clock in whole seconds: the initial 100.0 gives 04:01:40 UTC, and
    // adding 5 gives 04:01:45.
    QDateTime now_utc() override { return QDateTime(QDate(2026, 12, 17), QTime(4, 0), Qt::UTC).addSecs(qint64(now)); }
    void cancel_auto_cq() override { cq.cancel(); }
    void auto_cq_tx_finished(int token, bool ok) override { cq.tx_finished(token, ok); }
    void refresh_auto_cq_button() override { cq.refresh_button(); }
    void direct_suppress() override { ++direct_suppressed; }
    void direct_finished(bool ok) override { direct_done.push_back(ok); }
    void direct_progress(long long epoch, long long count, const QString &character) override
    {
        (void)epoch;
        (void)count;
        direct_chars.push_back(character);
    }

    // ---- AutoCqHost ----
    bool tx_active() override { return state.active_tx_id().has_value() || engine_busy; }
    std::optional<int> active_tx_id() override { return state.active_tx_id(); }
    QString expand_f1() override { return expand_macro(macros[0], values); }
    int normalize_and_store_fields() override
    {
        // Both fields are rewritten from the parsed numbers, so the text shown and the value used
        // agree.
        count_field = QString::number(NumberEdit::parse(count_field, 10));
        interval_field = QString::number(NumberEdit::parse(interval_field, 7));
        stored_count = count_field.toInt();
        return stored_count;
    }
    int interval_seconds() override { return NumberEdit::parse(interval_field, 7); }
    void set_fields_enabled(bool enabled) override { fields_enabled = enabled; }
    // Reads the same flags as rit_busy and control_busy, so both controllers see the same busy
    // radio.
    bool radio_busy() override { return rit || control; }
    void start_retry_timer() override { ++retry_timers; }
    bool send_text(const QString &text) override { return send.send_text(text); }
    void start_tick_timer() override { tick_running = true; }
    void stop_tick_timer() override { tick_running = false; }
    bool button_exists() override { return button; }
    void set_button(const QString &text, const QString &tooltip) override
    {
        button_text = text;
        button_tooltip = tooltip;
    }
    QString elide_preview(const QString &text) override { return text; }
};

}  // namespace ravelk::test
