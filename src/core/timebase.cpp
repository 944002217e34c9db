#include "core/timebase.h"

#include <QObject>

namespace ravelk::timebase {

const QTimeZone JST(QByteArrayLiteral("JST"), 9 * 3600, QStringLiteral("JST"), QStringLiteral("JST"));
const QTimeZone UTC = QTimeZone::utc();

QDateTime in_zone(const QDateTime &value, const QTimeZone &zone)
{
    if (!value.date().isValid())
        return value;
    if (value.timeSpec() == Qt::LocalTime)
        return QDateTime(value.date(), value.time(), zone);
    if (!value.isValid())
        return value;
    return value.toTimeZone(zone);
}

QTimeZone display_zone(const QString &name)
{
    return name == QLatin1String("UTC") ? UTC : JST;
}

QString zone_name(const QObject *start)
{
    for (const QObject *object = start; object; object = object->parent()) {
        if (const auto *source = dynamic_cast<const TimeZoneSource *>(object))
            return source->time_zone_setting() == QLatin1String("UTC") ? QStringLiteral("UTC")
                                                                       : QStringLiteral("JST");
    }
    return QStringLiteral("JST");
}

} // namespace ravelk::timebase
