#pragma once
// Plain TCP and UDP sockets for the logger links: a connect with a time
// limit, receives and sends with a time-out, a readability test that does
// not wait, a shut-down that is safe from another thread, and one UDP
// datagram sent from an unbound socket.
#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace ravelk::platform {

// A socket operation failed; the message is the system's text.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A receive or send did not complete within the socket's time-out.
class SocketTimeout : public SocketError {
public:
    using SocketError::SocketError;
};

// Sends bytes as one UDP datagram to an IPv4 or IPv6 address literal and
// port from a socket of the address's family bound by the system, waiting
// at most timeout seconds. Returns the number of bytes the system took.
// Throws SocketError.
std::size_t send_datagram(const std::string &address, int port, const QByteArray &bytes, double timeout);

class TcpSocket {
public:
    // Resolves host (a name or an address), then connects to each address
    // in turn within timeout seconds in all. cancelled, when given, is
    // asked every 50 ms; a true answer ends the attempt with SocketError.
    // Throws SocketError (SocketTimeout when the time ran out).
    static std::shared_ptr<TcpSocket> connect(const std::string &host, int port, double timeout,
                                              const std::function<bool()> &cancelled = {});
    ~TcpSocket();
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Time-out of each receive and send, in seconds.
    void set_timeout(double seconds);
    // Sends every byte; throws SocketTimeout when the system holds the send
    // back longer than the time-out, SocketError when it fails.
    void send_all(const QByteArray &bytes);
    // Up to max bytes; empty when the peer closed the connection or the
    // socket was shut down. Throws SocketTimeout when nothing arrived in
    // time, SocketError when the receive failed.
    QByteArray receive(int max);
    // True when a receive would not wait (data, end of stream or an error).
    bool readable();
    // Ends the connection both ways: a receive blocked in another thread
    // returns at once. Safe from any thread and more than once; the
    // descriptor itself is closed by the destructor.
    void shutdown();

private:
    explicit TcpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::atomic<bool> shut_{false};
};

} // namespace ravelk::platform
