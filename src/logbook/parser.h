#pragma once
// Picks the other station's callsign, the received report and the received
// exchange out of decoded RTTY text, and holds the callsign pattern the
// rest of the program shares. Pure: no state, no I/O, no translation.
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringView>

namespace ravelk {

struct ParsedExchange {
    QString callsign; // normalised, empty when not found
    QString rst;      // three digits, empty when not found
    QString exchange; // empty when not found; CQ WW: zone and area ("05 NY")
    bool operator==(const ParsedExchange &) const = default;
};

// A callsign in any letter case; group 1 is the call.
extern const QRegularExpression CALL_RE;
// A report; applied to upper-cased text.
extern const QRegularExpression RST_RE;
// An exchange token of up to 16 characters.
extern const QRegularExpression TOKEN_RE;
// The 63 area codes accepted after a CQ WW zone.
extern const QSet<QString> CQWW_QTH;

// True when the whole text is one callsign by CALL_RE.
bool is_callsign(QStringView text);

// Surrounding white space removed, upper case, every space removed.
QString normalize_call(const QString &value);

ParsedExchange parse_exchange(const QString &text, const QString &mycall = {}, bool cqww = false);

// The callsign a receive card shows and offers, or empty.
QString card_callsign(const QString &text, const QString &mycall = {});

} // namespace ravelk
