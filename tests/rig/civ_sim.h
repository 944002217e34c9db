#pragma once
// A CI-V radio on a pseudo-terminal: it answers only at its own speed (read
// from the terminal settings the program set), keeps its own state and logs
// every frame it received.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ravelk::test {

using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal pair: the program opens `path`, the test talks on master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    const std::string &path() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // The line speed the program set on the slave side.
    int baud() const;
    // Closes the master side, as when a device is unplugged: the program's
    // side of the line fails from then on.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

struct CivState {
    std::int64_t frequency = 14080000;
    std::uint8_t mode = 0x01;     // USB
    std::uint8_t filter = 1;      // mode filter
    std::uint8_t data = 0;        // DATA flag (0..3 on the IC-7760)
    std::uint8_t data_filter = 1; // filter byte of the DATA reply
    std::map<std::uint8_t, std::uint8_t> features;  // sub -> 0/1
    std::uint8_t tuner = 0;
    std::map<std::uint8_t, int> meters {{0x11, 0}, {0x12, 0}, {0x13, 0}};
    bool tx = false;
    int rit_offset = 0;
    std::uint8_t rit_on = 0;
    std::uint8_t xit_on = 0;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint8_t> menus;
};

class CivSimulator {
public:
    explicit CivSimulator(std::uint8_t address = 0x94, int baud = 19200);
    ~CivSimulator();

    const std::string &path() const { return pty_.path(); }
    int own_slave_fd() const { return pty_.slave(); }

    // Behaviour switches.
    void set_echo(bool on) { echo_ = on; }
    void set_triple_preamble(bool on) { triple_ = on; }
    void set_noise(bool on) { noise_ = on; }   // a frame between other devices before each reply
    void set_frequency_bytes(int n) { freq_bytes_ = n; }  // 4 for legacy models, 0 = automatic
    void set_data_command(std::uint8_t sub) { data_sub_ = sub; }  // 0x06, or 0x04 (IC-7200)
    void set_support_26(bool on) { support_26_ = on; }
    void set_delay(double seconds) { delay_ = seconds; }
    // NG for every request whose payload starts with these bytes.
    void ng(const Bytes &prefix);
    // No reply for requests starting with these bytes.
    void silence(const Bytes &prefix);
    // Reply with this payload (after the addresses) for a request prefix.
    void reply_with(const Bytes &prefix, const Bytes &payload);
    void clear_rules();

    CivState state();
    void set_state(const CivState &s);

    // Request payloads (between the addresses and FD) received, in order.
    std::vector<Bytes> requests();
    // The same, each with the steady-clock time (seconds) it was read at.
    std::vector<std::pair<double, Bytes>> timed_requests();
    void clear_requests();

private:
    void run();
    void handle(const Bytes &frame);
    Bytes answer(const Bytes &payload, bool &silent);
    void send(const Bytes &payload);
    bool matches(const std::vector<Bytes> &rules, const Bytes &payload) const;

    Pty pty_;
    std::uint8_t address_;
    int baud_;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> echo_ {false};
    std::atomic<bool> triple_ {false};
    std::atomic<bool> noise_ {false};
    std::atomic<int> freq_bytes_ {0};
    std::atomic<std::uint8_t> data_sub_ {0x06};
    std::atomic<bool> support_26_ {true};
    std::atomic<double> delay_ {0.0};
    std::mutex lock_;
    CivState state_;
    std::vector<Bytes> ng_, silent_;
    std::vector<std::pair<Bytes, Bytes>> custom_;
    std::vector<Bytes> requests_;
    std::vector<double> request_times_;
    std::thread thread_;
};

std::string hex(const Bytes &bytes);

}  // namespace ravelk::test
