#pragma once
// The window's one road from a request to send to the end of the
// transmission: refusals, transmission tokens, the queued request, the
// automatic-logging decision after a TU 73 send, printing of sent text and
// the stop of every kind of transmission. The controller holds only the
// transmission state; everything else it reaches through `SendHost`.
#include "core/error.h"
#include "modem/live_tx.h"
#include "station/send/station_transmitter.h"
#include "station/window/station_state.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace ravelk {

// A request queued while the radio was busy or a stopped Auto CQ
// transmission had not reported yet. `macro` only travels with it.
struct SendRequest {
    QString text;
    bool macro = false;
    bool operator==(const SendRequest &) const = default;
};

// What automatic logging compares between the start and the end of a
// TU 73 transmission.
struct AutoLogSnapshot {
    std::map<QString, QString> values;  // the nine macro placeholder values
    long long qso_revision = 0;
    std::optional<std::int64_t> freq_hz;
    bool operator==(const AutoLogSnapshot &) const = default;
};

// A one-shot transmission that is printed when it ends well.
struct PrintTx {
    int token = 0;
    QString text;
    QDateTime start_utc;
    QString zone;
    long long generation = 0;
};

// True when the text holds TU 73 (also TU73) as a word of its own.
bool holds_tu73(const QString &text);

// What the send road needs of the window and its neighbours.
class SendHost {
public:
    virtual ~SendHost() = default;

    // ---- gate and neighbours' busy flags ----
    virtual bool manual_tx_allowed() = 0;
    virtual bool engine_tx_active() = 0;
    virtual bool rit_busy() = 0;
    // The control panel, when it exists: drop its queued radio requests
    // (`all` also drops a queued mode change and unlinks the mode).
    virtual void control_drop_requests(bool all) = 0;
    virtual bool control_busy() = 0;
    virtual void control_cancel_tuner() = 0;
    // The 50 ms single shot towards resume_manual().
    virtual void start_resume_timer() = 0;

    // ---- settings and QSO state ----
    virtual QString tx_method() = 0;  // "afsk" when absent
    virtual bool fsk_enabled() = 0;
    virtual QString time_zone() = 0;  // "JST" when absent
    virtual std::map<QString, QString> macro_values() = 0;
    virtual long long qso_revision() = 0;
    virtual std::optional<std::int64_t> current_freq_hz() = 0;
    virtual QString macro_text(int index) = 0;  // the raw template of F1..F9
    virtual QString manual_text() = 0;
    virtual void clear_manual_text() = 0;
    virtual bool auto_log_enabled() = 0;
    virtual QString call_text() = 0;
    virtual void add_qso() = 0;

    // ---- transmitters ----
    // Builds the external sequencer and the keying pair; throws
    // TxSetupError (shown for its time), anything else counts as a refusal
    // of the sequencer (4 s).
    virtual TxKeying prepare_keying(bool offline) = 0;
    virtual Result start_transmitter(TxKind kind, const QString &text, const std::shared_ptr<LiveText> &session,
                                     const TxKeying &keying, FinishedCallback finished, ProgressCallback progress,
                                     bool offline) = 0;
    virtual void engine_stop_tx() = 0;
    // The calls a worker makes on its own thread to report the end and the
    // progress of transmission `token`; they hold what they emit through by
    // shared ownership.
    virtual FinishedCallback finish_callback(int token) = 0;
    virtual ProgressCallback progress_callback(int token) = 0;

    // ---- window effects ----
    virtual void reset_meters_for_tx() = 0;  // meter fields, level notice
    virtual void finalize_rx_card() = 0;     // without capture
    virtual void set_decode_from_box() = 0;
    virtual void discard_rx_preview() = 0;
    virtual void hold_tx_meters() = 0;
    virtual void reset_levels_after_tx() = 0;  // main ALC, meters, level bar
    virtual void set_radio_controls() = 0;
    virtual void diagnostic(const QString &line) = 0;  // category tx
    // Throws when the transcript cannot be written.
    virtual void transcript(const QString &line) = 0;
    virtual void add_tx_card(const QString &text) = 0;

    // ---- printer (absent: printing is off) ----
    virtual bool printer_enabled() = 0;
    virtual long long printer_generation() = 0;
    virtual void print_tx(const QString &text, const QDateTime &when, const QString &zone) = 0;
    virtual QDateTime now_utc() = 0;

    // ---- Auto CQ ----
    virtual void cancel_auto_cq() = 0;
    virtual void auto_cq_tx_finished(int token, bool ok) = 0;
    virtual void refresh_auto_cq_button() = 0;

    // ---- direct-transmit window (absent: nothing) ----
    virtual void direct_suppress() = 0;
    virtual void direct_finished(bool ok) = 0;
    virtual void direct_progress(long long epoch, long long count, const QString &character) = 0;
};

class SendController {
public:
    // The running transmission's token is the station state's.
    SendController(SendHost &host, StationState &state, StatusSink &status);

    // ---- transmission state ----
    // The token of the last transmission started (0 before the first).
    int tx_sequence() const { return tx_sequence_; }
    // The live text the running transmission reads, if it is live.
    const std::shared_ptr<LiveText> &live_session() const { return live_session_; }
    // The request waiting for the radio or the running transmission.
    const std::optional<SendRequest> &pending_manual() const { return pending_manual_; }
    // The contact logged when the running transmission ends well.
    const std::optional<AutoLogSnapshot> &pending_auto_log() const { return pending_auto_log_; }
    // The one-shot text printed when the running transmission ends.
    const std::optional<PrintTx> &print_tx() const { return print_tx_; }

    // ---- operations ----
    // Keeps `request` to run once the road is free (resume_manual or the
    // end of the running transmission); replaces one already waiting.
    void queue_manual(SendRequest request);
    // The running transmission's end logs nothing.
    void forget_auto_log();
    void send_macro(int index);
    void send_manual();
    void manual_button();
    void clear_manual();
    void manual_request(const QString &text, bool macro = false);
    void resume_manual();
    bool send_text(const QString &text, const std::shared_ptr<LiveText> &session = nullptr);
    void tx_finished(bool ok, const QString &message, std::optional<int> token);
    void stop_tx();
    void auto_log_notice(const QString &reason);
    void direct_progress(int token, long long epoch, long long count, const QString &character);

    AutoLogSnapshot snapshot();

private:
    // Writes a transcript line; a failure is shown and does not stop the
    // road.
    void write_transcript(const QString &line);

    SendHost &host_;
    StationState &state_;
    StatusSink &status_;
    int tx_sequence_ = 0;
    std::shared_ptr<LiveText> live_session_;
    std::optional<SendRequest> pending_manual_;
    std::optional<AutoLogSnapshot> pending_auto_log_;
    std::optional<PrintTx> print_tx_;
};

}  // namespace ravelk
