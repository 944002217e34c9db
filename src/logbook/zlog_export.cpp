/*
 * Builds the extra ADIF fields one QSO needs for the chosen export profile. The profile name is
 * checked first and the standard profile returns at once; for the others, the texts and any
 * contest-specific received number are checked as the fields are built. A QSO that fails raises
 * ValueError, so the caller never gets a partial set of fields.
 */
#include "logbook/zlog_export.h"

#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "logbook/digits.h"

#include <QRegularExpression>

namespace ravelk::zlog_export
{
namespace
{

bool known(const QString &profile)
{
    for (const Profile &p : PROFILES)
        if (profile == QLatin1String(p.key))
            return true;
    return false;
}

bool has_markup_or_break(const QString &text)
{
    for (QChar c : text)
        if (c == u'\r' || c == u'\n' || c == u'<' || c == u'>')
            return true;
    return false;
}

[[noreturn]] void refuse_for(const char *tmpl, const QString &call)
{
    throw ValueError(format(tr(tmpl), arg(QStringLiteral("call"), call)));
}

} // namespace

QString extra_fields(const QSORecord &qso, const QString &profile)
{
    if (!known(profile))
        throw ValueError(tr("ADIF出力形式が不正です。"));
    if (profile == u"standard")
        return {};
    // The exchange texts and station callsign are copied into COMMENT below, where a line break or
    // an angle bracket could be taken for ADIF structure.
    for (const QString *value : {&qso.call, &qso.sent, &qso.rcvd, &qso.station_callsign})
        if (has_markup_or_break(*value))
            throw ValueError(tr("zLog出力のCALL・交換番号に改行や < > は使用できません。"));

    QStringList fields;
    if (profile == u"zlog_jarl") {
        // One or two digits and nothing else. The text is not trimmed here, so "45 " is refused.
        static const QRegularExpression age(QStringLiteral("\\A[0-9]{1,2}\\z"));
        if (!age.match(qso.rcvd).hasMatch())
            refuse_for("{call}: JARL WW RTTYの受信番号は年齢の1～2桁で指定してください。", qso.call);
        fields << _field(QStringLiteral("AGE"), digits::integer_text(qso.rcvd));
        fields << _field(QStringLiteral("CONTEST_ID"), QStringLiteral("JARL-WW-RTTY"));
    } else if (profile == u"zlog_cqww") {
        // Zone, then optionally white space and a two-letter state or province.
        static const QRegularExpression zone(QStringLiteral("\\A([0-9]{1,2})(?:\\s+([A-Za-z]{2}))?\\z"));
        const auto m = zone.match(qso.rcvd.trimmed());
        // A failed match becomes 0, so one range test covers both a malformed text and a zone
        // outside 1 to 40. "05 MA" gives zone 5 and state MA.
        const int number = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (number < 1 || number > 40)
            refuse_for("{call}: CQ WW RTTYの受信番号は01～40、または「05 MA」のように指定してください。",
                       qso.call);
        fields << _field(QStringLiteral("CQZ"), QString::number(number));
        // For a plain "25" the second group takes no part in the match, and STATE is left out.
        if (m.hasCaptured(2))
            fields << _field(QStringLiteral("STATE"), m.captured(2).toUpper());
        fields << _field(QStringLiteral("CONTEST_ID"), QStringLiteral("CQ-WW-RTTY"));
    }
    fields << _field(QStringLiteral("COMMENT"), QStringLiteral("RAVELK SENT=") + qso.sent +
                                                    QStringLiteral(" RCVD=") + qso.rcvd +
                                                    QStringLiteral(" MYCALL=") + qso.station_callsign);
    return fields.join(u' ') + u' ';
}

} // namespace ravelk::zlog_export
