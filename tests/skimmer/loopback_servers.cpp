/*
 * Runs small servers on the loopback address, so that client code can be tested over real sockets.
 * The Telnet server hands each accepted connection to a script on its own thread; the HTTPS server
 * answers from a table of prepared responses on a Qt thread and records the requests. The
 * throwaway certificates for it come from the openssl command line tool. Both servers listen on a
 * port picked by the system, which is known once the constructor returns. Their destructors stop
 * and join the threads, so a script that never returns would block there.
 */
#include "loopback_servers.h"

#include <QFile>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravelk::test {

TelnetPeer::~TelnetPeer() { close(); }

void TelnetPeer::send(const QByteArray &bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an ignored error; otherwise SIGPIPE
    // could end the test process.
    if (fd_ >= 0)
        (void)::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

// Gathers bytes until the marker appears, the peer closes or the time runs out, and returns what
// it has in each case. With an empty marker it keeps reading until one of the other two. Bytes
// that arrived behind the marker are returned too.
QByteArray TelnetPeer::receive(double timeout, const QByteArray &until)
{
    QByteArray got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
        // Searches everything gathered so far, so a marker split over two reads is still found.
        if (!until.isEmpty() && got.contains(until))
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

void TelnetPeer::close()
{
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Makes a second close harmless, such as the destructor's after a script has closed the
        // connection itself.
        fd_ = -1;
    }
}

TelnetServer::TelnetServer(Script script) : script_(std::move(script))
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below reads the choice back.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t length = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    // The socket is already listening, so a client may connect before this thread first runs.
    // Polling in 20 ms steps lets the loop notice stop_ without needing a connection to wake it.
    accept_thread_ = std::thread([this] {
        while (!stop_.load()) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            const int index = connections_.fetch_add(1);
            std::lock_guard guard(mutex_);
            // The peer owns the descriptor and closes it when the script returns. The index is the
            // connection count before this one, so a script can behave differently on a reconnect.
            sessions_.emplace_back([this, fd, index] {
                TelnetPeer peer(fd);
                script_(peer, index);
            });
        }
    });
}

// The order matters: once the accept thread is joined, nothing polls the listening socket any more
// and no session can be added while the others are being joined.
TelnetServer::~TelnetServer()
{
    stop_ = true;
    accept_thread_.join();
    ::close(listen_fd_);
    std::lock_guard guard(mutex_);
    for (std::thread &t : sessions_)
        t.join();
}

// ---- PKI --------------------------------------------------------------------------

namespace {

// True when the tool started, finished within 30 seconds and exited with code 0.
bool run(const QString &folder, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray slurp(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// Creates a self-signed CA with the given name, then a server key and request, and signs the
// request with the CA. Each step reads files left by the one before, so the chain stops at the
// first failure.
bool TestPki::make(const QString &name)
{
    const QString d = dir.path();
    QFile ext(dir.filePath("ext.cnf"));
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    const bool ok =
        run(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"})
        && run(d, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                   "/CN=127.0.0.1"})
        && run(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                   "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"});
    if (!ok)
        return false;
    ca = QSslCertificate(slurp(dir.filePath("ca.pem")));
    server_cert = QSslCertificate(slurp(dir.filePath("server.pem")));
    server_key = QSslKey(slurp(dir.filePath("server.key")), QSsl::Rsa);
    // Unreadable or malformed files give null objects, which count as failure too.
    return !ca.isNull() && !server_cert.isNull() && !server_key.isNull();
}

// ---- HTTPS server -------------------------------------------------------------------

struct HttpsServer::Shared {
    // Guards the four maps, all keyed by path, which the test thread and the server thread both
    // use.
    mutable std::mutex mutex;
    QMap<QString, QByteArray> responses;
    QMap<QString, bool> silent;
    QMap<QString, int> requests;
    QMap<QString, QByteArray> last;
};

HttpsServer::HttpsServer(const QSslCertificate &cert, const QSslKey &key) : shared_(std::make_shared<Shared>())
{
    thread_ = new QThread;
    std::atomic<int> port{-1};
    auto shared = shared_;
    // Lives on the server thread and is the parent of the server. Deleting it when the thread
    // finishes takes the server down on the thread it belongs to.
    QObject *context = new QObject;
    context->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, context, &QObject::deleteLater);
    thread_->start();
    // The context belongs to the other thread, so this is queued there and runs in its event loop.
    // Capturing port by reference works because the constructor waits until it has been set.
    QMetaObject::invokeMethod(context, [context, cert, key, shared, &port] {
        auto *server = new QSslServer(context);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(cert);
        conf.setPrivateKey(key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(conf);
        QObject::connect(server, &QSslServer::pendingConnectionAvailable, server, [server, shared] {
            while (QTcpSocket *plain = server->nextPendingConnection()) {
                auto *socket = qobject_cast<QSslSocket *>(plain);
                // One buffer per connection, since a request may arrive in several pieces.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, buffer, shared] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    // The answer is sent once the headers are complete. Body bytes are recorded if
                    // they have arrived by then, but not waited for.
                    if (end < 0)
                        return;
                    // "GET /a HTTP/1.1" gives the path "/a"; a query string stays part of it.
                    const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
                    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
                    QByteArray response;
                    bool silent = false;
                    {
                        std::lock_guard guard(shared->mutex);
                        shared->requests[path] += 1;
                        shared->last[path] = *buffer;
                        silent = shared->silent.value(path);
                        response = shared->responses.value(
                            path, HttpsServer::response(404, "not here"));
                    }
                    buffer->clear();
                    // The request is already counted and stored, but the connection stays open
                    // without an answer, so the client meets its own timeout.
                    if (silent)
                        return;
                    socket->write(response);
                    // Pending bytes are still sent before the connection closes.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
    });
    while (port.load() < 0)
        QThread::msleep(5);
    port_ = port.load();
}

HttpsServer::~HttpsServer()
{
    // The thread must have ended before it is deleted, since destroying a running QThread aborts
    // the program.
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void HttpsServer::set(const QString &path, const QByteArray &response)
{
    std::lock_guard guard(shared_->mutex);
    shared_->responses[path] = response;
}

// Takes precedence over a response set for the same path, and nothing here undoes it.
void HttpsServer::set_silent(const QString &path)
{
    std::lock_guard guard(shared_->mutex);
    shared_->silent[path] = true;
}

int HttpsServer::requests(const QString &path) const
{
    std::lock_guard guard(shared_->mutex);
    // A path that was never requested gives 0 and adds no entry.
    return shared_->requests.value(path);
}

QByteArray HttpsServer::last_request(const QString &path) const
{
    std::lock_guard guard(shared_->mutex);
    return shared_->last.value(path);
}

// Builds a complete response. Extra headers are given without line ends, and the length is
// computed from the body. "Connection: close" matches the server, which hangs up after each
// answer.
QByteArray HttpsServer::response(int status, const QByteArray &body, const QList<QByteArray> &headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

} // namespace ravelk::test
