/*
 * Sends single datagrams to numeric addresses and runs TCP streams with timeouts over POSIX
 * sockets. Connecting resolves the host, tries its addresses in turn against one shared deadline,
 * and hands the first connected descriptor to a new socket object. Most errno values pass through
 * one function that throws timeouts as a type of their own. Shutting a stream down sets a flag
 * that later sends and receives check, while the descriptor itself stays open until destruction.
 */
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ravelk::platform {
namespace {

std::string system_text(int error)
{
    return std::strerror(error);
}

[[noreturn]] void fail(int error)
{
    // An expired SO_RCVTIMEO or SO_SNDTIMEO shows up as EAGAIN, so it is reported with the text of
    // a timeout.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT)
        throw SocketTimeout(system_text(ETIMEDOUT));
    throw SocketError(system_text(error));
}

// 1.25 becomes 1 s and 250000 µs; a negative time counts as zero and ends up as 1 µs.
timeval to_timeval(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        tv.tv_usec = 1;  // zero would mean "wait for ever"
    return tv;
}

void set_timeouts(int fd, double seconds)
{
    const timeval tv = to_timeval(seconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sole owner of a descriptor: it is closed on every way out of a scope, exceptions included,
// unless release hands it on.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// One non-blocking connect attempt, polled in 50 ms slices until the
// deadline. Gives the errno of the failure, 0 on success.
int connect_one(int fd, const addrinfo &address, Clock::time_point deadline,
                const std::function<bool()> &cancelled)
{
    // The old flags are put back only on success; after a failure the caller closes the descriptor
    // anyway.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        ::fcntl(fd, F_SETFL, flags);
        return 0;
    }
    if (errno != EINPROGRESS)
        return errno;
    for (;;) {
        // Asked before each slice, so a cancellation is noticed within about 50 ms. An empty
        // function means the attempt cannot be cancelled.
        if (cancelled && cancelled())
            return ECANCELED;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a whole millisecond is cut to 0 and counts as expired, so poll always gets at
        // least 1 ms.
        if (left <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        // An interrupted poll goes round again with the time left worked out anew.
        if (ready < 0 && errno != EINTR)
            return errno;
        // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0)
                return error;
            ::fcntl(fd, F_SETFL, flags);
            return 0;
        }
    }
}

} // namespace

std::size_t send_datagram(const std::string &address, int port, const QByteArray &bytes, double timeout)
{
    sockaddr_storage target{};
    socklen_t size = 0;
    int family = AF_INET;
    in6_addr v6{};
    in_addr v4{};
    // Only numeric addresses are accepted: IPv6 is tried first, then IPv4, and a host name ends in
    // the EINVAL error.
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        family = AF_INET6;
        auto *a = reinterpret_cast<sockaddr_in6 *>(&target);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_flowinfo = 0;
        a->sin6_scope_id = 0;
        a->sin6_addr = v6;
        size = sizeof(sockaddr_in6);
    } else if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        auto *a = reinterpret_cast<sockaddr_in *>(&target);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr = v4;
        size = sizeof(sockaddr_in);
    } else {
        throw SocketError(system_text(EINVAL));
    }
    Descriptor fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        fail(errno);
    set_timeouts(fd.get(), timeout);
    const ssize_t sent = ::sendto(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&target), size);
    if (sent < 0)
        fail(errno);
    return static_cast<std::size_t>(sent);
}

std::shared_ptr<TcpSocket> TcpSocket::connect(const std::string &host, int port, double timeout,
                                              const std::function<bool()> &cancelled)
{
    // The clock starts before the name lookup, so time spent there is taken from the connect
    // attempts.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // EAI_SYSTEM means the real cause is in errno; other codes have their own texts.
    if (rc != 0)
        throw SocketError(rc == EAI_SYSTEM ? system_text(errno) : std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // Each failed attempt overwrites this, so the error thrown at the end is that of the last
    // address tried.
    int error = EHOSTUNREACH;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        Descriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (fd.get() < 0) {
            error = errno;
            continue;
        }
        error = connect_one(fd.get(), *a, deadline, cancelled);
        if (error == 0) {
            const int one = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::shared_ptr<TcpSocket>(new TcpSocket(fd.release()));
        }
        // A timeout or cancellation ends the whole search, while other errors, such as a refused
        // connection, move on to the next address.
        if (error == ETIMEDOUT || error == ECANCELED)
            break;
    }
    fail(error);
}

TcpSocket::~TcpSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TcpSocket::set_timeout(double seconds)
{
    // The limit applies to each single send or receive call, not to a whole message.
    set_timeouts(fd_, seconds);
}

void TcpSocket::send_all(const QByteArray &bytes)
{
    qsizetype done = 0;
    // The kernel may take only part: if 60 of 100 bytes go out, the next call starts at byte 60. A
    // timeout midway throws without telling how much was sent.
    while (done < bytes.size()) {
        if (shut_)
            throw SocketError(system_text(EPIPE));
        // MSG_NOSIGNAL makes a closed connection return EPIPE instead of raising SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += n;
    }
}

QByteArray TcpSocket::receive(int max)
{
    if (shut_)
        return {};
    QByteArray buffer(max, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), static_cast<size_t>(max), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        // Cuts the uninitialised tail off. Zero bytes, meaning the peer has finished sending,
        // gives an empty array, the same result as after a local shutdown.
        buffer.resize(n);
        return buffer;
    }
}

bool TcpSocket::readable()
{
    // Answers true so that a polling caller goes on to receive and gets the empty end-of-stream
    // result.
    if (shut_)
        return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void TcpSocket::shutdown()
{
    // The exchange lets only the first caller through. Closing is left to the destructor: shutdown
    // wakes a blocked receive, whereas an early close could let the descriptor number be reused
    // while another thread still holds it.
    if (!shut_.exchange(true))
        ::shutdown(fd_, SHUT_RDWR);
}

} // namespace ravelk::platform
