#pragma once
// The keyboard transmitter's logic, free of widgets: the typed text kept to
// sendable characters and two lines, the sent prefix protected from edits,
// the keyboard session handed to the window's one send path, and the
// automatic start 500 ms after typing. The window (ui/direct_tx_window.h)
// shows the text and reports the operator's keys.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ravelk {

struct DirectTxSettings;
class LiveText;
class StationState;

class DirectTxHost {
public:
    virtual ~DirectTxHost() = default;
    // The stored switches, and a write of each alone (not saved to disk here).
    virtual DirectTxSettings direct_settings() const = 0;
    virtual void store_auto_tx(bool on) = 0;
    virtual void store_idle_seconds(int seconds) = 0;
    // The window's _send_text with a keyboard session: true when a
    // transmitter started (a refusal is shown by the window itself).
    virtual bool send_text(const QString &text, std::shared_ptr<LiveText> session) = 0;
    virtual void stop_tx() = 0;
    // A transmission token is active.
    virtual bool tx_active() const = 0;
    virtual bool rit_busy() const = 0;
};

// The typed text reduced to upper-case sendable characters, at most two
// lines.
QString direct_filter(const QString &text);

class DirectTx : public QObject {
    Q_OBJECT
public:
    static constexpr int AUTO_START_MS = 500;
    static constexpr int RIT_RETRY_MS = 50;
    static constexpr double TYPING_DELAY_S = 0.5;

    DirectTx(DirectTxHost &host, StationState &state, QObject *parent = nullptr, std::function<double()> clock = {});

    // ---- reading ----
    // The keyboard session on the air; none while nothing is sent.
    const std::shared_ptr<LiveText> &session() const { return session_; }
    // How many characters of the text are sent.
    int sent() const { return sent_; }
    const QString &last_text() const { return last_text_; }
    // The automatic start waits for the next typing or start.
    bool suppressed() const { return suppressed_; }
    bool auto_tx() const { return auto_tx_; }
    int idle_seconds() const { return idle_seconds_; }
    // The field refuses edits until the running session has ended.
    bool read_only() const { return read_only_; }
    // The automatic start is due (AUTO_START_MS after the first new
    // letter), and in how many milliseconds.
    bool auto_start_pending() const;
    int auto_start_remaining_ms() const;
    // A start waits for the RIT service to finish.
    bool rit_retry_pending() const;

    // ---- operations ----
    // Tells whether the window is shown (none: not shown); nothing starts
    // by itself while it is not.
    void set_visible_source(std::function<bool()> visible);
    // Another transmission takes the transmitter: no automatic start until
    // the operator types or starts again.
    void suppress_auto_start();

    // A text change of the field: the text the field must hold now.
    QString changed(const QString &field_text);
    void mode_changed(bool enabled);
    void timeout_changed(int seconds);
    void auto_start();
    void retry_after_rit();
    void start(bool replay = false);
    void stop();
    void toggle();
    void replay();
    void button();
    void progress(long long epoch, long long count, const QString &character);
    void finished(bool success);
    void clear();

    // Texts of the button and the status line for the current state.
    QString button_text() const;
    QString status_text() const;

signals:
    // The sent prefix changed: repaint.
    void repaint();
    // Sending started or ended, or the field's writability changed.
    void state_changed();
    // The field is to be emptied.
    void field_cleared();

private:
    DirectTxHost &host_;
    StationState &state_;
    std::function<double()> clock_;
    std::shared_ptr<LiveText> session_;
    int sent_ = 0;
    QString last_text_;
    std::vector<double> input_times_;
    bool suppressed_ = false;
    bool auto_tx_ = true;
    int idle_seconds_ = 2;
    bool read_only_ = false;
    QTimer *timer_ = nullptr;
    QTimer *rit_retry_ = nullptr;
    bool rit_retry_replay_ = false;
    int rit_retry_generation_ = 0;
    // The window is shown (the window tells).
    std::function<bool()> visible_;
};

}  // namespace ravelk
