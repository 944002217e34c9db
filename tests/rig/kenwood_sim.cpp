/*
 * Plays a Kenwood radio on a pseudo-terminal so that CAT code can be tested without hardware. A
 * thread collects bytes up to each semicolon, logs the command and answers it from a KenwoodState.
 * Tests work from the other side: they read or replace that state, make chosen commands fail and
 * inspect the log. State, log and refusals share one lock, which the thread holds while it logs
 * and answers a command but not while it sends the reply.
 */
#include "kenwood_sim.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace ravelk::test {
namespace {

constexpr std::int64_t MIN_HZ = 30000;     // the receiver's range
constexpr std::int64_t MAX_HZ = 60000000;
constexpr int MAX_OFFSET = 9990;           // RIT/XIT range

// A parameter of exactly `digits` decimal digits, or none.
std::optional<std::int64_t> number(const std::string &text, std::size_t digits)
{
    // The exact length is part of the check and also rules out overflow, as the longest field has
    // 11 digits. "00014080000" with 11 gives 14080000, while a sign, a space or a missing zero
    // gives none.
    if (text.size() != digits || text.empty())
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string padded(std::int64_t value, int digits)
{
    char buf[32];
    // Pads with zeros on the left: 14080000 with 11 digits becomes "00014080000". A longer value
    // is not shortened.
    std::snprintf(buf, sizeof buf, "%0*lld", digits, static_cast<long long>(value));
    return buf;
}

// Modes 1 to 7 and 9 exist; 8 is a gap in the numbering.
bool valid_mode(int m) { return m >= 1 && m <= 9 && m != 8; }
bool data_capable(int m) { return m == 1 || m == 2 || m == 4 || m == 5; }

}  // namespace

KenwoodSimulator::KenwoodSimulator(int baud) : baud_(baud)
{
    // Started in the constructor body, when the members that run() uses have been initialised.
    thread_ = std::thread([this] { run(); });
}

KenwoodSimulator::~KenwoodSimulator()
{
    // Set before the join. The loop waits at most 20 ms in poll, so it soon sees the flag.
    stop_ = true;
    thread_.join();
}

void KenwoodSimulator::refuse(const std::string &prefix)
{
    // Matching is by prefix: "FA" refuses both reading and setting that frequency, while a longer
    // prefix can leave the read working. Refusals add up.
    std::lock_guard g(lock_);
    refused_.push_back(prefix);
}

KenwoodState KenwoodSimulator::state()
{
    std::lock_guard g(lock_);
    return state_;
}

void KenwoodSimulator::set_state(const KenwoodState &s)
{
    std::lock_guard g(lock_);
    // Replaces the whole state without range checks, although answer() uses the meter number as an
    // index. A change made by a command between state() and set_state() is lost.
    state_ = s;
}

std::vector<std::string> KenwoodSimulator::requests()
{
    std::lock_guard g(lock_);
    return requests_;
}

void KenwoodSimulator::clear_requests()
{
    std::lock_guard g(lock_);
    requests_.clear();
}

std::vector<std::string> KenwoodSimulator::writes()
{
    std::vector<std::string> out;
    // Works on a copy of the log, so the lock is not held here. Refused writes are included,
    // because commands are logged before they are answered.
    for (const auto &r : requests()) {
        const std::string name = r.substr(0, 2);
        const bool action = name == "TX" || name == "RX" || name == "RC" || name == "RU" || name == "RD";
        // A bare two-letter command is a read, as in "FA", unless it acts by itself, as "TX" does.
        // "SM0" is a read despite its parameter.
        const bool read = (r.size() == 2 && !action) || (name == "SM" && r.size() == 3);
        if (!read)
            out.push_back(r);
    }
    return out;
}

void KenwoodSimulator::run()
{
    // Outlives a single read, so a command that arrives in pieces is put together.
    std::string buffer;
    while (!stop_) {
        pollfd p {pty_.master(), POLLIN, 0};
        // A timeout or an error leads back to the stop check.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
        // With the other end closed, poll can return at once and read still fail; the pause keeps
        // the loop from spinning.
        if (n <= 0) {
            ::usleep(5000);
            continue;
        }
        // Bytes sent at another speed arrive garbled, and a silent radio
        // hears nothing at all.
        if (pty_.baud() != baud_ || silent_) {
            // Drops a half-received command, so it cannot be joined to the first bytes that arrive
            // properly.
            buffer.clear();
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // One chunk may hold several commands: "FA;IF;" gives two requests and two answers.
            if (chunk[i] != ';') {
                buffer.push_back(chunk[i]);
                continue;
            }
            std::string reply;
            {
                // Logging and answering under one lock means that a test which sees a request in
                // the log also sees its effect in the state.
                std::lock_guard g(lock_);
                requests_.push_back(buffer);
                reply = answer(buffer);
            }
            buffer.clear();
            // Accepted writes give no reply, so a client has to read back to confirm them.
            if (!reply.empty()) {
                ssize_t ignored = ::write(pty_.master(), reply.data(), reply.size());
                (void)ignored;
            }
        }
    }
}

// The IF answer: frequency, RIT/XIT, TX/RX, mode, VFO, split.
std::string KenwoodSimulator::info() const
{
    // Takes no lock, because answer() calls this with lock_ held.
    const auto &s = state_;
    // While transmitting, the answer shows the transmit VFO and its frequency, which differ from
    // the receive side in split.
    const int vfo = s.tx ? s.tx_vfo : s.rx_vfo;
    const std::int64_t hz = vfo == 0 ? s.vfo_a : s.vfo_b;
    const int magnitude = s.rit_offset < 0 ? -s.rit_offset : s.rit_offset;
    // The fields have fixed positions. The whole answer is 38 characters with the semicolon, so
    // widths must not change.
    std::string r = "IF" + padded(hz, 11) + "     ";
    // The sign is separate from four digits: an offset of -120 becomes "-0120".
    r += (s.rit_offset < 0 ? "-" : "+") + padded(magnitude, 4);
    r += s.rit ? '1' : '0';
    r += s.xit ? '1' : '0';
    r += "000";                                       // memory channel
    r += s.tx ? '1' : '0';
    r += static_cast<char>('0' + s.mode);
    r += static_cast<char>('0' + vfo);
    r += '0';                                         // scan
    r += s.rx_vfo != s.tx_vfo ? '1' : '0';            // split
    r += "0000";                                      // tone, tone number, shift
    return r + ";";
}

// Called with lock_ held. An empty result sends nothing.
std::string KenwoodSimulator::answer(const std::string &command)
{
    const std::string bad = "?;";
    auto &s = state_;
    if (command.size() < 2)
        return bad;
    // Checked before the command is looked at, so a refused write leaves the state as it was.
    for (const auto &prefix : refused_)
        if (command.compare(0, prefix.size(), prefix) == 0)
            return bad;
    const std::string name = command.substr(0, 2);
    const std::string arg = command.substr(2);
    const bool read = arg.empty();

    // Switches of one digit: read gives the digit, write takes 0..max.
    const auto switch_value = [&](int &value, int max) -> std::string {
        if (read)
            return name + std::to_string(value) + ";";
        // With a maximum of 2, "NR2" is accepted while "NR3" and "NR02" are refused.
        const auto v = number(arg, 1);
        if (!v || *v > max)
            return bad;
        value = static_cast<int>(*v);
        return {};
    };
    const auto flag_value = [&](bool &value) -> std::string {
        // Works on an integer copy. After a read or a refusal the copy is unchanged, so storing it
        // back has no effect.
        int v = value ? 1 : 0;
        const std::string r = switch_value(v, 1);
        value = v != 0;
        return r;
    };

    if (name == "ID")
        return read ? "ID023;" : bad;
    if (name == "PS") {
        if (read)
            return "PS1;";
        return arg == "1" ? std::string() : bad;  // switching off is not simulated
    }
    if (name == "AI")
        return switch_value(s.auto_info, 4);
    if (name == "FA" || name == "FB") {
        std::int64_t &hz = name == "FA" ? s.vfo_a : s.vfo_b;
        if (read)
            return name + padded(hz, 11) + ";";
        const auto v = number(arg, 11);
        if (!v || *v < MIN_HZ || *v > MAX_HZ)
            return bad;
        hz = *v;
        return {};
    }
    if (name == "IF")
        return read ? info() : bad;
    if (name == "FR" || name == "FT") {
        int &vfo = name == "FR" ? s.rx_vfo : s.tx_vfo;
        if (read)
            return name + std::to_string(vfo) + ";";
        const auto v = number(arg, 1);
        if (!v || *v > 1)
            return bad;
        vfo = static_cast<int>(*v);
        // For split, FT must therefore come after FR: "FR1" then "FT0" gives split, the reverse
        // order does not.
        if (name == "FR")
            s.tx_vfo = vfo;  // selecting the receive VFO also selects it for transmit
        return {};
    }
    if (name == "MD") {
        if (read)
            return "MD" + std::to_string(s.mode) + ";";
        const auto v = number(arg, 1);
        if (!v || !valid_mode(static_cast<int>(*v)))
            return bad;
        s.mode = static_cast<int>(*v);
        // Leaving a data-capable mode drops the data switch, and coming back does not restore it.
        if (!data_capable(s.mode))
            s.data = 0;
        return {};
    }
    if (name == "DA") {
        if (read)
            return "DA" + std::to_string(s.data) + ";";
        const auto v = number(arg, 1);
        // "DA0" is accepted in any mode, "DA1" only where the mode can carry data.
        if (!v || *v > 1 || (*v == 1 && !data_capable(s.mode)))
            return bad;
        s.data = static_cast<int>(*v);
        return {};
    }
    if (name == "TX") {
        // A bare "TX" and "TX0" to "TX2" all key the radio alike.
        if (!arg.empty() && (!number(arg, 1) || *number(arg, 1) > 2))
            return bad;
        s.tx = true;
        return {};
    }
    if (name == "RX") {
        if (!read)
            return bad;
        s.tx = false;
        return {};
    }
    if (name == "RT")
        return flag_value(s.rit);
    if (name == "XT")
        return flag_value(s.xit);
    if (name == "RC") {
        if (!read)
            return bad;
        // Clears the offset only; the RIT and XIT switches stay as they are.
        s.rit_offset = 0;
        return {};
    }
    if (name == "RU" || name == "RD") {
        // Without a parameter one 10 Hz step; with one, that many hertz.
        std::int64_t step = 10;
        if (!read) {
            const auto v = number(arg, 5);
            if (!v)
                return bad;
            step = *v;
        }
        const std::int64_t next = s.rit_offset + (name == "RU" ? step : -step);
        // Overshooting is clamped, not refused: 9980 with "RU00050" ends at 9990.
        s.rit_offset = static_cast<int>(std::clamp<std::int64_t>(next, -MAX_OFFSET, MAX_OFFSET));
        return {};
    }
    if (name == "SH" || name == "SL") {
        int &index = name == "SH" ? s.high_cut : s.low_cut;
        // The value is a position in a filter table and not a frequency, with a different last
        // position for each edge.
        const int max = name == "SH" ? 13 : 11;
        if (read)
            return name + padded(index, 2) + ";";
        const auto v = number(arg, 2);
        if (!v || *v > max)
            return bad;
        index = static_cast<int>(*v);
        return {};
    }
    if (name == "FW") {
        if (read)
            return "FW" + padded(s.width, 4) + ";";
        const auto v = number(arg, 4);
        if (!v || *v < 50 || *v > 2700)
            return bad;
        s.width = static_cast<int>(*v);
        return {};
    }
    if (name == "NB")
        return switch_value(s.nb, 2);
    if (name == "NR")
        return switch_value(s.nr, 2);
    if (name == "SM")
        return arg == "0" ? "SM0" + padded(s.s_meter, 4) + ";" : bad;
    if (name == "RM") {
        if (read)
            return "RM" + std::to_string(s.meter) + padded(s.meters[s.meter], 4) + ";";
        // Reading gives the selected meter's number and value: meter 2 at 15 answers "RM20015;".
        // Writing selects 1 to 3, which keeps the index into meters in that range.
        const auto v = number(arg, 1);
        if (!v || *v < 1 || *v > 3)
            return bad;
        s.meter = static_cast<int>(*v);
        return {};
    }
    // Commands not handled above get the same answer as bad parameters.
    return bad;
}

}  // namespace ravelk::test
