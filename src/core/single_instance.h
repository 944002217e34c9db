#pragma once
// Single-instance activation: the running program listens on a local socket
// named after its installation folder, and a second start of the same folder
// asks it to bring its window forward.
#include <QObject>
#include <QRect>
#include <QSet>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace ravelk::single_instance {

// The folder as the socket name sees it. Windows compares paths without
// case and with either slash, so there the text is lower-cased and every
// "/" becomes "\"; elsewhere folders that differ in case are different
// folders and the text is used as it is.
QString root_key(const QString &canonical_root, bool windows_rules);
// "ravelk-" and the first 32 lower-case hexadecimal digits of the SHA-256
// of the key's UTF-8 bytes.
QString endpoint_for_key(const QString &key);
// The socket name of an installation root: absolute, symbolic links
// resolved, then keyed by this platform's rules.
QString endpoint(const QString &root);

// True when a running instance of this folder confirmed that it came
// forward. Blocks for at most 700 ms to connect and 1 s for the answer.
bool request_activation(const QString &root);

// Where a window's outer frame goes so that it lies within `area`.
QPoint frame_position_within(const QRect &frame, const QRect &area);

// The status text shown when a second start brought the window forward.
// It is the same in every display language.
QString activation_notice();

// Listens for activation requests and brings `window` forward. Owned by
// `window`; start-up closes `server()` when the event loop has ended.
class ActivationServer : public QObject {
    Q_OBJECT
public:
    ActivationServer(const QString &root, QWidget *window);
    ~ActivationServer() override;

    QLocalServer *server() const { return server_; }
    bool listening() const;

signals:
    // After the window was brought forward, before "OK" is written.
    void activated();

private:
    void take_connections();
    void read_client(QLocalSocket *client);
    void client_gone(QLocalSocket *client);
    void bring_forward();

    QWidget *window_;
    QLocalServer *server_;
    QSet<QLocalSocket *> clients_;
};

} // namespace ravelk::single_instance
