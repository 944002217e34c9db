// The main window's QSO entry and logging handlers: the window side of the
// logging controller, the log backup and the latest-QSO tables.
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/logging_store.h"
#include "core/settings_value.h"
#include "core/ui/hint_group.h"
#include "logbook/ui/qso_datetime.h"
#include "logbook/ui/qso_frequency_dialog.h"
#include "links/integration.h"
#include "station/logging/log_backup.h"
#include "station/logging/log_preload.h"
#include "station/logging/qso_logging.h"

#include <QTableWidget>

namespace ravelk {

// The window as the logging controller sees it.
class MainWindow::LoggingHost : public QSOLoggingHost {
public:
    explicit LoggingHost(MainWindow &window) : w(window) {}
    QWidget *dialog_parent() override { return &w; }
    std::optional<std::int64_t> current_freq_hz() const override { return w.state.current_freq_hz(); }
    std::optional<std::int64_t> last_known_freq_hz() const override { return w.state.last_known_freq_hz(); }
    std::optional<std::int64_t> request_qso_frequency(const QString &call) override
    {
        // The qualified name selects the free function; unqualified, the call would find this
        // member itself and fail to match its parameters.
        return ravelk::request_qso_frequency(call, &w);
    }
    void clear_pending_auto_log() override { w._forget_pending_auto_log(); }
    void remember_qso_options() override { w._remember_qso_options(); }
    void refresh_latest_qsos() override { w._refresh_latest_qsos(); }
    void unlock_call() override { w.call_locked = false; }
    void refresh_macros() override { w._refresh_macros(); }
    // Not manual: a success shows only in the status line, so logging is not interrupted by a box.
    bool backup_logs() override { return w._backup_logs(false); }
    void hand_to_links(const QSORecord &record) override
    {
        if (w.integration)
            w.integration->record(record);
    }

private:
    MainWindow &w;
};

QSOLogging &MainWindow::_qso_logging()
{
    // A QSO joins the whole log, never a part of it.
    _take_preloaded_qsos();
    // Built on first use and then kept. The host comes first because QSOLogging holds a reference
    // to it. It also holds a reference to qsos, so that vector may be given new contents but must
    // stay the same object.
    if (!qso_logging) {
        logging_host = std::make_unique<LoggingHost>(*this);
        qso_logging = std::make_unique<QSOLogging>(
            *logging_host, state, *this, QSOEntryFields{q_call, rst_s, rst_r, sent, rcvd, my_call, sent_fixed, q_datetime}, *store,
            *adif, *transcript, qsos);
    }
    return *qso_logging;
}

LogBackup &MainWindow::_log_backup()
{
    // One object serves both the periodic and the manual backup; both callbacks capture the
    // window.
    if (!log_backup)
        log_backup = std::make_unique<LogBackup>(
            *store, paths.logdata, [this] { return static_cast<QWidget *>(this); },
            [this](const QString &text, int ms) { show_status(text, ms); });
    return *log_backup;
}

void MainWindow::_add_qso()
{
    // May block for a moment, because _qso_logging first waits for older months that are still
    // being read.
    _qso_logging()._add_qso();
}

bool MainWindow::_backup_logs(bool manual)
{
    return _log_backup().backup_logs(manual);
}

void MainWindow::_qso_edited()
{
    // Only ever counts up, so a kept value that differs from the current one means an edit came in
    // between.
    ++qso_revision;
}

void MainWindow::_refresh_latest_qsos()
{
    // Done before the table check, so it happens in a window without tables too.
    _refresh_worked();
    if (!latest_table)
        return;
    const int count = int(UiPreferences::of(store->data).latest_qso_count);
    // While the older months are being read, the newest files' records hold
    // the latest QSOs unless more are asked for than they have.
    if (log_preload && qsos.size() < std::min<std::size_t>(std::size_t(std::max(0, count)), qsos_pending + qsos.size()))
        _take_preloaded_qsos();
    // Pending records are included, so the total does not start low and jump when the older months
    // arrive.
    if (latest_box)
        latest_box->set_footer(latest_footer(qsos_pending + qsos.size()));
    fill_latest_tables(latest_table, latest_right, latest_panel ? latest_panel->width() : latest_table->width(), qsos,
                       count, UiPreferences::of(store->data).time_zone, qsos_pending);
}

void MainWindow::_take_preloaded_qsos()
{
    if (!log_preload)
        return;
    // Emptying the member first makes a nested or later call return at the check above. The local
    // owner joins the reading thread when this function ends.
    const std::unique_ptr<LogPreload> preload = std::move(log_preload);
    // Both paths below leave the older records in qsos itself; a count kept here would add them to
    // the totals twice.
    qsos_pending = 0;
    LogFiles older;
    try {
        older = preload->take();
    } catch (const std::exception &e) {
        // Read them here instead, as the start-up always did.
        diagnostics::event("app", QStringLiteral("Log read at start-up failed on its thread: ") +
                                      QString::fromLocal8Bit(e.what()));
        // Replaces the whole list, the newest records already held included, so none of them
        // appears twice.
        qsos = adif->load_recent(QString(), std::nullopt, true);
        for (const QString &problem : adif->read_errors())
            diagnostics::event("app", QStringLiteral("Log file skipped at start-up: ") + problem);
        _worked_qsos_reloaded();
        return;
    }
    // A file that could not be read is only noted; the records of the others are still used.
    for (const QString &problem : older.errors)
        diagnostics::event("app", QStringLiteral("Log file skipped at start-up: ") + problem);
    older.records.reserve(older.records.size() + qsos.size());
    // Older records go in front because qsos runs from oldest to newest, and the tables take the
    // latest QSOs from its end.
    std::move(qsos.begin(), qsos.end(), std::back_inserter(older.records));
    // Fills the existing vector, so the reference held by QSOLogging stays valid.
    qsos = std::move(older.records);
    _worked_qsos_reloaded();
}

void MainWindow::_qsos_preloaded()
{
    // The records may have been taken already by another handler, which leaves nothing to do here.
    if (!log_preload)
        return;
    _take_preloaded_qsos();
    _refresh_latest_qsos();
}

} // namespace ravelk
