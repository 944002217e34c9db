/*
 * A worker thread plays the printer at the master end of a pseudo-terminal: each pass sends bytes
 * queued by say(), polls for input, cuts it at line feeds into time-stamped lines and answers
 * them. The tests' calls exchange data with it under lock_, while the thread reads and writes the
 * terminal without holding the lock. The thread ends when the object is destroyed or once the line
 * has been unplugged.
 */
#include "printer_sim.h"

#include "platform/serial_port.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace ravelk::test {

PrinterSim::PrinterSim()
{
    thread_ = std::thread([this] { run(); });
}

PrinterSim::~PrinterSim()
{
    // The flag must be set before the join, or run() would keep looping; a poll lasts at most 5
    // ms, so it is noticed soon.
    stop_ = true;
    thread_.join();
}

void PrinterSim::set_reply(const std::string &bytes)
{
    std::lock_guard held(lock_);
    reply_ = bytes;
}

void PrinterSim::say(const std::string &bytes)
{
    std::lock_guard held(lock_);
    say_ += bytes;
}

void PrinterSim::unplug_after(std::size_t lines)
{
    std::lock_guard held(lock_);
    unplug_after_ = lines;
}

std::vector<PrinterSim::Line> PrinterSim::lines() const
{
    std::lock_guard held(lock_);
    return lines_;
}

std::vector<std::string> PrinterSim::texts() const
{
    std::lock_guard held(lock_);
    std::vector<std::string> out;
    for (const Line &line : lines_)
        out.push_back(line.text);
    return out;
}

std::string PrinterSim::raw() const
{
    std::lock_guard held(lock_);
    return raw_;
}

bool PrinterSim::wait_lines(std::size_t n, double seconds) const
{
    std::unique_lock held(lock_);
    // Lines count from construction, so those already stored satisfy the wait at once; a time-out
    // returns false.
    return arrived_.wait_for(held, std::chrono::duration<double>(seconds), [&] { return lines_.size() >= n; });
}

void PrinterSim::run()
{
    // Only this thread touches the master side, so unplugging is safe here.
    while (!stop_ && !unplugged_) {
        std::string out;
        {
            std::lock_guard held(lock_);
            out.swap(say_);
        }
        if (!out.empty()) {
            const ssize_t n = ::write(pty_.master(), out.data(), out.size());
            if (n > 0)
                said_ += static_cast<std::size_t>(n);
        }
        pollfd p {pty_.master(), POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
            continue;
        char chunk[512];
        const ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
        if (n <= 0)
            continue;
        std::string replies;
        bool unplug = false;
        {
            std::lock_guard held(lock_);
            for (ssize_t i = 0; i < n; ++i) {
                raw_ += chunk[i];
                // Text without its line feed stays in partial_ across reads: CQ T, then EST with a
                // line feed, gives the single line CQ TEST.
                if (chunk[i] != '\n') {
                    partial_ += chunk[i];
                    continue;
                }
                lines_.push_back({partial_, platform::monotonic_seconds()});
                partial_.clear();
                replies += reply_;
                // Zero means no limit. Reaching the limit drops the rest of the chunk, and the
                // replies gathered from it are not sent.
                if (unplug_after_ > 0 && lines_.size() >= unplug_after_) {
                    unplug = true;
                    break;
                }
            }
        }
        // Waiters are woken before the hang-up, so a test that has its lines may still find
        // unplugged() false for a moment.
        arrived_.notify_all();
        if (unplug) {
            pty_.hang_up();
            unplugged_ = true;
        } else if (!replies.empty()) {
            ssize_t ignored = ::write(pty_.master(), replies.data(), replies.size());
            (void)ignored;
        }
    }
}

} // namespace ravelk::test
