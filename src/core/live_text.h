#pragma once
// The text of one keyboard transmission, shared by the window that edits it
// and whichever transmitter takes its characters (live AFSK or FSK keying).
#include "core/monotonic.h"

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace ravelk {

// One keyboard transmission's text, shared by the GUI thread (edits,
// replay, hold, idle time) and the transmit worker (taking characters).
// Characters become sendable `delay` seconds after they were typed; only
// the part not yet taken may still change.
class LiveText {
public:
    explicit LiveText(const QString &text = {}, double delay = 0.5, bool hold = true,
                      std::optional<double> idle_timeout = 2.0);

    // Guards the fields below; take it to read epoch, position and text
    // together or to change idle_timeout.
    mutable std::recursive_mutex lock;
    std::vector<char32_t> text;
    double delay;
    std::atomic<bool> hold;
    std::vector<double> times;
    std::size_t position = 0;
    long long epoch = 0;
    std::optional<double> idle_timeout;
    std::optional<double> idle_since;
    bool closing = false;

    // Characters actually sent, appended by the worker.
    std::vector<char32_t> records() const;
    void add_record(char32_t ch);

    // Offers a new whole text; false (nothing changed) when it would alter
    // the part already taken for sending.
    bool update(const QString &new_text, double now = monotonic_now());
    // Sends everything again from the start; returns the new epoch.
    long long replay();
    // Asked by the worker whenever no character is ready.
    bool idle_expired(double now = monotonic_now());
    // (epoch, index, character) of the next character old enough to send.
    std::optional<std::tuple<long long, std::size_t, char32_t>> next_char(double now = monotonic_now());

    QString text_string() const;
    bool complete() const;

private:
    mutable std::mutex records_lock_;
    std::vector<char32_t> records_;
};

// Called by a transmitter for every character of a session it sent.
using ProgressCallback = std::function<void(long long epoch, std::size_t count, const QString &character)>;

} // namespace ravelk
