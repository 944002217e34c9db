#pragma once
// FSK keying: RTTY sent by switching DTR or RTS of a serial port in the
// rhythm of ITA2 frames, with the keying port held on the rig controller
// between transmissions.
#include "core/error.h"
#include "core/json.h"
#include "modem/rtty_codec.h"
#include "rig/cancel_event.h"
#include "rig/fsk_models.h"
#include "rig/tx_keying.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ravelk {

class CIVController;
class ExternalPTT;
namespace platform {
class SerialPort;
}

namespace fsk {

inline constexpr double PORT_SETTLE_SECONDS = 0.15;
inline constexpr double PTT_SETTLE_SECONDS = 0.12;
using fsk_models::SUPPORTED;  // the models that may key FSK

// True when the settings tree's radio section selects FSK.
bool enabled(const Json &config);
// Checks the FSK settings; returns whether the key shares the radio's CAT
// port. Raises Error with the translated text of the first failing rule.
bool validate(const Json &radio, const Json &options, const Json &external = Json::object());

// The keying port of one preparation or transmission.
class SerialKey {
public:
    SerialKey(CIVController &controller, const Json &radio, const Json &options,
              const Json &external = Json::object());
    bool shared;
    CIVController &controller;
    Json options;
    Json external;
    std::shared_ptr<platform::SerialPort> ser;
    bool opened_new = false;

    void open();
    void mark(bool mark);
    void close();
    QString line() const;
    bool invert() const;
    QString port_name() const;
};

void prepare_connection(CIVController &controller, const Json &radio, const Json &options,
                        const Json &external = Json::object());
void release_connection(CIVController &controller);
std::shared_ptr<platform::SerialPort> borrow_for_ptt_test(CIVController &controller, const Json &config);
void wait_receive(CIVController &controller, const CancelEvent &cancel);

// The ITA2 encoder of one transmission on the shared shift state.
class CodeEncoder {
public:
    CodeEncoder() : encoder_(ShiftEncoder::Newline::CrLf) {}
    std::vector<int> char_codes(char32_t character) { return encoder_.encode(character); }
    bool &figures() { return encoder_.figures; }
    bool &reassert_figures() { return encoder_.reassert_figures; }

private:
    ShiftEncoder encoder_;
};

// (mark, length in bit times) of one ITA2 frame.
std::vector<std::pair<bool, double>> frame(int code);

// The clock and sleeper of the bit clock; tests inject their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now();
    // Waits on the event for seconds; true when it is set.
    virtual bool wait(const CancelEvent &cancel, double seconds);
};

class BitClock {
public:
    BitClock(std::function<void(bool)> set_mark, const CancelEvent &cancel, double baud, Clock *clock = nullptr);
    bool emit_element(bool mark, double units);  // "emit" is a Qt keyword
    bool code(int code);
    double bit;
    double deadline;
    // Worst lateness seen at the start of an element, seconds.
    double max_late = 0.0;
    std::vector<double> lateness;  // filled when record_lateness is true
    bool record_lateness = false;

private:
    std::function<void(bool)> set_mark_;
    const CancelEvent &cancel_;
    Clock *clock_;
    Clock own_;
};

// The keyboard session that live sending feeds from (typed text).
class KeyboardSession {
public:
    virtual ~KeyboardSession() = default;
    virtual std::recursive_mutex &lock() = 0;
    virtual int epoch() = 0;
    // The next character due, with its index in the text; none when none is.
    virtual std::optional<std::pair<int, char32_t>> next_char() = 0;
    virtual void record(char32_t character) = 0;
    virtual bool all_taken() = 0;  // under lock()
    virtual bool idle_expired() = 0;
    virtual bool hold() = 0;
};

// What FSK keying shares of the transmit contract: the busy flag, the
// cancel event, the worker thread, the secondary notice and the confirmed
// FSK mode.
struct TransmitSlot {
    std::atomic<bool> _tx_active {false};
    CancelEvent _tx_cancel;
    std::thread _tx_thread;
    std::mutex notice_lock;
    QString secondary_notice;
    std::optional<QString> _fsk_mode_confirmed;
    ~TransmitSlot()
    {
        if (_tx_thread.joinable())
            _tx_thread.join();
    }
};

using Finished = std::function<void(bool, const QString &)>;
using Progress = std::function<void(int, int, char32_t)>;

// Starts an FSK transmission; returns (ok, message) at once.
Result start_fsk(TransmitSlot &engine, CIVController &controller, const Json &radio, const Json &options,
                 const Json &advanced, PttCallback ptt_on, PttCallback ptt_off, Finished finished,
                 std::optional<QString> text = std::nullopt, std::shared_ptr<KeyboardSession> session = nullptr,
                 Progress progress = nullptr, const Json &external = Json::object(),
                 std::shared_ptr<ExternalPTT> sequencer = nullptr, Clock *clock = nullptr);

}  // namespace fsk
}  // namespace ravelk
