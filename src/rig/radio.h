#pragma once
// The rig-controller interface and its Icom CI-V back end. A controller holds
// no windows or timers; its operations block the calling thread for their
// exchanges and are called from background jobs and transmit workers.
#include "core/error.h"
#include "core/station_settings.h"
#include "rig/cancel_event.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace ravelk {

namespace platform {
class SerialPort;
}

using Bytes = std::vector<std::uint8_t>;

struct CIVStatus {
    bool connected = false;
    QString port;
    int baud = 0;
    std::optional<std::int64_t> frequency_hz;
    QString message = QStringLiteral("未接続");
};
QString trace_detail(const CIVStatus &status);

// The mode a filter belongs to: (CI-V mode code, DATA flag) for Icom, the
// Hamlib mode bit mask for Hamlib.
using FilterMode = std::variant<std::pair<int, int>, std::uint64_t>;

struct FilterRecord {
    QString kind;  // "ICOM", "HAMLIB", "HAMLIB_SLOPE"
    FilterMode mode;
    int value = 0;
    std::optional<int> low;  // HAMLIB_SLOPE only
    std::vector<std::pair<int, QString>> options;
    std::optional<bool> narrow;  // none in every present back end
};

struct RitRecord {
    std::int64_t offset = 0;
    std::optional<bool> on;
    int limit = 9999;
    bool offset_write = false;
    bool on_write = false;
    bool xit = false;
};

// What CIVController::exchange_rit did: the state read back (none when the
// read failed or nothing was sent) and whether the write, when one was
// asked for, was accepted.
struct RitExchange {
    std::optional<RitRecord> state;
    bool written = true;
};

// Idle line levels of a held keying port, keyed "dtr" and "rts".
using LineLevels = std::map<QString, bool>;

struct FskSignature {
    QString port;  // case-folded
    QString line;  // "DTR" or "RTS"
    std::vector<std::pair<QString, bool>> idle;  // sorted by line name
    bool operator==(const FskSignature &) const = default;
};

// The FSK keying port held for the connection.
struct FskKeySession {
    std::shared_ptr<platform::SerialPort> port;
    FskSignature signature;
    LineLevels idle;
};

// A reversed external PTT line kept open at its idle level.
struct HeldLine {
    std::shared_ptr<platform::SerialPort> port;
    QString device;  // case-folded
    QString line;    // "RTS" or "DTR"
    bool idle = true;
};

class CIVController {
public:
    static constexpr std::uint8_t PC_ADDRESS = 0xE0;
    // Receiver features and their sub-commands of command 0x16, in order.
    static const std::vector<std::pair<QString, std::uint8_t>> FEATURES;

    explicit CIVController(int civ_address, QString model = {});
    virtual ~CIVController();
    CIVController(const CIVController &) = delete;
    CIVController &operator=(const CIVController &) = delete;

    // ---- fields ----
    const QString model;
    const int address;
    std::shared_ptr<platform::SerialPort> ser;
    std::recursive_mutex _lock;
    CancelEvent cancel;
    std::optional<double> _connect_deadline;
    std::optional<FskKeySession> _fsk_key_session;
    std::optional<HeldLine> _external_line;
    std::atomic<bool> external_transmitting {false};
    const bool manual;

    // The status record: replaced whole by connect and disconnect.
    CIVStatus status() const;
    void set_status(const CIVStatus &s);

    // ---- class-level port lists ----
    static QStringList available_ports();
    // The scanned ports as (device, "device — description") in natural
    // order, then the stable links to them as (link, "link — device").
    static std::vector<std::pair<QString, QString>> port_choices();
    // The ports the AUTO search walks (tests and the connect sequence).
    void set_port_lister(std::function<QStringList()> lister);
    // Ports the AUTO search must never open (the external line, FSK keying,
    // the printer); compared without regard to case and blanks.
    void set_excluded_ports(QStringList ports);

    // ---- operations ----
    virtual std::optional<RitRecord> read_rit();
    virtual bool set_rit(std::optional<std::int64_t> offset, std::optional<bool> on);
    // With write, set_rit(offset, on); then read_rit. Both under _lock, so no
    // other exchange comes between the write and its read-back. Once cancel
    // is set nothing is sent (no state, not written).
    RitExchange exchange_rit(bool write, std::optional<std::int64_t> offset = std::nullopt,
                             std::optional<bool> on = std::nullopt);
    // baud: "AUTO" or a number in text.
    virtual CIVStatus connect(const QString &port = QStringLiteral("AUTO"),
                              const QString &baud = QStringLiteral("AUTO"), double timeout = 8.0);
    virtual void disconnect();
    virtual std::optional<std::int64_t> read_frequency();
    virtual std::optional<FilterRecord> read_filter();
    virtual bool set_filter(int value, const std::optional<FilterRecord> &expected);
    virtual std::optional<bool> read_feature(const QString &name);
    virtual std::optional<int> read_tuner();
    virtual void stop_tuner();
    virtual bool start_tuner();
    virtual std::optional<double> read_alc();  // CI-V: the raw meter value 0..255
    virtual std::optional<double> read_swr();
    virtual std::optional<double> read_power();
    virtual std::optional<bool> read_transmitting();
    virtual bool set_frequency(std::int64_t hz);
    virtual bool set_feature(const QString &name, bool on);
    virtual bool set_ptt(bool on);
    virtual bool set_rts(bool on);
    virtual bool set_dtr(bool on);
    // Puts the radio in the FSK mode and confirms it. A failure's message
    // says why where the back end can tell (Hamlib), and is empty otherwise.
    virtual Result set_fsk_mode(const QString &mode = QStringLiteral("RTTY"),
                                const CancelEvent *cancel_event = nullptr);
    virtual bool set_data_mode(const QString &mode = ToneSettings::DEFAULT_DATA_MODE);
    virtual bool set_usb_mod_input();
    virtual bool set_linked_mode(const QString &mode);
    virtual QStringList operating_modes() const;
    virtual std::optional<QString> read_operating_mode();
    virtual bool set_operating_mode(const QString &mode);

    // ---- the last moment ----
    // What a second termination request runs while this controller is
    // connected (platform/termination.h), on a thread of its own while any
    // other may be anywhere: once _lock is had within EMERGENCY_LOCK_S, PTT
    // off when this controller keyed the radio, the port's RTS and DTR back
    // to idle, the FSK keying line to idle. Never raises.
    static constexpr double EMERGENCY_LOCK_S = 1.0;
    virtual void emergency_release();

    // ---- link internals shared by the operations ----
    Bytes _frame(const Bytes &payload) const;
    Bytes _read_response(std::optional<std::uint8_t> command = std::nullopt, double timeout = 0.55);
    // Under _lock: discard input, write the request, wait for the reply.
    Bytes _exchange(const Bytes &payload, std::optional<std::uint8_t> command, double timeout);
    virtual bool _control_ready();
    bool _port_connected();
    // Whether read_transmitting gives exactly false.
    bool _receiving();

protected:
    CIVController(int civ_address, QString model, bool manual_backend);
    CIVStatus _connect(const QString &port, const QString &baud);
    std::optional<FilterRecord> _read_7760_filter();
    std::optional<int> _read_meter_raw(std::uint8_t sub, double timeout);
    void _close_port();
    bool _set_fsk_mode(const QString &mode);
    bool _set_data_mode(const QString &mode);
    bool _set_usb_mod_input();
    bool _set_linked_mode(const QString &mode);
    bool _set_operating_mode(const QString &mode);
    bool _set_frequency(std::int64_t hz);
    std::uint8_t data_command() const;  // 0x06, or 0x04 on the IC-7200

    void set_status_frequency(std::int64_t hz);
    // Registers emergency_release() for a second termination request (on a
    // connect that succeeded), and removes it (on disconnect, and first of
    // all in the destructor of every class that overrides it).
    void watch_for_emergency();
    void unwatch_for_emergency();
    // Takes _lock, trying until `seconds` have passed; false when another
    // thread kept it.
    bool lock_within(std::unique_lock<std::recursive_mutex> &guard, double seconds);
    // Under _lock, before the port closes: a radio this controller keyed is
    // sent PTT off once (best effort, bounded by the reply time-out).
    void release_keyed_ptt();

    // Set when this controller sent PTT on, cleared when PTT off was accepted.
    std::atomic<bool> ptt_keyed_ {false};
    mutable std::mutex status_lock_;
    CIVStatus status_;
    std::function<QStringList()> port_lister_;
    QStringList excluded_ports_;
};

}  // namespace ravelk
