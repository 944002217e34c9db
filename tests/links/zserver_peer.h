#pragma once
// A small Z-Server on the loopback interface for the link's tests. It
// speaks the line protocol (CP932 lines ending in CR LF, "#ZLOG# " in
// front of each): it keeps the records it is sent under their identifiers,
// answers GETQSOIDS and GETLOGQSOID, and can misbehave on request. It runs
// on the test's thread: tests spin the event loop while the link works.
#include "core/cp932.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <map>
#include <vector>

namespace ravelk::test {

// The peer's own reading of a serialised record (fields split at "~",
// double-quoted fields with doubled quotes inside).
inline QStringList peer_split(const QString &text)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
        } else if (c == u'~') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

class ZServerPeer : public QObject {
public:
    struct Behaviour {
        QByteArray greeting;          // sent when a client connects
        bool answer = true;           // false: reads everything, answers nothing
        QByteArray before_answer;     // lines sent in front of every answer
        QByteArray between_ids;       // lines sent between QSOIDS lines
        bool store = true;            // false: PUTQSO is taken and dropped
        int close_after_putqso = 0;   // the connection ends right after the Nth PUTQSO
        int id_suffix = 0;            // added to the identifier it stores under
        QString readback_call;        // a read-back shows this callsign instead
        QByteArray ids_line_extra;    // appended to the first QSOIDS line
        qsizetype flood = 0;          // bytes without a line end sent instead of an answer
    };

    Behaviour behaviour;
    std::map<std::int64_t, QString> records;  // full identifier -> raw record
    QList<QByteArray> lines;                  // every line received, raw, without CR LF
    QStringList putqso;                       // records sent with PUTQSO, in order
    int connections = 0;
    int id_requests = 0;

    explicit ZServerPeer(int port = 0) { listen(port); }
    ~ZServerPeer() override
    {
        server_.close();
        for (QTcpSocket *s : clients_) {
            s->disconnect(this);
            s->abort();
        }
    }

    bool listen(int port)
    {
        connect(&server_, &QTcpServer::newConnection, this, &ZServerPeer::accept, Qt::UniqueConnection);
        return server_.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    void stop()
    {
        server_.close();
        drop_clients();
    }
    void drop_clients()
    {
        const QList<QTcpSocket *> open = clients_;
        for (QTcpSocket *s : open)
            s->abort();
    }
    int port() const { return server_.serverPort(); }
    int open_clients() const { return static_cast<int>(clients_.size()); }

    // The lines of one connection as text.
    QStringList texts() const
    {
        QStringList out;
        for (const QByteArray &line : lines)
            out << cp932::decode(line);
        return out;
    }

private:
    void accept()
    {
        while (QTcpSocket *s = server_.nextPendingConnection()) {
            ++connections;
            clients_ << s;
            connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                clients_.removeAll(s);
                buffers_.erase(s);
                s->deleteLater();
            });
            if (!behaviour.greeting.isEmpty())
                s->write(behaviour.greeting);
        }
    }

    void read(QTcpSocket *s)
    {
        QByteArray &buffer = buffers_[s];
        buffer += s->readAll();
        for (qsizetype end; (end = buffer.indexOf("\r\n")) >= 0;) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 2);
            lines << line;
            if (!handle(s, line))
                return;
        }
    }

    // False when the connection was ended.
    bool handle(QTcpSocket *s, const QByteArray &raw)
    {
        const QString line = cp932::decode(raw);
        if (line.startsWith("#ZLOG# PUTQSO ")) {
            const QString record = line.mid(14);
            putqso << record;
            if (behaviour.store) {
                const QStringList f = peer_split(record);
                if (f.size() > 24)
                    records[f[24].toLongLong() + behaviour.id_suffix] = record;
            }
            if (behaviour.close_after_putqso > 0 && putqso.size() == behaviour.close_after_putqso) {
                s->abort();
                return false;
            }
            return true;
        }
        if (!behaviour.answer)
            return true;
        if (line == "#ZLOG# GETQSOIDS") {
            ++id_requests;
            if (behaviour.flood > 0) {
                s->write(QByteArray(behaviour.flood, 'x'));
                return true;
            }
            QByteArray out = behaviour.before_answer;
            QList<QByteArray> numbers;
            for (const auto &item : records)
                numbers << QByteArray::number(static_cast<qlonglong>(item.first));
            // Three identifiers a line, other traffic between the lines.
            bool first = true;
            for (qsizetype i = 0; i < numbers.size() || first; i += 3) {
                out += "#ZLOG# QSOIDS " + numbers.mid(i, 3).join(' ');
                if (first)
                    out += behaviour.ids_line_extra;
                out += "\r\n" + behaviour.between_ids;
                first = false;
            }
            out += "#ZLOG# ENDQSOIDS\r\n";
            s->write(out);
        } else if (line.startsWith("#ZLOG# GETLOGQSOID ")) {
            QByteArray out = behaviour.before_answer;
            const auto found = records.find(line.mid(19).toLongLong());
            if (found != records.end()) {
                QString record = found->second;
                if (!behaviour.readback_call.isEmpty()) {
                    QStringList f = peer_split(record);
                    f[2] = behaviour.readback_call;
                    record = f.join(u'~');
                }
                out += "#ZLOG# PUTLOGEX " + *cp932::encode(record) + "\r\n";
            }
            out += "#ZLOG# RENEW\r\n";
            s->write(out);
        }
        return true;
    }

    QTcpServer server_;
    QList<QTcpSocket *> clients_;
    std::map<QTcpSocket *, QByteArray> buffers_;
};

} // namespace ravelk::test
