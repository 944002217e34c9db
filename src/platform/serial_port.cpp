/*
 * Drives a serial line through a non-blocking descriptor, with poll supplying the time limits.
 * Opening and closing take lock_ exclusively while reads, writes and line changes share it, so the
 * descriptor cannot be closed under a call that is using it. Levels set before opening are kept
 * and applied during open. Port listings come from the system's device folders, and new ports come
 * from a replaceable factory. The recording port forwards data to an inner port but keeps line
 * levels and events to itself, under its own lock.
 */
#include "platform/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ravelk::platform {
namespace {

std::string errno_text(const std::string &what, const std::string &device, int err)
{
    return what + " " + device + ": " + std::strerror(err);
}

// Zero marks a speed that is not in the table: 14400 gives 0, and open then throws before it
// touches the device.
speed_t speed_constant(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// Gives the first line without trailing blanks or line ends. A file that cannot be read gives the
// same empty string as an empty one.
std::string read_text_file(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// A static inside a function is built on first use, so callers running during the start-up of
// other statics still find it ready.
std::mutex &factory_lock()
{
    static std::mutex m;
    return m;
}

SerialFactory &factory()
{
    static SerialFactory f;
    return f;
}

}  // namespace

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

SerialPort::~SerialPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Works on a local descriptor until every step has succeeded. Each failure after the device opens
// closes that descriptor and leaves the object as it was, so open can be tried again.
void SerialPort::open(const std::string &device, const SerialSettings &settings)
{
    std::unique_lock guard(lock_);
    if (fd_ >= 0)
        throw SerialError("Port already open: " + device_);
    const speed_t speed = speed_constant(settings.baud);
    if (speed == 0)
        throw SerialError("Unsupported speed " + std::to_string(settings.baud));
    // O_NONBLOCK keeps the open from waiting for a carrier and makes later reads and writes return
    // at once, which the poll time limits rely on. O_NOCTTY stops the line from becoming the
    // controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SerialError(errno_text("Cannot open", device, errno));
    // The kernel raises RTS and DTR on open; put the asked levels on at once.
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) == 0) {
        // Only these two bits change. With rts_ true and dtr_ false, RTS is set, DTR is cleared
        // and the other bits go back as they were read.
        bits = rts_ ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
        bits = dtr_ ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
        if (::ioctl(fd, TIOCMSET, &bits) != 0) {
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            throw SerialError(errno_text("Cannot set modem lines of", device, err));
        }
    }
    // Asks the kernel to refuse further opens of this device. ENOTTY and EINVAL mean the device
    // does not know the request, which is tolerated.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        const int err = errno;
        ::close(fd);
        throw SerialError(errno_text("Cannot lock", device, err));
    }
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        throw SerialError(errno_text("Not a serial port:", device, err));
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a device that never raises it can still be used; CREAD
    // turns the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.stop_bits == 2)
        tio.c_cflag |= CSTOPB;
    // A line held at an asserted idle level must not drop when we close.
    if (rts_ || dtr_)
        tio.c_cflag &= ~HUPCL;
    else
        tio.c_cflag |= HUPCL;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever is there; the waiting is left to
    // poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        throw SerialError(errno_text("Cannot configure", device, err));
    }
    // The object counts as open only from here, after the device is fully configured.
    fd_ = fd;
    closed_ = false;
    device_ = device;
    settings_ = settings;
}

// The exclusive lock waits until running reads and writes have let go of the descriptor. A second
// call finds fd_ at -1 and does nothing more.
void SerialPort::close()
{
    std::unique_lock guard(lock_);
    closed_ = true;
    if (fd_ >= 0) {
        // Set only when a port was really open, so closing an unopened port still lets levels be
        // chosen for a later open.
        finished_ = true;
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

bool SerialPort::is_open() const
{
    std::shared_lock guard(lock_);
    return fd_ >= 0 && !closed_;
}

std::string SerialPort::device() const
{
    std::shared_lock guard(lock_);
    return device_;
}

std::optional<std::uint8_t> SerialPort::read_byte(double timeout)
{
    std::shared_lock guard(lock_);
    if (fd_ < 0 || closed_)
        throw SerialError("Port is closed");
    pollfd p {fd_, POLLIN, 0};
    // Rounds to whole milliseconds: 0.0126 s waits 13 ms, while 0.0004 s or a negative time-out
    // only looks without waiting.
    const int ms = std::max(0, static_cast<int>(std::lround(timeout * 1000.0)));
    const int n = ::poll(&p, 1, ms);
    if (n < 0) {
        // A signal ends the wait early and looks like silence to the caller, who must be ready to
        // ask again.
        if (errno == EINTR)
            return std::nullopt;
        throw SerialError(errno_text("Cannot read", device_, errno));
    }
    if (n == 0)
        return std::nullopt;
    // POLLHUP is left out here, because bytes may still be waiting to be read after a hang-up.
    if (p.revents & (POLLERR | POLLNVAL))
        throw SerialError("Port failed: " + device_);
    std::uint8_t byte = 0;
    const ssize_t got = ::read(fd_, &byte, 1);
    if (got == 1)
        return byte;
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return std::nullopt;
    if (got == 0 && (p.revents & POLLHUP)) {
        // The other side is gone (a pseudo-terminal without a master): behave
        // like a silent line, but do not spin.
        ::usleep(static_cast<useconds_t>(std::min(ms, 50)) * 1000);
        return std::nullopt;
    }
    if (got < 0)
        throw SerialError(errno_text("Cannot read", device_, errno));
    return std::nullopt;
}

// Holding lock_ shared lets a read run at the same time, while write_lock_ keeps the bytes of two
// writers from mixing. Both are taken in the same order here and in write_some.
void SerialPort::write(const std::vector<std::uint8_t> &bytes)
{
    std::shared_lock guard(lock_);
    std::lock_guard wguard(write_lock_);
    if (fd_ < 0 || closed_)
        throw SerialError("Port is closed");
    const double deadline = monotonic_seconds() + settings_.write_timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // The system may take only part: if 10 of 16 bytes go out, the next pass offers the
            // last 6.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw SerialError(errno_text("Cannot write", device_, errno));
        const double left = deadline - monotonic_seconds();
        if (left <= 0)
            throw SerialError("Write time-out on " + device_);
        // Waits at least 1 ms, since a remainder such as 0.0004 s would become 0 and turn the loop
        // into a busy one.
        pollfd p {fd_, POLLOUT, 0};
        ::poll(&p, 1, std::max(1, static_cast<int>(left * 1000.0)));
    }
}

// Unlike write, this returns after the first part the line accepts, so the caller must advance by
// the result and call again. A time-out gives 0 instead of an exception.
std::size_t SerialPort::write_some(const std::uint8_t *data, std::size_t size)
{
    std::shared_lock guard(lock_);
    std::lock_guard wguard(write_lock_);
    if (fd_ < 0 || closed_)
        throw SerialError("Port is closed");
    if (size == 0)
        return 0;
    const double deadline = monotonic_seconds() + settings_.write_timeout;
    for (;;) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw SerialError(errno_text("Cannot write", device_, errno));
        const double left = deadline - monotonic_seconds();
        if (left <= 0)
            return 0;
        pollfd p {fd_, POLLOUT, 0};
        // A failed device can wake poll without ever taking a byte, so the error bits end the loop
        // early.
        if (::poll(&p, 1, std::max(1, static_cast<int>(left * 1000.0))) > 0 && (p.revents & (POLLERR | POLLNVAL)))
            throw SerialError("Port failed: " + device_);
    }
}

void SerialPort::discard_input()
{
    std::shared_lock guard(lock_);
    if (fd_ < 0 || closed_)
        throw SerialError("Port is closed");
    ::tcflush(fd_, TCIFLUSH);
}

// The level is stored before the descriptor is checked, so it is also what the next open applies.
// finished_ tells a port not opened yet, where storing is enough, from one closed after use, where
// the call throws.
void SerialPort::set_line(int bit, bool on)
{
    std::shared_lock guard(lock_);
    if (bit == TIOCM_RTS)
        rts_ = on;
    else
        dtr_ = on;
    if (fd_ < 0) {
        if (finished_)
            throw SerialError("Port is closed");
        return;  // applied when the port opens
    }
    int b = bit;
    // TIOCMBIS and TIOCMBIC change just the given bit, so setting RTS leaves DTR alone.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &b) != 0)
        throw SerialError(errno_text(bit == TIOCM_RTS ? "Cannot set RTS of" : "Cannot set DTR of",
                                     device_, errno));
}

void SerialPort::set_rts(bool on) { set_line(TIOCM_RTS, on); }
void SerialPort::set_dtr(bool on) { set_line(TIOCM_DTR, on); }

bool SerialPort::rts() const
{
    std::shared_lock guard(lock_);
    return rts_;
}

bool SerialPort::dtr() const
{
    std::shared_lock guard(lock_);
    return dtr_;
}

std::vector<PortInfo> SerialPort::list_ports()
{
    std::vector<PortInfo> ports;
    DIR *dir = ::opendir("/sys/class/tty");
    if (!dir)
        return ports;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string base = "/sys/class/tty/" + name;
        struct stat st {};
        // Only ttys backed by a device (not virtual consoles or ptys).
        if (::stat((base + "/device/driver").c_str(), &st) != 0)
            continue;
        if (name.rfind("ttyS", 0) == 0) {
            // Legacy 8250 entries exist whether or not hardware is present.
            const std::string type = read_text_file(base + "/type");
            // Type 0 is the kernel's mark for an unknown UART, meaning no chip was found at this
            // entry.
            if (type.empty() || type == "0")
                continue;
        }
        PortInfo info;
        info.device = "/dev/" + name;
        // The product text belongs to the USB device, which sits one or two levels above the tty's
        // own device depending on the driver, so both places are tried.
        std::string product = read_text_file(base + "/device/../product");
        if (product.empty())
            product = read_text_file(base + "/device/../../product");
        info.description = product.empty() ? "n/a" : product;
        ports.push_back(info);
    }
    ::closedir(dir);
    return ports;
}

namespace {

std::mutex &link_folder_lock()
{
    static std::mutex lock;
    return lock;
}

std::string &link_folder()
{
    static std::string folder;
    return folder;
}

} // namespace

// An empty folder brings back the system's, because list_port_links replaces an empty string with
// its default.
void SerialPort::set_link_folder(std::string folder)
{
    std::lock_guard guard(link_folder_lock());
    link_folder() = std::move(folder);
}

std::vector<PortInfo> SerialPort::list_port_links()
{
    // Copied under the lock so that the slower folder scan runs without holding it.
    std::string folder;
    {
        std::lock_guard guard(link_folder_lock());
        folder = link_folder();
    }
    if (folder.empty())
        folder = "/dev/serial/by-id";
    std::vector<PortInfo> links;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return links;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // stat follows the link, so the test is about the device at its end; a link to a removed
        // device fails here.
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;  // a stale link or something that is no device
        PortInfo info;
        info.device = path;
        // realpath allocates the result, which must be freed here. If it fails, the entry stays in
        // the list with an empty description.
        if (char *target = ::realpath(path.c_str(), nullptr)) {
            info.description = target;
            std::free(target);
        }
        links.push_back(info);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting by path keeps the list the same from call to call.
    std::sort(links.begin(), links.end(), [](const PortInfo &a, const PortInfo &b) { return a.device < b.device; });
    return links;
}

// An existing file or folder gives NotDevice. Missing also covers an empty path and any other
// failure of stat, such as a folder that may not be searched.
DevicePath check_device_path(const std::string &path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return DevicePath::Missing;
    return S_ISCHR(st.st_mode) ? DevicePath::Usable : DevicePath::NotDevice;
}

std::shared_ptr<SerialPort> make_serial_port()
{
    // The factory is copied and then called outside the lock, so it may itself call
    // make_serial_port or set_serial_factory without a deadlock.
    SerialFactory f;
    {
        std::lock_guard guard(factory_lock());
        f = factory();
    }
    if (f)
        return f();
    return std::make_shared<SerialPort>();
}

void set_serial_factory(SerialFactory f)
{
    std::lock_guard guard(factory_lock());
    factory() = std::move(f);
}

// ---- RecordingSerialPort ----

RecordingSerialPort::RecordingSerialPort() : inner_(std::make_unique<SerialPort>()) {}

// Takes events_lock_, which is not recursive, so callers must have released it. The clock also
// runs under that lock and must not call back into this port's events or levels.
void RecordingSerialPort::record(const std::string &what, bool level)
{
    std::lock_guard guard(events_lock_);
    events_.push_back({clock_ ? clock_() : monotonic_seconds(), what, level, inner_->is_open()});
}

void RecordingSerialPort::open(const std::string &device, const SerialSettings &settings)
{
    // Recorded only if the inner open did not throw, and afterwards, so the event shows the port
    // as open.
    inner_->open(device, settings);
    record("open", true);
}

void RecordingSerialPort::close()
{
    // Remembered before closing, so repeated calls log a single close event. That event carries
    // was_open false, because the inner port is closed by then.
    const bool was = inner_->is_open();
    inner_->close();
    if (was) {
        record("close", false);
        std::lock_guard guard(events_lock_);
        finished_ = true;
    }
}

bool RecordingSerialPort::is_open() const { return inner_->is_open(); }
std::string RecordingSerialPort::device() const { return inner_->device(); }

std::optional<std::uint8_t> RecordingSerialPort::read_byte(double timeout)
{
    return inner_->read_byte(timeout);
}

void RecordingSerialPort::write(const std::vector<std::uint8_t> &bytes) { inner_->write(bytes); }
std::size_t RecordingSerialPort::write_some(const std::uint8_t *data, std::size_t size)
{
    return inner_->write_some(data, size);
}
void RecordingSerialPort::discard_input() { inner_->discard_input(); }

// The inner port is never told the level, so a pseudo-terminal without modem lines causes no
// error. A refused change throws before the level is stored and leaves no event.
void RecordingSerialPort::set_rts(bool on)
{
    {
        std::lock_guard guard(events_lock_);
        if (finished_)
            throw SerialError("Port is closed");
        if (fail_lines_)
            throw SerialError("Cannot set RTS (test)");
        rts_ = on;
    }
    // The block above has ended and freed events_lock_, which record needs to take.
    record("rts", on);
}

void RecordingSerialPort::set_dtr(bool on)
{
    {
        std::lock_guard guard(events_lock_);
        if (finished_)
            throw SerialError("Port is closed");
        if (fail_lines_)
            throw SerialError("Cannot set DTR (test)");
        dtr_ = on;
    }
    record("dtr", on);
}

// Answers from the recorded level; the inner port's own level stays at its default.
bool RecordingSerialPort::rts() const
{
    std::lock_guard guard(events_lock_);
    return rts_;
}

bool RecordingSerialPort::dtr() const
{
    std::lock_guard guard(events_lock_);
    return dtr_;
}

// Returns a copy, so a test can go through it while other threads add events.
std::vector<LineEvent> RecordingSerialPort::events() const
{
    std::lock_guard guard(events_lock_);
    return events_;
}

// An empty function puts the monotonic clock back for later events; those already recorded keep
// their times.
void RecordingSerialPort::set_clock(std::function<double()> clock)
{
    std::lock_guard guard(events_lock_);
    clock_ = std::move(clock);
}

// The setting stays on for both lines until it is called with false.
void RecordingSerialPort::fail_lines(bool fail)
{
    std::lock_guard guard(events_lock_);
    fail_lines_ = fail;
}

}  // namespace ravelk::platform
