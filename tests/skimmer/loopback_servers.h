#pragma once
// Loopback peers for the spot radar's feeds: a telnet server whose every
// connection runs a script, and an HTTPS server with a certificate
// authority made for the test.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QThread;

namespace ravelk::test {

// One accepted connection of the telnet server.
class TelnetPeer {
public:
    explicit TelnetPeer(int fd) : fd_(fd) {}
    ~TelnetPeer();
    void send(const QByteArray &bytes);
    // Bytes received within timeout seconds (until the peer closed or
    // `until` appears).
    QByteArray receive(double timeout, const QByteArray &until = {});
    void close();

private:
    int fd_;
};

// Listens on 127.0.0.1 at a free port; runs `script` for every connection
// on a thread of its own. Connections and received bytes are counted.
class TelnetServer {
public:
    using Script = std::function<void(TelnetPeer &peer, int index)>;
    explicit TelnetServer(Script script);
    ~TelnetServer();
    int port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    Script script_;
    std::thread accept_thread_;
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
};

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made with openssl in a temporary folder.
struct TestPki {
    QTemporaryDir dir;
    QSslCertificate ca;
    QSslCertificate server_cert;
    QSslKey server_key;
    // Makes the authority `name` and a server certificate signed by it.
    bool make(const QString &name = QStringLiteral("Ravelk Test CA"));
};

// A small HTTPS server on 127.0.0.1: each path answers with the raw
// response bytes given for it ("HTTP/1.1 200 OK\r\n…").
class HttpsServer {
public:
    HttpsServer(const QSslCertificate &cert, const QSslKey &key);
    ~HttpsServer();
    int port() const { return port_; }
    void set(const QString &path, const QByteArray &response);
    // A path that accepts and never answers.
    void set_silent(const QString &path);
    int requests(const QString &path) const;
    QByteArray last_request(const QString &path) const;
    // "HTTP/1.1 <status>" with the headers and body.
    static QByteArray response(int status, const QByteArray &body, const QList<QByteArray> &headers = {});

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    QThread *thread_ = nullptr;
    int port_ = 0;
};

} // namespace ravelk::test
