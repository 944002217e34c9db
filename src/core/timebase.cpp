/*
 * Settles times and zone settings on one of two fixed zones; a name that is not exactly UTC ends
 * as JST.
 */
#include "core/timebase.h"

#include <QObject>

namespace ravelk::timebase {

const QTimeZone JST(JST_NAME.toLatin1(), 9 * 3600, JST_NAME, JST_NAME);
const QTimeZone UTC = QTimeZone::utc();

QDateTime in_zone(const QDateTime &value, const QTimeZone &zone)
{
    if (!value.date().isValid())
        return value;
    // Tested before isValid(): a wall clock inside the host's daylight-saving gap has a valid date
    // yet counts as invalid, and would otherwise come back without the zone.
    if (value.timeSpec() == Qt::LocalTime)
        return QDateTime(value.date(), value.time(), zone);
    if (!value.isValid())
        return value;
    return value.toTimeZone(zone);
}

QString zone_name(const QString &setting)
{
    return setting == UTC_NAME ? UTC_NAME : JST_NAME;
}

QTimeZone display_zone(const QString &name)
{
    return name == UTC_NAME ? UTC : JST;
}

QString zone_name(const QObject *start)
{
    for (const QObject *object = start; object; object = object->parent()) {
        if (const auto *source = dynamic_cast<const TimeZoneSource *>(object))
            return zone_name(source->time_zone_setting());
    }
    return JST_NAME;
}

} // namespace ravelk::timebase
