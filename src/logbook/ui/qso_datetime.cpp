/*
 * Shows the running time of a zone in two read-only fields, or lets the user type a date and time
 * once the manual box is ticked. A timer drives _tick, which rewrites the fields with their
 * signals blocked, while ticking the box or typing goes through _mode_changed and _field_edited,
 * which emit textChanged. text() asks the clock directly in clock mode and reads the fields only
 * in manual mode, so the blinking colon does not reach its callers.
 */
#include "logbook/ui/qso_datetime.h"

#include "core/error.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "core/ui/widget_updates.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace ravelk {

namespace {

// "Enter the date and time as YYYY-MM-DD HH:MM."
const char *const FORMAT_ERROR = "ui.266ad7526f1edc1a";

} // namespace

QDateTime parse_qso_datetime(const QString &text, const QTimeZone &zone)
{
    // Four-digit year; month, day and hour with one or two digits; minutes
    // with one or two; any run of blanks between date and time.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12][0-9]|0[1-9]|[1-9])\\s+"
        "(2[0-3]|[01][0-9]|[0-9]):([0-5][0-9]|[0-9])$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        throw ValueError(FORMAT_ERROR);
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern allows days up to 31 in each month, so 2024-02-30 matches it and is stopped
    // here.
    if (!day.isValid())
        throw ValueError(FORMAT_ERROR);
    return QDateTime(day, QTime(m.captured(4).toInt(), m.captured(5).toInt()), zone);
}

QSOClock QSOClock::system()
{
    return QSOClock{[] { return QDateTime::currentDateTimeUtc(); },
                    [] {
                        using namespace std::chrono;
                        // The steady clock does not jump when the system time is corrected, so the
                        // blink keeps its rhythm.
                        return duration<double>(steady_clock::now().time_since_epoch()).count();
                    }};
}

QSODatetime::QSODatetime(QWidget *parent, const QString &zone_text, QSOClock clock)
    : QWidget(parent), zone_name(timebase::zone_name(zone_text)),
      zone(timebase::display_zone(zone_name)), clock_(std::move(clock))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    date = new QLineEdit(this);
    time = new QLineEdit(this);
    // In a fixed-width font the blank that replaces the colon is as wide as the colon, so the
    // digits do not move. The width computed below uses this font, so it has to be set first.
    time->setFont(QFont(QFontDatabase::systemFont(QFontDatabase::FixedFont).family()));
    const QString tip = ravelk::tr("PCの時計を使用します。日時手動をONにすると更新を止めて編集できます。");
    const std::pair<QLineEdit *, QString> fields[] = {{date, QStringLiteral("YYYY-MM-DD")},
                                                      {time, QStringLiteral("HH:MM")}};
    for (const auto &[field, placeholder] : fields) {
        field->setPlaceholderText(placeholder);
        field->setFixedWidth(QFontMetrics(field->font()).horizontalAdvance(placeholder) + 18);
        field->setToolTip(tip);
        connect(field, &QLineEdit::textChanged, this, [this] { _field_edited(); });
    }
    zone_label = new QLabel(zone_name, this);
    manual = new QCheckBox(ravelk::tr("日時手動"), this);
    connect(manual, &QCheckBox::toggled, this, [this](bool on) { _mode_changed(on); });

    row->addWidget(date);
    row->addWidget(time);
    row->addWidget(zone_label);
    row->addWidget(manual);
    row->addStretch(1);

    // Clock mode, without a change report: nobody listens yet.
    set_editable(false);
    // Starting the blink at this moment makes the first tick show the colon.
    _blink_start = clock_.monotonic();
    _tick();

    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(TICK_MS);
    connect(timer, &QTimer::timeout, this, [this] { _tick(); });
    timer->start();
}

QString QSODatetime::text() const
{
    if (!manual->isChecked())
        return clock_.now().toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return (date->text().trimmed() + QLatin1Char(' ') + time->text().trimmed()).trimmed();
}

void QSODatetime::clear()
{
    // Unticking runs _mode_changed only if the box was ticked; the tick below covers the case
    // where it was not.
    manual->setChecked(false);
    _tick();
}

void QSODatetime::set_zone(const QString &name)
{
    const QTimeZone new_zone = timebase::display_zone(name);
    QDateTime converted;
    // Parsing comes before the first assignment, so a throw leaves zone, label and fields as they
    // were. From JST to UTC, 2024-01-01 00:30 becomes 2023-12-31 15:30, so the date can change as
    // well.
    if (manual->isChecked())
        converted = parse_qso_datetime(text(), zone).toTimeZone(new_zone);

    zone = new_zone;
    zone_name = timebase::zone_name(name);
    zone_label->setText(name);

    if (manual->isChecked()) {
        // Unblocked, the two setText calls would report edits, the first with a new date beside
        // the old time.
        const QSignalBlocker block_date(date);
        const QSignalBlocker block_time(time);
        date->setText(converted.toString(QStringLiteral("yyyy-MM-dd")));
        time->setText(converted.toString(QStringLiteral("HH:mm")));
    } else {
        _tick();
    }
}

void QSODatetime::_tick()
{
    if (manual->isChecked())
        return;
    const QDateTime now = clock_.now().toTimeZone(zone);
    QString clock_text = now.toString(QStringLiteral("HH:mm"));
    // The colon shows for two seconds and hides for two: 1.5 s gives period 0, visible; 3 s gives
    // 1, hidden; 5 s gives 2, visible.
    const auto periods = static_cast<long long>(std::floor((clock_.monotonic() - _blink_start) / 2.0));
    if (periods % 2 != 0)
        clock_text.replace(QLatin1Char(':'), QLatin1Char(' '));
    // Four ticks a second; the fields change once a second at most.
    const QSignalBlocker block_date(date);
    const QSignalBlocker block_time(time);
    ui::set_text(date, now.toString(QStringLiteral("yyyy-MM-dd")));
    ui::set_text(time, clock_text);
}

void QSODatetime::_mode_changed(bool manual_on)
{
    set_editable(manual_on);
    if (manual_on) {
        // The clock may have been caught with its colon hidden.
        const QSignalBlocker block_time(time);
        // A time left as "12 34" would not parse later, so the colon is put back. The signal is
        // blocked because the emit below already reports the switch.
        time->setText(time->text().replace(QLatin1Char(' '), QLatin1Char(':')));
    } else {
        // Restarting the blink makes the clock come back with its colon visible.
        _blink_start = clock_.monotonic();
        _tick();
    }
    emit textChanged(text());
}

void QSODatetime::_field_edited()
{
    // Changes to the fields in clock mode are not user edits and go unreported.
    if (manual->isChecked())
        emit textChanged(text());
}

void QSODatetime::set_editable(bool editable)
{
    date->setReadOnly(!editable);
    time->setReadOnly(!editable);
}

} // namespace ravelk
