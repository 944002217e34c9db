#pragma once
// The state the operating window and its controllers share: whether the
// window is closing, whether a connection attempt runs and which connection
// generation is current, whether the antenna tuner runs, whether Auto CQ is
// on, which transmission the send road has running, the connected
// controller with its frequencies and poll flag; and, answered by the
// functions the window installs, whether a radio is connected and whether a
// transmission runs. The window owns the one instance; controllers hold a
// reference and read it (GUI thread only).
//
// StatusSink is the window's status bar and its warning boxes, as the
// controllers reach them.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ravelk {

class CIVController;

class StationState : public QObject {
    Q_OBJECT
public:
    explicit StationState(QObject *parent = nullptr);

    // The window's close has begun: nothing new starts.
    bool closing() const { return closing_; }
    void set_closing(bool on);
    // A connection attempt runs.
    bool connecting() const { return connecting_; }
    void set_connecting(bool on);
    // Counts connections and disconnections: a job started under an older
    // generation finds its result stale.
    int connection_generation() const { return connection_generation_; }
    // A new generation begins; returns it.
    int next_connection_generation();
    // The antenna tuner sequence runs.
    bool antenna_tuning() const { return antenna_tuning_; }
    void set_antenna_tuning(bool on);
    bool auto_cq_active() const { return auto_cq_active_; }
    void set_auto_cq_active(bool on);
    // The token of the transmission the send road started and has not yet
    // seen end; none while it is idle.
    std::optional<int> active_tx_id() const { return active_tx_id_; }
    void set_active_tx_id(std::optional<int> token);

    // A controller is held, it says connected and no attempt runs (false
    // while no function is installed).
    bool connected() const { return connected_ && connected_(); }
    // A transmission token is set or the engine's transmit flag is set
    // (false while no function is installed).
    bool transmitting() const { return transmitting_ && transmitting_(); }
    void set_connected_source(std::function<bool()> source) { connected_ = std::move(source); }
    void set_transmitting_source(std::function<bool()> source) { transmitting_ = std::move(source); }

    // -- the radio connection's state --
    // Written by the radio connection alone, read by the window and its
    // controllers; a change is announced by changed() as a flag's is.
    // The controller of the last attempt (kept when the attempt failed;
    // none once disconnected).
    const std::shared_ptr<CIVController> &radio() const { return radio_; }
    void set_radio(std::shared_ptr<CIVController> controller);
    // The frequency of the connected radio's last reading (none while not
    // connected or not known).
    std::optional<std::int64_t> current_freq_hz() const { return current_freq_hz_; }
    void set_current_freq_hz(std::optional<std::int64_t> hz);
    // The last frequency known, kept on show after a disconnect.
    std::optional<std::int64_t> last_known_freq_hz() const { return last_known_freq_hz_; }
    void set_last_known_freq_hz(std::optional<std::int64_t> hz);
    // A frequency read of the 500 ms poll runs.
    bool polling() const { return polling_; }
    void set_polling(bool on);

signals:
    // One of the stored flags, the generation or the transmission changed.
    void changed();

private:
    void set(bool &field, bool on);

    bool closing_ = false;
    bool connecting_ = false;
    int connection_generation_ = 0;
    bool antenna_tuning_ = false;
    bool auto_cq_active_ = false;
    std::optional<int> active_tx_id_;
    std::function<bool()> connected_;
    std::function<bool()> transmitting_;

    // -- the radio connection's state --
    std::shared_ptr<CIVController> radio_;
    std::optional<std::int64_t> current_freq_hz_;
    std::optional<std::int64_t> last_known_freq_hz_;
    bool polling_ = false;
};

// The status bar and the warning boxes of the operating window.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    // A status-bar message; ms 0: no time-out.
    virtual void show_status(const QString &text, int ms) = 0;
    // A modal warning box; returns when it is dismissed.
    virtual void warn(const QString &title, const QString &text) = 0;
};

}  // namespace ravelk
