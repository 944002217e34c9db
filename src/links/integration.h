#pragma once
// The one object through which a logged QSO leaves the program for other
// station programs: one UDP datagram, the durable Z-Server outbox and a
// transfer into HAMLOG, in this order, after every QSO appended to the log.
// It owns the HAMLOG and Z-Server links, runs the one HAMLOG job at a time,
// polls the Z-Server status every 500 ms and tells the window's close
// whether link work is still in flight. It holds no widgets: messages go
// through its host, and the settings dialogs (links/ui/integration_dialog.h)
// follow its signals.
#include "core/json.h"
#include "links/hamlog_link.h"
#include "links/zserver_link.h"
#include "logbook/adif.h"

#include <QObject>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace ravelk {

class ConfigStore;

namespace integration {

// What the controller needs of the window that owns it.
class IntegrationHost {
public:
    virtual ~IntegrationHost() = default;
    virtual ConfigStore &settings_store() = 0;
    // The window's close has begun.
    virtual bool closing() const = 0;
    virtual void show_status(const QString &text, int milliseconds) = 0;
    // A modal warning box; returns when it is dismissed.
    virtual void warn(const QString &title, const QString &text) = 0;
};

class IntegrationController : public QObject {
    Q_OBJECT
public:
    // The links' files live in var_dir: hamlog-transfer.jsonl and
    // zserver-outbox.json. The Z-Server link is configured from the stored
    // `zlog` section now; its worker starts when that section is on.
    IntegrationController(IntegrationHost &host, const QString &var_dir, QObject *parent = nullptr,
                          hamlog_link::TransportFactory hamlog_transport = {},
                          zserver_link::ZServerLink::Timing zserver_timing = {});
    ~IntegrationController() override;

    // Hands one QSO just appended to the log to the links. Raises nothing.
    // A QSO handed on while another is still being dispatched (a message
    // box of the first lets events run) waits and follows it in order.
    void record(const QSORecord &qso);

    // Starts the one HAMLOG job; false (after a warning) while one runs.
    using HamlogWork = std::function<QString()>;
    using HamlogDone = std::function<void(std::optional<QString> result, std::exception_ptr error)>;
    bool run(HamlogWork work, HamlogDone done);

    // The Z-Server status as shown: state, pending count, detail.
    QString zstatus_text() const;
    void poll_zlog();
    // Stops the status timer, closes the Z-Server link (bounded wait) and
    // tells the dialogs to close. Harmless when repeated.
    void close();

    // The window defers its close while this holds: the HAMLOG job runs, a
    // UDP send is pending, or a QSO is still being handed on.
    bool links_busy() const { return busy || udp_pending > 0 || dispatching_; }

    // Checks and stores new zLog settings and applies them to the link.
    // On any error the stored section is put back and the error raised.
    void apply_zlog_settings(const Json &values);
    // Stores the HAMLOG settings; on a failed save the section is put back
    // and the error raised.
    void save_hamlog_settings(bool enabled, bool auto_save);
    // Whether HAMLOG can be reached at all here (a channel was given, or
    // the platform has HAMLOG's window messages); the link cannot be
    // switched on without it.
    bool hamlog_available() const { return hamlog_available_; }

    ConfigStore &settings_store();
    // The last UDP status sentence (shown by the UDP dialog).
    QString udp_status() const { return udp_status_; }
    void set_udp_status(const QString &text);

    IntegrationHost &host;
    std::shared_ptr<hamlog_link::HamlogLink> link;
    std::unique_ptr<zserver_link::ZServerLink> zlink;
    bool busy = false;
    int udp_pending = 0;
    QTimer *z_timer = nullptr;

signals:
    // The UDP status sentence changed.
    void udp_status_changed();
    // Every Z-Server poll, with zstatus_text().
    void zlog_status(const QString &text);
    // close() ran: the dialogs close.
    void closed();

private:
    void dispatch(const QSORecord &qso);
    void send_udp(const QSORecord &qso);
    void enqueue_zserver(const QSORecord &qso);
    void transfer_hamlog(const QSORecord &qso);
    void udp_done(const QString &call, const std::optional<QString> &target, std::exception_ptr error);
    void configure_zlink(const Json &section);

    QString udp_status_;
    std::optional<zserver_link::ZServerLink::Snapshot> last_snapshot_;
    // The error of the last Z-Server configure, while the link runs without
    // the stored settings.
    std::optional<QString> zlink_config_error_;
    std::deque<QSORecord> pending_;
    bool dispatching_ = false;
    bool closed_ = false;
    bool hamlog_available_ = false;
};

} // namespace integration
} // namespace ravelk
