#pragma once
// Serial lines: one port object usable from any thread, with RTS and DTR
// set as early as the platform allows, one-byte reads with a time-out,
// bounded writes and input discard. A recording wrapper logs every line
// change for tests (pseudo-terminals have no modem lines).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ravelk::platform {

// An error of the serial line (port missing, busy, closed, write time-out).
class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SerialSettings {
    int baud = 9600;
    int stop_bits = 1;           // 1 or 2; always 8 data bits and no parity
    double write_timeout = 0.3;  // seconds a write may take
};

struct PortInfo {
    std::string device;
    std::string description;
};

// What a port name typed by the operator names.
enum class DevicePath { Usable, Missing, NotDevice };
// Follows links; a character device is usable.
DevicePath check_device_path(const std::string &path);

class SerialPort {
public:
    SerialPort() = default;
    virtual ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens the device with 8 data bits, no parity, no flow control. The RTS
    // and DTR levels last asked for (set_rts/set_dtr before open; both false
    // by default) are applied at once after the device opens; a device
    // without modem lines keeps going. Throws SerialError.
    virtual void open(const std::string &device, const SerialSettings &settings);
    // Closes the port; safe to call from any thread and more than once.
    // Waits for a read that is in progress (at most its time-out).
    virtual void close();
    virtual bool is_open() const;
    virtual std::string device() const;

    // One byte, or nothing after timeout seconds. Throws when the port is
    // closed or has failed.
    virtual std::optional<std::uint8_t> read_byte(double timeout);
    // Writes all bytes within the write time-out, else throws.
    virtual void write(const std::vector<std::uint8_t> &bytes);
    // Writes as much of the data as the line takes within the write
    // time-out and returns how many bytes went out (0 when none could).
    // Throws when the port is closed or has failed.
    virtual std::size_t write_some(const std::uint8_t *data, std::size_t size);
    // Drops whatever was received and not read yet.
    virtual void discard_input();
    // Sets a modem-control line. Before open the level is remembered and
    // applied when the port opens. Throws when the line cannot be set.
    virtual void set_rts(bool on);
    virtual void set_dtr(bool on);
    virtual bool rts() const;
    virtual bool dtr() const;

    // The system's serial ports in enumeration order; empty when they
    // cannot be listed.
    static std::vector<PortInfo> list_ports();
    // The stable names of the serial ports (the links under
    // /dev/serial/by-id), sorted, each described by the device it leads
    // to; empty where there are none.
    static std::vector<PortInfo> list_port_links();
    // Reads list_port_links from another folder (tests); empty: the system's.
    static void set_link_folder(std::string folder);

private:
    void set_line(int bit, bool on);

    mutable std::shared_mutex lock_;  // exclusive for open/close, shared for use
    int fd_ = -1;
    bool closed_ = true;
    bool finished_ = false;  // opened once and closed since: lines refuse
    std::string device_;
    SerialSettings settings_;
    bool rts_ = false;
    bool dtr_ = false;
    mutable std::mutex write_lock_;
};

// Makes the ports the program opens; tests replace it to record lines or to
// reach pseudo-terminals.
using SerialFactory = std::function<std::shared_ptr<SerialPort>()>;
std::shared_ptr<SerialPort> make_serial_port();
void set_serial_factory(SerialFactory factory);  // empty restores the default

// One line change seen by a RecordingSerialPort.
struct LineEvent {
    double time = 0.0;  // monotonic seconds
    std::string what;   // "rts", "dtr", "open", "close"
    bool level = false;
    bool was_open = false;  // the port was open when the change was made
};

// Passes data through to a real port (usually a pseudo-terminal) and records
// every line change with its monotonic time instead of driving the line.
class RecordingSerialPort : public SerialPort {
public:
    RecordingSerialPort();
    void open(const std::string &device, const SerialSettings &settings) override;
    void close() override;
    bool is_open() const override;
    std::string device() const override;
    std::optional<std::uint8_t> read_byte(double timeout) override;
    void write(const std::vector<std::uint8_t> &bytes) override;
    std::size_t write_some(const std::uint8_t *data, std::size_t size) override;
    void discard_input() override;
    void set_rts(bool on) override;
    void set_dtr(bool on) override;
    bool rts() const override;
    bool dtr() const override;

    std::vector<LineEvent> events() const;
    // The clock that stamps events (tests that drive time themselves).
    void set_clock(std::function<double()> clock);
    // Makes the next line change throw (tests of failing lines).
    void fail_lines(bool fail);

private:
    void record(const std::string &what, bool level);

    std::unique_ptr<SerialPort> inner_;
    mutable std::mutex events_lock_;
    std::vector<LineEvent> events_;
    bool rts_ = false;
    bool dtr_ = false;
    bool fail_lines_ = false;
    bool finished_ = false;
    std::function<double()> clock_;
};

// Seconds on the monotonic clock.
double monotonic_seconds();

}  // namespace ravelk::platform
