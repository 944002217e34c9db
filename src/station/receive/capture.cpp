/*
 * Turns received text into values for the contact fields by parsing it and copying over only what
 * was found, so an empty parse result leaves its field unset. The automatic and the clicked-card
 * paths share that rule but differ in their gates and in the source of the callsign.
 */
#include "station/receive/capture.h"

#include "core/macros.h"
#include "logbook/parser.h"

#include <QRegularExpression>

namespace ravelk {

bool cqww_template(const QString &macro_template)
{
    return macro_template == CQWW_TEMPLATE_NAME;
}

bool holds_cq(const QString &text)
{
    // "CQ," and "-cq-" match, "CQ1" and "XCQ" do not.
    static const QRegularExpression cq(QStringLiteral("(?<![A-Za-z0-9_])CQ(?![A-Za-z0-9_])"),
                                       QRegularExpression::CaseInsensitiveOption);
    return cq.match(text).hasMatch();
}

CaptureResult auto_capture(const QString &text, const CaptureOptions &options, bool call_locked,
                           bool transmitting)
{
    CaptureResult result;
    if (!options.auto_get || transmitting)
        return result;
    const ParsedExchange parsed = parse_exchange(text, options.my_call, options.cqww);
    const bool may_take_call = !options.cq_only || holds_cq(text);
    if (!parsed.callsign.isEmpty() && !call_locked && may_take_call)
        result.call = parsed.callsign;
    if (!parsed.rst.isEmpty())
        result.rst = parsed.rst;
    if (!parsed.exchange.isEmpty())
        result.rcvd = parsed.exchange;
    return result;
}

CaptureResult card_capture(const QString &text, const QString &my_call, bool cqww)
{
    CaptureResult result;
    const ParsedExchange parsed = parse_exchange(text, my_call, cqww);
    // The same function gives a card its entity, so a click takes the call the card was labelled
    // by rather than parsed.callsign.
    const QString call = card_callsign(text, my_call);
    if (!call.isEmpty())
        result.call = call;
    if (!parsed.rst.isEmpty())
        result.rst = parsed.rst;
    if (!parsed.exchange.isEmpty())
        result.rcvd = parsed.exchange;
    return result;
}

} // namespace ravelk
