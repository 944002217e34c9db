#pragma once
// The program's two fixed time zones and the rules for using them: the log,
// months, ADIF and Cabrillo are UTC; HAMLOG rows and transcripts are JST;
// displays follow the operator's choice.
#include <QDateTime>
#include <QString>
#include <QTimeZone>

class QObject;

namespace ravelk::timebase {

// UTC+09:00 named "JST", with no daylight saving and no zone database.
extern const QTimeZone JST;
extern const QTimeZone UTC;

// The names of the two zones as the settings store them (`ui.time_zone`,
// the Z-Server link's time basis) and as displays show them.
inline const QString JST_NAME = QStringLiteral("JST");
inline const QString UTC_NAME = QStringLiteral("UTC");

// The display zone's name for a stored setting: "UTC" for "UTC" (compared
// exactly), "JST" for anything else.
QString zone_name(const QString &setting);

// A QDateTime whose time spec is Qt::LocalTime counts as a time without a
// zone: its date and time are taken as the wall clock in `zone` (the host's
// zone is never consulted, so a wall-clock time that the host skips for
// daylight saving is kept as written). Any other QDateTime is converted to
// `zone`. An invalid or empty value is returned unchanged.
QDateTime in_zone(const QDateTime &value, const QTimeZone &zone);

// UTC for the name "UTC" (compared exactly), JST for any other name.
QTimeZone display_zone(const QString &name = JST_NAME);

// Implemented by the window that owns the settings store; answers the
// stored `ui.time_zone`.
class TimeZoneSource {
public:
    virtual ~TimeZoneSource() = default;
    virtual QString time_zone_setting() const = 0;
};

// Walks up the parent chain from `start` to the first object that is a
// TimeZoneSource: "UTC" when its setting is "UTC", else "JST". "JST" when
// none is found or no object is given.
QString zone_name(const QObject *start = nullptr);

} // namespace ravelk::timebase
