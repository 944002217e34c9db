#pragma once
// Shared pieces of the export tests: QSOs, the expected files under
// tests/logbook/exports/, error messages and folder listings.
#include "core/error.h"
#include "logbook/adif.h"
#include "support/test_support.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace ravelk::test
{

inline QDateTime utc_at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

inline QSORecord make_qso(const QString &call, const QDateTime &when, std::optional<std::int64_t> hz,
                          const QString &sent = {}, const QString &rcvd = {}, const QString &station = {})
{
    QSORecord q;
    q.call = call;
    q.when_utc = when;
    q.freq_hz = hz;
    q.sent = sent;
    q.rcvd = rcvd;
    q.station_callsign = station;
    return q;
}

// The bytes of an expected file under tests/logbook/exports/.
inline QByteArray expected_file(const QString &name)
{
    return read_file(source_dir() + QStringLiteral("/tests/logbook/exports/") + name);
}

// Every entry of a folder, hidden ones included.
inline QStringList folder_entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The message of the error that f throws, or a note that it threw none.
template <typename F> QString error_of(F f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.text();
    }
    return QStringLiteral("(no error)");
}

} // namespace ravelk::test
