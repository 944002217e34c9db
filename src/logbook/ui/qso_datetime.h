#pragma once
// The date and time entry of the QSO row: the running clock of the display
// zone, or, with the manual box ticked, a date and time typed by the user.
#include "core/timebase.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace ravelk {

// Reads "YYYY-MM-DD HH:MM" (surrounding blanks ignored) as a wall-clock
// time in `zone`. Throws ValueError for any other text or a date that does
// not exist.
QDateTime parse_qso_datetime(const QString &text, const QTimeZone &zone);

// Where the widget takes the time from; tests replace both.
struct QSOClock {
    std::function<QDateTime()> now;  // current time (any zone)
    std::function<double()> monotonic; // seconds, for the colon's blink

    static QSOClock system();
};

class QSODatetime : public QWidget {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 250;

    // zone: "UTC", anything else means "JST".
    explicit QSODatetime(QWidget *parent = nullptr, const QString &zone = timebase::JST_NAME,
                         QSOClock clock = QSOClock::system());

    // Clock mode: the current time in the zone as "YYYY-MM-DD HH:MM", taken
    // fresh. Manual mode: the two fields trimmed, joined by a blank, trimmed.
    QString text() const;
    // Leaves manual mode and shows the running clock at once.
    void clear();
    // Switches the zone; in manual mode the typed date and time are
    // converted. Throws ValueError, changing nothing, when manual mode holds
    // a text that is not "YYYY-MM-DD HH:MM".
    void set_zone(const QString &name);

    // Clock tick: shows the current time unless manual mode is on.
    void _tick();

    QString zone_name;
    QTimeZone zone;
    QLineEdit *date = nullptr;
    QLineEdit *time = nullptr;
    QCheckBox *manual = nullptr;
    QLabel *zone_label = nullptr;
    QTimer *timer = nullptr;
    double _blink_start = 0.0;

signals:
    // Manual mode switched on or off, or a field edited in manual mode;
    // never by the clock.
    void textChanged(const QString &text);

private:
    void _mode_changed(bool manual_on);
    void _field_edited();
    void set_editable(bool editable);

    QSOClock clock_;
};

} // namespace ravelk
