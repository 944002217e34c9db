/*
 * Plays an Icom radio on a pseudo-terminal, so a CI-V controller can be tested without hardware. A
 * thread of its own gathers bytes up to an FD, cuts out the frame and hands it to handle(), which
 * logs the payload, applies the test's rules or lets answer() read and change the simulated state,
 * and replies through send(). Silence wins over custom replies, those over NG, and NG over the
 * normal answer. Tests exchange whole copies of the state; lock_ guards it together with the rules
 * and the request log. Bytes count only while the terminal runs at the simulator's speed.
 */
#include "civ_sim.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace ravelk::test {
namespace {

// Turns a termios speed code into plain baud. Other speeds give 0, which matches no real rate, so
// run() then drops the bytes.
int speed_value(speed_t s)
{
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

// Packs two digits per byte, lowest pair first: 7040000 in four bytes gives 00 00 04 07. Digits
// beyond the given size are dropped.
Bytes bcd(std::int64_t value, int bytes)
{
    Bytes out;
    for (int i = 0; i < bytes; ++i) {
        const int lo = static_cast<int>(value % 10);
        value /= 10;
        const int hi = static_cast<int>(value % 10);
        value /= 10;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace

std::string hex(const Bytes &bytes)
{
    std::string s;
    // Room for a space, two hex digits and the closing zero.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// Opens both ends and keeps the slave open as well, so the master does not see a hang-up whenever
// the controller closes its port.
Pty::Pty()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    // Raw mode keeps the terminal from echoing, translating or holding back bytes until a newline;
    // the frames are binary. The master is non-blocking, so a read cannot stall the simulator's
    // thread.
    termios tio {};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    hang_up();
    ::close(slave_);
}

// Closes the radio's end, which the controller sees as a lost line. The -1 makes a second call,
// such as the destructor's, do nothing.
void Pty::hang_up()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

// Both ends share one set of terminal settings, so the master shows the speed the controller chose
// on the slave. After hang_up the result is 0.
int Pty::baud() const
{
    termios tio {};
    if (::tcgetattr(master_, &tio) != 0)
        return 0;
    return speed_value(::cfgetospeed(&tio));
}

CivSimulator::CivSimulator(std::uint8_t address, int baud) : address_(address), baud_(baud)
{
    thread_ = std::thread([this] { run(); });
}

CivSimulator::~CivSimulator()
{
    // run() sees the flag after its current round, at the latest once the 20 ms poll or a running
    // reply delay ends. The join keeps the thread from using members that are about to be
    // destroyed.
    stop_ = true;
    thread_.join();
}

void CivSimulator::ng(const Bytes &prefix)
{
    std::lock_guard g(lock_);
    ng_.push_back(prefix);
}

void CivSimulator::silence(const Bytes &prefix)
{
    std::lock_guard g(lock_);
    silent_.push_back(prefix);
}

// The payload goes out as given, framed but unchecked. When several prefixes fit, the one added
// first wins.
void CivSimulator::reply_with(const Bytes &prefix, const Bytes &payload)
{
    std::lock_guard g(lock_);
    custom_.emplace_back(prefix, payload);
}

void CivSimulator::clear_rules()
{
    std::lock_guard g(lock_);
    ng_.clear();
    silent_.clear();
    custom_.clear();
}

CivState CivSimulator::state()
{
    std::lock_guard g(lock_);
    return state_;
}

// Replaces everything, so changes made by requests since the caller took its copy are lost. Take a
// fresh copy with state() first.
void CivSimulator::set_state(const CivState &s)
{
    std::lock_guard g(lock_);
    state_ = s;
}

std::vector<Bytes> CivSimulator::requests()
{
    std::lock_guard g(lock_);
    return requests_;
}

std::vector<std::pair<double, Bytes>> CivSimulator::timed_requests()
{
    std::lock_guard g(lock_);
    std::vector<std::pair<double, Bytes>> out;
    // Both lists grow and are cleared together under lock_, so one index fits both.
    for (std::size_t i = 0; i < requests_.size(); ++i)
        out.emplace_back(request_times_[i], requests_[i]);
    return out;
}

void CivSimulator::clear_requests()
{
    std::lock_guard g(lock_);
    requests_.clear();
    request_times_.clear();
}

// A rule fits when the payload begins with it: {16} catches 16 22 as well as 16 40 01, and an
// empty rule catches everything.
bool CivSimulator::matches(const std::vector<Bytes> &rules, const Bytes &payload) const
{
    for (const auto &r : rules)
        if (payload.size() >= r.size() && std::equal(r.begin(), r.end(), payload.begin()))
            return true;
    return false;
}

void CivSimulator::run()
{
    // Lives across reads, since a frame may arrive in several pieces.
    Bytes buffer;
    while (!stop_) {
        pollfd p {pty_.master(), POLLIN, 0};
        // The timeout brings the loop back to stop_ even on a quiet line.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        std::uint8_t chunk[256];
        const ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
        if (n <= 0) {
            ::usleep(5000);
            continue;
        }
        // Bytes sent at another speed arrive garbled: the radio hears nothing.
        if (pty_.baud() != baud_)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            buffer.push_back(chunk[i]);
            if (chunk[i] != 0xFD)
                continue;
            // Find the last preamble in the buffer.
            std::size_t start = buffer.size();
            for (std::size_t k = 0; k + 1 < buffer.size(); ++k)
                if (buffer[k] == 0xFE && buffer[k + 1] == 0xFE) {
                    start = k;
                    break;
                }
            if (start < buffer.size()) {
                // Skips surplus FE bytes until just two are left, because handle() expects the
                // address at index 2: FE FE FE 94 becomes FE FE 94.
                while (start + 2 < buffer.size() && buffer[start + 2] == 0xFE)
                    ++start;
                handle(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(start), buffer.end()));
            }
            // Cleared even when no preamble was found, so garbage closed by an FD does not stick
            // to the next frame.
            buffer.clear();
        }
    }
}

void CivSimulator::handle(const Bytes &frame)
{
    // The echo comes before the address check, since a shared line returns every frame, whoever it
    // is meant for.
    if (echo_) {
        ssize_t ignored = ::write(pty_.master(), frame.data(), frame.size());
        (void)ignored;
    }
    // Six bytes are the least: two FE, two addresses, a command and FD. Frames for another address
    // are not logged.
    if (frame.size() < 6 || frame[2] != address_)
        return;
    const Bytes payload(frame.begin() + 4, frame.end() - 1);
    bool silent = false;
    Bytes reply;
    {
        // The lock ends with this block, so a test can read the log or the state while a delayed
        // reply is still pending.
        std::lock_guard g(lock_);
        // Logged ahead of the rules, so silenced and refused requests can be checked too.
        requests_.push_back(payload);
        request_times_.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
        if (matches(silent_, payload))
            return;
        bool custom = false;
        for (const auto &[prefix, out] : custom_)
            if (payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), payload.begin())) {
                reply = out;
                custom = true;
                break;
            }
        if (!custom) {
            if (matches(ng_, payload))
                reply = {0xFA};
            else
                reply = answer(payload, silent);
        }
    }
    if (silent)
        return;
    // Sleeps on the simulator's own thread, so later requests wait in the terminal until this
    // reply is out.
    const double d = delay_;
    if (d > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(d));
    if (noise_) {
        // A complete frequency answer from 58 to 00; only its addresses show that it is not the
        // reply.
        const Bytes other {0xFE, 0xFE, 0x00, 0x58, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0xFD};
        ssize_t ignored = ::write(pty_.master(), other.data(), other.size());
        (void)ignored;
    }
    send(reply);
}

void CivSimulator::send(const Bytes &payload)
{
    Bytes out;
    if (triple_)
        out.push_back(0xFE);
    out.insert(out.end(), {0xFE, 0xFE, 0xE0, address_});
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(0xFD);
    ssize_t ignored = ::write(pty_.master(), out.data(), out.size());
    (void)ignored;
}

// Called with lock_ held.
Bytes CivSimulator::answer(const Bytes &p, bool &silent)
{
    // FB accepts a request, FA refuses it.
    const Bytes ok {0xFB}, ngr {0xFA};
    auto &s = state_;
    if (p.empty())
        return ngr;
    const std::uint8_t cmd = p[0];
    // The reverse of bcd(): it starts at the given index, past the command byte, and takes the
    // lowest pair first, so 34 12 gives 1234.
    auto decode = [](const Bytes &b, std::size_t from) {
        std::int64_t v = 0, scale = 1;
        for (std::size_t i = from; i < b.size(); ++i) {
            v += (b[i] & 0x0F) * scale;
            scale *= 10;
            v += (b[i] >> 4) * scale;
            scale *= 10;
        }
        return v;
    };
    switch (cmd) {
    case 0x03: {
        int n = freq_bytes_;
        // Zero means choose by value: five bytes end at 9999999999, so 10 GHz and above need six.
        if (n == 0)
            n = s.frequency >= 10000000000LL ? 6 : 5;
        Bytes r {0x03};
        const Bytes b = bcd(s.frequency, n);
        r.insert(r.end(), b.begin(), b.end());
        return r;
    }
    // The shortest write accepted is the command and four bytes, which is eight digits.
    case 0x05:
        if (p.size() < 5)
            return ngr;
        s.frequency = decode(p, 1);
        return ok;
    case 0x04:
        return {0x04, s.mode, s.filter};
    case 0x06:
        if (p.size() < 2)
            return ngr;
        s.mode = p[1];
        // Without a filter byte the current filter stays, which the linked-mode fallback relies
        // on.
        if (p.size() >= 3)
            s.filter = p[2];
        return ok;
    case 0x15:
        if (p.size() != 2 || !s.meters.count(p[1]))
            return ngr;
        {
            // Four digits with the higher pair first: 213 becomes 02 13.
            const int v = s.meters[p[1]];
            return {0x15, p[1], static_cast<std::uint8_t>((v / 1000) << 4 | (v / 100 % 10)),
                    static_cast<std::uint8_t>((v / 10 % 10) << 4 | (v % 10))};
        }
    case 0x16:
        if (p.size() < 2)
            return ngr;
        if (p.size() == 2)
            return {0x16, p[1], s.features[p[1]]};
        s.features[p[1]] = p[2];
        return ok;
    case 0x1A:
        if (p.size() < 2)
            return ngr;
        if (p[1] == data_sub_) {
            if (p.size() == 2)
                return {0x1A, p[1], s.data, s.data_filter};
            if (p.size() >= 4) {
                s.data = p[2];
                // Filter 00 changes DATA but leaves the DATA filter as it was.
                if (p[3] != 0)
                    s.data_filter = p[3];
                return ok;
            }
            return ngr;
        }
        if (p[1] == 0x05 && p.size() >= 4) {
            const auto key = std::make_pair(p[2], p[3]);
            // Only menus a test has put into the state exist; others get NG for reads and writes.
            if (!s.menus.count(key))
                return ngr;
            if (p.size() == 4)
                return {0x1A, 0x05, p[2], p[3], s.menus[key]};
            s.menus[key] = p[4];
            return ok;
        }
        return ngr;
    case 0x1C:
        if (p.size() < 2)
            return ngr;
        if (p[1] == 0x00) {
            if (p.size() == 2)
                return {0x1C, 0x00, static_cast<std::uint8_t>(s.tx ? 1 : 0)};
            s.tx = p[2] != 0;
            return ok;
        }
        if (p[1] == 0x01) {
            if (p.size() == 2)
                return {0x1C, 0x01, s.tuner};
            s.tuner = p[2];
            if (p[2] == 0x00)
                silent = false;
            return ok;
        }
        return ngr;
    case 0x21:
        if (p.size() < 2)
            return ngr;
        if (p[1] == 0x00) {
            if (p.size() == 2) {
                const int m = s.rit_offset < 0 ? -s.rit_offset : s.rit_offset;
                // The size goes out lower pair first and the sign on its own: -1234 gives 34 12
                // 01.
                return {0x21, 0x00, static_cast<std::uint8_t>((m / 10 % 10) << 4 | (m % 10)),
                        static_cast<std::uint8_t>((m / 1000 % 10) << 4 | (m / 100 % 10)),
                        static_cast<std::uint8_t>(s.rit_offset < 0 ? 1 : 0)};
            }
            if (p.size() != 5)
                return ngr;
            const int v = static_cast<int>(decode(Bytes {p[2], p[3]}, 0));
            s.rit_offset = p[4] == 1 ? -v : v;
            return ok;
        }
        if (p[1] == 0x01 || p[1] == 0x02) {
            // The reference lets one branch read and write either switch: 01 is RIT, 02 is XIT.
            std::uint8_t &flag = p[1] == 0x01 ? s.rit_on : s.xit_on;
            if (p.size() == 2)
                return {0x21, p[1], flag};
            flag = p[2];
            return ok;
        }
        return ngr;
    case 0x26:
        if (!support_26_ || p.size() < 2 || p[1] != 0x00)
            return ngr;
        if (p.size() == 2)
            return {0x26, 0x00, s.mode, s.data, s.filter};
        s.mode = p[2];
        // A short write changes only what it carries: 26 00 01 01 sets mode and DATA and keeps the
        // filter.
        if (p.size() >= 4)
            s.data = p[3];
        if (p.size() >= 5)
            s.filter = p[4];
        return ok;
    default:
        return ngr;
    }
}

}  // namespace ravelk::test
