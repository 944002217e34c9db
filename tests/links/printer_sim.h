#pragma once
// A serial printer on a pseudo-terminal: it collects every line the program
// prints (with the time it arrived), can answer each line with a reply of
// the test's choosing and can be unplugged after a number of lines.
#include "rig/civ_sim.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravelk::test {

class PrinterSim {
public:
    struct Line {
        std::string text;  // without its line feed
        double time = 0.0;  // monotonic seconds of arrival
    };

    PrinterSim();
    ~PrinterSim();
    PrinterSim(const PrinterSim &) = delete;
    PrinterSim &operator=(const PrinterSim &) = delete;

    const std::string &path() const { return pty_.path(); }
    // The line speed the program set (read before any unplugging).
    int baud() const { return pty_.baud(); }

    // Bytes sent back after each received line (empty: no answer).
    void set_reply(const std::string &bytes);
    // Sends bytes to the program now, as if the printer spoke unasked.
    void say(const std::string &bytes);
    // How many of those bytes have gone out on the line.
    std::size_t said() const { return said_; }
    // Closes the line as soon as this many lines have arrived in all.
    void unplug_after(std::size_t lines);
    bool unplugged() const { return unplugged_; }

    std::vector<Line> lines() const;
    std::vector<std::string> texts() const;
    // Every byte received, line feeds included.
    std::string raw() const;
    // Waits until at least n lines have arrived.
    bool wait_lines(std::size_t n, double seconds) const;

private:
    void run();

    Pty pty_;
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::string raw_;
    std::string partial_;
    std::vector<Line> lines_;
    std::string reply_;
    std::string say_;
    std::size_t unplug_after_ = 0;
    std::atomic<std::size_t> said_ {0};
    std::atomic<bool> unplugged_ {false};
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace ravelk::test
