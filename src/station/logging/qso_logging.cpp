/*
 * Turns the entry fields into one stored QSO and draws the latest-QSO tables. A registration
 * validates the input, settles time and frequency, and appends the record to the ADIF log. Up to
 * that append any failure returns with the fields untouched; after it the QSO counts as logged,
 * and each follow-up step runs on its own so that one failure does not stop the rest. The
 * follow-ups share the settings store, where the backup count and entry options are changed before
 * a single save. The tables read the same record list from its end, which is where a new QSO is
 * added.
 */
#include "station/logging/qso_logging.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/logging_store.h"
#include "core/station_settings.h"
#include "core/timebase.h"
#include "core/ui/formatting.h"
#include "core/ui/prompts.h"
#include "logbook/parser.h"
#include "logbook/ui/qso_datetime.h"
#include "station/logging/log_backup.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextDocument>
#include <algorithm>

namespace ravelk {

namespace {

// Keys of the texts shown here.
const char *const ADD_TITLE = "ui.c344b5cbbd9c8698";         // "Add to log"
const char *const CALL_MISSING = "ui.318622f7c8888ea7";      // "Contact callsign is missing."
const char *const TIME_UNREADABLE = "ui.266ad7526f1edc1a";   // "Enter the date and time as ..."
const char *const APPEND_FAILED = "ui.f00aa0c69f5e026e";     // "Save failed. Your inputs are preserved.\n{0}"
const char *const ADDED = "ui.3f1004789032a522";             // "Added {call} to {file}"
const char *const ADDED_NO_TRANSCRIPT = "ui.4ea995c10b36d4f3";
const char *const SAVE_TITLE = "ui.5cfe5f420da9fee5";        // "Save settings"
const char *const ALREADY_IN_ADIF = "ui.0dce92a2f35c0dd0";   // "The QSO is already saved in ADIF. ..."
const char *const DATE_TIME_HEADER = "ui.7465f9bf63f15817";  // "Date / time ({zone})"
const char *const LOG_TOTAL = "ui.8ae43066174bf77f";         // "Log total "
const char *const QSOS = "ui.7c00255577088ec9";              // " QSOs"

} // namespace

QString next_serial(const QString &sent)
{
    if (sent.isEmpty())
        return sent;
    // Compared with the ASCII range because QChar::isDigit also accepts digits of other scripts,
    // which the increment below could not carry. A text such as "12A" comes back as it is.
    for (QChar c : sent)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return sent;
    // Decimal increment on the text itself: no width limit, zeros kept.
    QString next = sent;
    qsizetype i = next.size() - 1;
    // Works from the last digit with a carry: in "1299" both nines turn to zero, the 2 becomes 3
    // and the loop stops, giving "1300".
    for (; i >= 0; --i) {
        if (next[i] == QLatin1Char('9')) {
            next[i] = QLatin1Char('0');
        } else {
            next[i] = QChar(next[i].unicode() + 1);
            break;
        }
    }
    // The index passes the front only when every digit was a nine: "999" has become "000" and gets
    // its leading 1.
    if (i < 0)
        next.prepend(QLatin1Char('1'));
    return next;
}

// ---- registration ----

QSOLogging::QSOLogging(QSOLoggingHost &host, StationState &state, StatusSink &status, QSOEntryFields fields,
                       ConfigStore &store, ADIFLog &adif, TranscriptLogger &transcript, std::vector<QSORecord> &qsos,
                       std::function<QDateTime()> now_utc)
    : host_(host), state_(state), status_(status), fields_(fields), store_(store), adif_(adif), transcript_(transcript), qsos_(qsos),
      now_utc_(now_utc ? std::move(now_utc) : [] { return QDateTime::currentDateTimeUtc(); })
{
}

void QSOLogging::_add_qso()
{
    if (state_.closing() || adding_qso_)
        return;
    adding_qso_ = true;
    // Clears the flag on every way out, exceptions included; a flag left set would block all later
    // logging.
    struct Release {
        bool &flag;
        ~Release() { flag = false; }
    } release{adding_qso_};
    _register_qso();
}

bool QSOLogging::_register_qso()
{
    QWidget *parent = host_.dialog_parent();

    // 1. Callsign.
    const QString call = normalize_call(fields_.q_call->text());
    if (call.isEmpty()) {
        prompts().warning(parent, ravelk::tr(ADD_TITLE), ravelk::tr(CALL_MISSING));
        return false;
    }

    // 2. Time.
    QDateTime when = now_utc_().toUTC();
    // A typed time counts only while the manual box is checked; if the field is blank even then,
    // the clock's time stays.
    if (fields_.q_datetime->manual->isChecked()) {
        const QString typed = fields_.q_datetime->text().trimmed();
        if (!typed.isEmpty()) {
            try {
                when = parse_qso_datetime(typed, fields_.q_datetime->zone).toUTC();
            } catch (const ValueError &) {
                prompts().warning(parent, ravelk::tr(ADD_TITLE), ravelk::tr(TIME_UNREADABLE));
                return false;
            }
        }
    }

    // 3. The record.
    QSORecord record;
    record.call = call;
    const QString rst_sent = fields_.rst_s->text().trimmed();
    const QString rst_rcvd = fields_.rst_r->text().trimmed();
    // An empty report is logged as 599, while empty SENT and RCVD texts stay empty.
    record.rst_sent = rst_sent.isEmpty() ? QStringLiteral("599") : rst_sent;
    record.rst_rcvd = rst_rcvd.isEmpty() ? QStringLiteral("599") : rst_rcvd;
    record.sent = fields_.sent->text().trimmed();
    record.rcvd = fields_.rcvd->text().trimmed();
    record.station_callsign = normalize_call(fields_.my_call->text());
    if (RadioSettings::of(store_.data).manual()) {
        record.freq_hz = std::nullopt; // manual mode always asks
    } else {
        record.freq_hz = host_.current_freq_hz();
        // The last known frequency stands in only while no radio is connected. A connected radio
        // that gives none, or zero, leads to the question below instead of a possibly outdated
        // value.
        if ((!record.freq_hz || *record.freq_hz == 0) && !state_.connected())
            record.freq_hz = host_.last_known_freq_hz();
    }
    record.when_utc = when;

    // 4. A QSO without frequency is asked for one.
    if (!record.freq_hz || *record.freq_hz == 0) {
        const std::optional<std::int64_t> asked = host_.request_qso_frequency(call);
        // The question runs an event loop, so the window may have begun to close meanwhile; then
        // nothing is stored even if a frequency was entered.
        if (!asked || state_.closing())
            return false;
        record.freq_hz = asked;
    }

    // 5. The log. Nothing after this point undoes the stored record.
    QString path;
    try {
        // The returned path is kept for the status line, which names the file.
        path = adif_.append(record);
    } catch (const std::exception &e) {
        prompts().warning(parent, ravelk::tr(ADD_TITLE), format(ravelk::tr(APPEND_FAILED), error_text(e)));
        return false;
    }

    // Every later step runs even when one before it failed.
    const auto step = [&](const char *name, const std::function<void()> &work) {
        try {
            work();
        } catch (const std::exception &e) {
            // The failure goes to the diagnostics under the step's name and the operator sees no
            // box for it.
            diagnostics::event("app", QStringLiteral("QSO logging step failed: ") + QLatin1String(name), e);
        }
    };

    // 6. Stored: no automatic logging stays armed, the typed time is
    // cleared and the record joins the window's list.
    step("stored", [&] {
        host_.clear_pending_auto_log();
        fields_.q_datetime->clear();
        // Appended at the end, since the tables take the last element as the newest QSO.
        qsos_.push_back(record);
    });
    // 7. Count towards the periodic backup.
    std::int64_t pending = 0;
    step("backup count", [&] {
        // Kept in the outer variable because the periodic backup step compares it later. It comes
        // before the save in step 10, so the new count is written along with the options.
        pending = BackupPreferences::of(store_.data).pending_qsos + 1;
        BackupPreferences::store_pending_qsos(store_.data, pending);
    });
    // 8. Sent serial.
    step("serial", [&] {
        if (!fields_.sent_fixed->isChecked()) {
            // Based on the text that was logged. Text that is not a plain number comes back equal,
            // and the field is then left alone.
            const QString next = next_serial(record.sent);
            if (next != record.sent)
                fields_.sent->setText(next);
        }
    });
    // 9. SENT and Fixed are remembered in the settings.
    step("remember options", [&] { host_.remember_qso_options(); });
    // 10. Save; a failure is shown at the end.
    std::optional<QString> save_error;
    try {
        // Not wrapped in a step because its error text is needed for the box at the end. That box
        // waits so that it does not hold up the remaining steps.
        store_.save();
    } catch (const std::exception &e) {
        save_error = error_text(e);
    }
    // 11. Transcript. A failure is shown and logging goes on.
    std::optional<QString> transcript_error;
    try {
        // Uses the values of the record, so an empty report shows here as 599 too.
        transcript_.append(QStringLiteral("QSO ") + record.call + QStringLiteral(" RSTS=") + record.rst_sent +
                           QStringLiteral(" SENT=") + record.sent + QStringLiteral(" RSTR=") + record.rst_rcvd +
                           QStringLiteral(" RCVD=") + record.rcvd);
    } catch (const std::exception &e) {
        transcript_error = error_text(e);
        diagnostics::event("app", QStringLiteral("QSO transcript line could not be written"), e);
    }
    // 12. The status line names the call and the log file.
    step("status", [&] {
        const QString file = QFileInfo(path).fileName();
        // With a transcript error the message is longer and stays twice as long, 8 seconds instead
        // of 4.
        if (transcript_error)
            status_.show_status(format(ravelk::tr(ADDED_NO_TRANSCRIPT), arg(QStringLiteral("call"), record.call),
                                     arg(QStringLiteral("file"), file),
                                     arg(QStringLiteral("error"), *transcript_error)),
                              8000);
        else
            status_.show_status(format(ravelk::tr(ADDED), arg(QStringLiteral("call"), record.call),
                                     arg(QStringLiteral("file"), file)),
                              4000);
    });
    // 13. The latest-QSO tables.
    step("latest tables", [&] { host_.refresh_latest_qsos(); });
    // 14. Ready for the next contact.
    step("clear fields", [&] {
        // Cleared only after the earlier steps. SENT stays because it now holds the next serial,
        // and the reports and the own callsign are kept as well.
        fields_.q_call->clear();
        fields_.rcvd->clear();
        host_.unlock_call();
        host_.refresh_macros();
    });
    // 15. Periodic backup.
    step("periodic backup", [&] {
        const BackupPreferences backup = BackupPreferences::of(store_.data);
        // With a limit of 10 the tenth QSO starts a backup. If it fails, the count is not reset,
        // so the eleventh QSO tries again. While the periodic backup is off the count keeps
        // growing, and the first QSO after switching it on may start one at once.
        if (backup.every_enabled && pending >= backup.every_count)
            host_.backup_logs();
    });
    // 16. Logger links.
    step("links", [&] { host_.hand_to_links(record); });
    // 17. A settings save that failed in step 10 is shown now.
    if (save_error)
        prompts().warning(parent, ravelk::tr(SAVE_TITLE), format(ravelk::tr(ALREADY_IN_ADIF), *save_error));
    // True says only that the ADIF log has the record, whatever became of the later steps.
    return true;
}

// ---- latest-QSO tables ----

LatestWidths latest_natural_widths(const QFontMetrics &metrics, std::size_t total)
{
    // The text width plus 6 pixels of padding, but never below 36.
    const auto label = [&](const char *text) {
        return std::max(36, metrics.horizontalAdvance(QString::fromLatin1(text)) + 6);
    };
    // The order is that of LATEST_MINIMUM and of the cells in fill_latest_tables: number, date and
    // time, band, call, then the reports. All three have to change together.
    return {
        std::max(30, metrics.horizontalAdvance(QString::number(total)) + 8),
        metrics.horizontalAdvance(QStringLiteral("2026-09-24 23:59")) + 8,
        std::max(38, metrics.horizontalAdvance(QStringLiteral("BAND")) + 6),
        metrics.horizontalAdvance(QStringLiteral("JA1ABC/1")) + 8,
        label("RST-S"),
        label("SENT"),
        label("RST-R"),
        label("RCVD"),
    };
}

LatestLayout latest_layout(int panel_width, const LatestWidths &natural)
{
    int minimum_sum = 0;
    for (int w : LATEST_MINIMUM)
        minimum_sum += w;
    LatestLayout layout;
    // Each table needs its minimum columns plus 8 pixels, with 14 between the two: 2 * (394 + 8) +
    // 14 = 818. A panel of 817 gets one table at natural widths, one of 818 gets two.
    if (panel_width < 2 * (minimum_sum + 8) + 14) {
        layout.tables = 1;
        layout.widths = natural;
        return layout;
    }
    layout.tables = 2;
    layout.widths = LATEST_MINIMUM;
    // The spare width of one table: none at 818, and at 900 it is 443 - 8 - 394 = 41.
    int left = (panel_width - 14) / 2 - 8 - minimum_sum;
    // Date and time, CALL, No., BAND, then the four report columns.
    static constexpr std::array<int, LATEST_COLUMNS> order = {1, 3, 0, 2, 4, 5, 6, 7};
    for (int column : order) {
        if (left <= 0)
            break;
        // A column grows up to its natural width or until the spare runs out. With 41 spare and a
        // natural date width of 130, the date grows by 18 from 112 and leaves 23 for CALL. A
        // natural width below the minimum gives zero growth, and the check above keeps the upper
        // bound positive, as clamp needs.
        const int grow = std::clamp(natural[column] - layout.widths[column], 0, left);
        layout.widths[column] += grow;
        left -= grow;
    }
    return layout;
}

int fill_latest_tables(QTableWidget *left, QTableWidget *right, int panel_width,
                       const std::vector<QSORecord> &qsos, int count, const QString &zone_name,
                       std::size_t earlier)
{
    const std::size_t held = qsos.size();
    const std::size_t total = earlier + held;
    const QString header = format(ravelk::tr(DATE_TIME_HEADER), arg(QStringLiteral("zone"), zone_name));
    // The date column is as wide as its heading where the heading (in some
    // languages) is wider than the dates.
    LatestWidths natural = latest_natural_widths(left->fontMetrics(), total);
    const QFontMetrics header_metrics = left->horizontalHeader()->fontMetrics();
    natural[1] = std::max(natural[1], header_metrics.horizontalAdvance(header) + 16);
    const LatestLayout layout = latest_layout(panel_width, natural);
    // Without a right table everything goes into the left one, however wide the panel is.
    const int tables = right ? layout.tables : 1;
    const std::size_t shown = std::min<std::size_t>(held, std::size_t(std::max(0, count)));
    // Rounded up, so 7 QSOs in two tables take 4 rows each.
    const int rows_per_table = int((shown + std::size_t(tables) - 1) / std::size_t(tables));
    // Taken from the count asked for and not from the QSOs present, so the height stays the same
    // while a short log fills up. A count of 10 in two tables reserves 5 rows of 24 pixels.
    const int height_rows = (std::max(0, count) + tables - 1) / tables;
    const QTimeZone zone = timebase::display_zone(zone_name);

    if (right)
        right->setVisible(tables == 2);
    QTableWidget *const all[] = {left, right};
    for (int t = 0; t < tables; ++t) {
        QTableWidget *table = all[t];
        if (table->columnCount() < LATEST_COLUMNS)
            table->setColumnCount(LATEST_COLUMNS);
        // An existing heading item is given the new text, since the time zone or language may
        // differ from the last fill.
        if (QTableWidgetItem *item = table->horizontalHeaderItem(1))
            item->setText(header);
        else
            table->setHorizontalHeaderItem(1, new QTableWidgetItem(header));
        // Removes the old cells but keeps the headings. With an odd number of QSOs the last row of
        // the right table gets no cells, and old ones would otherwise stay there.
        table->clearContents();
        table->setRowCount(rows_per_table);
        for (int c = 0; c < LATEST_COLUMNS; ++c)
            table->setColumnWidth(c, layout.widths[std::size_t(c)]);
        table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + 24 * height_rows + 4);
    }
    for (std::size_t i = 0; i < shown; ++i) {
        // Counts back from the end, so with 40 held the first one shown is qsos[39].
        const QSORecord &q = qsos[held - 1 - i];
        QString when;
        // A record without a time gets an empty cell.
        if (q.when_utc)
            when = utc_time(*q.when_utc).toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // The number is the position in the whole log: with 900 earlier and 40 held, the newest is
        // 940 and the next 939.
        const QString cells[LATEST_COLUMNS] = {QString::number(total - i), when,       band_mhz(q.band()),
                                               q.call,                     q.rst_sent, q.sent,
                                               q.rst_rcvd,                 q.rcvd};
        // QSOs alternate between the tables: 0 goes left and 1 right in the first row, then 2 goes
        // left in the second. Newest first therefore reads across, not down one table and then the
        // other.
        QTableWidget *table = all[i % std::size_t(tables)];
        const int row = int(i / std::size_t(tables));
        for (int c = 0; c < LATEST_COLUMNS; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // A tool tip that looks like markup would be shown as markup.
            item->setToolTip(Qt::mightBeRichText(cells[c]) ? Qt::convertFromPlainText(cells[c]) : cells[c]);
            // The table takes ownership of the item, and clearContents deletes it on the next
            // fill.
            table->setItem(row, c, item);
        }
    }
    return tables;
}

QString latest_footer(std::size_t total)
{
    // The number is written in plain digits without group separators, between two separately
    // translated texts.
    return ravelk::tr(LOG_TOTAL) + QString::number(total) + ravelk::tr(QSOS);
}

} // namespace ravelk
