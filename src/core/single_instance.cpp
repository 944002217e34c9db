/*
 * Lets a second start of an installation folder hand over to the instance already running. Both
 * sides derive the same local socket name from the folder: request_activation connects to it,
 * sends one line and waits for the reply, while ActivationServer listens there, raises its window
 * and answers. The exchange is one line each way, after which the server disconnects. The server's
 * handlers run from Qt signals, so a request is answered only while its event loop runs.
 */
#include "core/single_instance.h"

#include "core/i18n.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QWidget>
#include <algorithm>

namespace ravelk::single_instance {
namespace {

constexpr int CONNECT_WAIT_MS = 700;
constexpr int ANSWER_WAIT_MS = 1000;
constexpr qint64 MAX_LINE = 64;
constexpr int NOTICE_MS = 6000;
const QByteArray ACTIVATE_LINE = QByteArrayLiteral("ACTIVATE\n");
const QByteArray OK_LINE = QByteArrayLiteral("OK\n");

// canonicalFilePath gives an empty text for a path that does not exist. The cleaned absolute path
// then stands in, with symbolic links left unresolved.
QString canonical_root(const QString &root)
{
    const QFileInfo info(root);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

QString root_key(const QString &canonical_root, bool windows_rules)
{
    if (!windows_rules)
        return canonical_root;
    QString key = canonical_root.toLower();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

QString endpoint_for_key(const QString &key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("ravelk-") + QString::fromLatin1(digest.left(32));
}

QString endpoint(const QString &root)
{
#ifdef _WIN32
    constexpr bool windows_rules = true;
#else
    constexpr bool windows_rules = false;
#endif
    return endpoint_for_key(root_key(canonical_root(root), windows_rules));
}

bool request_activation(const QString &root)
{
    QLocalSocket socket;
    socket.connectToServer(endpoint(root));
    bool confirmed = false;
    if (socket.waitForConnected(CONNECT_WAIT_MS)) {
        socket.write(ACTIVATE_LINE);
        socket.flush();
        QByteArray reply;
        // One deadline covers the whole answer: each wait below gets only the time still left, so
        // a reply arriving in pieces cannot stretch it.
        const QDeadlineTimer deadline(ANSWER_WAIT_MS);
        for (;;) {
            reply += socket.readAll();
            const qsizetype end = reply.indexOf('\n');
            if (end >= 0) {
                // Only "OK" and its newline confirm; another line, or bytes after the newline,
                // count as a refusal.
                confirmed = reply.left(end + 1) == OK_LINE && reply.size() == end + 1;
                break;
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || socket.state() != QLocalSocket::ConnectedState)
                break;
            socket.waitForReadyRead(int(left));
        }
    }
    socket.abort();
    return confirmed;
}

QPoint frame_position_within(const QRect &frame, const QRect &area)
{
    // The inner min pulls the right edge in; the outer max wins for a frame wider than the area,
    // keeping its left edge visible. For an area from 0 to 1919 and a frame 800 wide at 1500, the
    // result is 1919 - 800 + 1 = 1120.
    const int left = std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1));
    const int top = std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1));
    return {left, top};
}

QString activation_notice()
{
    return ravelk::tr("Ravelkはすでに起動しています。起動済みの画面を表示しました。");
}

ActivationServer::ActivationServer(const QString &root, QWidget *window)
    : QObject(window), window_(window), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = endpoint(root);
    // A server left by a crashed run of this folder; the installation lock
    // guarantees that no live instance of the folder owns it.
    QLocalServer::removeServer(name);
    connect(server_, &QLocalServer::newConnection, this, &ActivationServer::take_connections);
    server_->listen(name);
}

ActivationServer::~ActivationServer() = default;

bool ActivationServer::listening() const
{
    return server_->isListening();
}

void ActivationServer::take_connections()
{
    while (QLocalSocket *client = server_->nextPendingConnection()) {
        clients_.insert(client);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { read_client(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] { client_gone(client); });
        // Bytes that came before readyRead was connected would not be announced again, so they are
        // read here.
        if (client->bytesAvailable() > 0)
            read_client(client);
    }
}

void ActivationServer::read_client(QLocalSocket *client)
{
    // An incomplete line is left in the buffer until the next readyRead.
    if (!clients_.contains(client) || !client->canReadLine())
        return;
    const QByteArray line = client->readLine(MAX_LINE);
    if (line == ACTIVATE_LINE) {
        bring_forward();
        emit activated();
        client->write(OK_LINE);
        client->flush();
    }
    client->disconnectFromServer();
}

void ActivationServer::client_gone(QLocalSocket *client)
{
    // The set makes sure deletion is requested once per client. It is deferred because
    // disconnected can be emitted from inside read_client.
    if (clients_.remove(client))
        client->deleteLater();
}

void ActivationServer::bring_forward()
{
    if (!window_)
        return;
    // Restoring comes first, so that the frame measured below is that of the normal window.
    window_->showNormal();
    QScreen *screen = window_->screen();
    if (screen) {
        const QRect frame = window_->frameGeometry();
        const QPoint at = frame_position_within(frame, screen->availableGeometry());
        if (at != frame.topLeft())
            window_->move(at);
    }
    window_->raise();
    window_->activateWindow();
    if (auto *main = qobject_cast<QMainWindow *>(window_))
        main->statusBar()->showMessage(activation_notice(), NOTICE_MS);
}

} // namespace ravelk::single_instance
