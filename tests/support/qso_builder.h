#pragma once
// The QSO records of the tests, made one way: a contact with plain defaults
// (JA1ZZ on 7.045 MHz at 2026-10-23 12:00 UTC, 599 both ways, no exchange),
// changed by named setters:
//   QSORecord q = make_qso("JA1ABC").sent("001").rcvd("25A").at(utc_at(2026, 10, 23, 12, 5));
#include "logbook/adif.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace ravelk::test
{

// A UTC date and time.
inline QDateTime utc_at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

class QsoBuilder
{
public:
    explicit QsoBuilder(const QString &call)
    {
        record_.call = call;
        record_.freq_hz = 7'045'000;
        record_.when_utc = utc_at(2026, 10, 23, 12, 0);
    }

    QsoBuilder &call(const QString &call) { return set(record_.call, call); }
    // The time as given (a time without a zone, an invalid time and a
    // foreign zone included).
    QsoBuilder &at(const QDateTime &when) { return set(record_.when_utc, std::optional<QDateTime>(when)); }
    QsoBuilder &untimed() { return set(record_.when_utc, std::optional<QDateTime>()); }
    QsoBuilder &freq(std::optional<std::int64_t> hz) { return set(record_.freq_hz, hz); }
    QsoBuilder &rst(const QString &sent, const QString &rcvd)
    {
        record_.rst_sent = sent;
        return set(record_.rst_rcvd, rcvd);
    }
    QsoBuilder &sent(const QString &exchange) { return set(record_.sent, exchange); }
    QsoBuilder &rcvd(const QString &exchange) { return set(record_.rcvd, exchange); }
    QsoBuilder &station(const QString &callsign) { return set(record_.station_callsign, callsign); }
    QsoBuilder &stored_band(const QString &band) { return set(record_.stored_band, band); }

    QSORecord record() const { return record_; }
    operator QSORecord() const { return record_; }

private:
    template <typename T> QsoBuilder &set(T &field, const T &value)
    {
        field = value;
        return *this;
    }
    QSORecord record_;
};

inline QsoBuilder make_qso(const QString &call = QStringLiteral("JA1ZZ"))
{
    return QsoBuilder(call);
}

} // namespace ravelk::test
