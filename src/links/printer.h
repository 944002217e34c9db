#pragma once
// The printer spool: received and sent RTTY text printed like a teleprinter
// on a small printer behind a serial port. Plain ASCII lines of a fixed
// width, each optionally headed by a time stamp, paced by a delay per line
// and, for firmware that answers, by an "OK" reply per line. One worker
// thread does all serial input and output; the GUI thread submits jobs and
// switches output on and off. Trouble becomes a problem code and a detail
// text, never an interruption of operating.
#include "core/json.h"
#include "core/timebase.h"
#include "links/printer_settings.h"

#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ravelk::platform {
class SerialPort;
}

namespace ravelk::printer {

// The section of a new settings file (PrinterSettings' defaults).
Json default_printer();

// The section as the spool reads it (PrinterSettings::from_json), written
// back with the known keys only. Never throws.
Json normalize_settings(const Json &values);

// Characters per job and UTF-8 bytes of all queued texts together.
inline constexpr int MAX_TEXT = 8192;
inline constexpr std::size_t MAX_BYTES = 2097152;

// The form in which port names are compared: trimmed, without a leading
// "\\.\", upper-cased when it then starts with "COM" in any case. A value
// that is not text gives its JSON text; none gives "".
QString port_key(const Json &port);
QString port_key(const QString &port);

// One print job. `zone` is "JST" or "UTC"; `when` carries its zone.
struct PrintJob {
    QString direction;  // "RX", "TX" or "TEST"
    QString text;
    QDateTime when;
    QString zone = timebase::JST_NAME;
};

// Greedy wrapping of one line to `width` characters: breaks at runs of
// blanks (the run at a break is dropped) and after a hyphen between two
// letters; a word longer than the room left is cut. Blanks at the start of
// the line and inside it are kept, those at a break are not. A line of
// nothing but blanks gives no lines.
std::vector<QString> wrap_line(const QString &line, int width);

// The lines a job prints as, without their line feeds: the header (the
// direction, or with `timestamps` "MM-dd HH:mm:ss ZONE DIRECTION") and the
// body, each wrapped to `columns` of the settings; the body keeps
// printable ASCII and line feeds, makes CR and tab a blank and every other
// character "?"; a body line that wraps to nothing is one empty line.
std::vector<std::string> job_lines(const PrintJob &job, const PrinterSettings &settings);

// What the status line shows of the spool.
struct Snapshot {
    bool enabled = false;
    int waiting = 0;  // queued jobs, plus one while a job prints
    QString problem;  // "", "full", "error", "config" or "busy"
    QString detail;
    int skipped = 0;  // refused for a full queue or an earlier error, or lost
    int sent = 0;     // jobs printed completely
};

class PrinterSpool {
public:
    // Makes the serial device; the platform's port factory unless replaced.
    using SerialOpener = std::function<std::shared_ptr<platform::SerialPort>()>;
    // Monotonic seconds; every deadline of the worker (printer wake-up, line
    // delay, reply time-out) is measured on it. Waits still end early when
    // the work is cancelled and look at the clock at least every 0.1 s.
    using Clock = std::function<double()>;

    // Keeps `settings` repaired (PrinterSettings::repaired) and starts the
    // worker thread "RAVELK-printer". Output starts switched off.
    explicit PrinterSpool(const PrinterSettings &settings, SerialOpener opener = {}, Clock clock = {});
    // Stops the spool and waits a bounded time for the worker.
    ~PrinterSpool();
    PrinterSpool(const PrinterSpool &) = delete;
    PrinterSpool &operator=(const PrinterSpool &) = delete;

    Snapshot snapshot() const;
    // Replaces the settings (repaired); refused while output is on or any
    // job waits or prints. Clears the problem and detail.
    bool configure(const PrinterSettings &settings);
    // Switches output on (refused while closing, without a port, or while a
    // job cancelled earlier is still finishing) or off (drops the queue and
    // cancels the printing job). Either clears the problem and detail.
    bool enable(bool value);
    // Drops the queue and cancels the printing job; output and problem stay.
    void clear();
    // Switches output off with a problem and its detail, keeping the queue.
    // The job printing at that moment stops and counts as skipped.
    void pause(const QString &reason, const QString &detail = {});
    // Queues one text; false when it is refused (see the module notes in the
    // source). Never blocks on the port. Throws std::invalid_argument when
    // `when` is a time without a zone.
    bool submit(const QString &direction, const QString &text, const std::optional<QDateTime> &when = std::nullopt,
                const QString &zone = timebase::JST_NAME, bool test = false);
    // Closes the spool for good: output off, queue dropped, the printing job
    // cancelled; the worker ends and closes the port.
    void stop();
    // Waits up to `seconds` for the worker to end; true when it has.
    bool wait_stopped(double seconds) const;
    bool worker_alive() const;

    // The settings in force, repaired (read by the port rule).
    PrinterSettings settings() const;
    // Replaces the print target ("RX", "TX", "RXTX"; anything else is "RX").
    // Allowed while printing; applies to the next submitted text.
    void set_target(const QString &target);
    // Counts every cancel and settings change.
    std::int64_t generation() const;
    // A hint shown with the status (used by the test print).
    void set_detail(const QString &detail);

    struct Shared;

private:
    std::shared_ptr<Shared> d_;
    std::thread thread_;
};

} // namespace ravelk::printer
