/*
 * Puts one QSO into the input window of Turbo HAMLOG and checks by reading it back that it
 * arrived. HamlogLink::transfer turns the QSO into a row and a hash key, looks the key up in the
 * journal, records the attempt and only then sends the fields, each as one copy-data message
 * through Channel. While a message waits, the reply comes back into Channel::copy_data, where
 * accept_reply decides whether it counts. The lock is held from the journal lookup to the last
 * journal line, so transfers of one link never interleave.
 */
#include "links/hamlog_link.h"

#include "core/cp932.h"
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/json.h"
#include "logbook/adif.h"
#include "logbook/hamlog_csv.h"
#include "logbook/log_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ravelk::hamlog_link {
namespace {

// A JSON string as the journal and the key write it: escaped, non-ASCII kept.
QString json_string(const QString &text)
{
    return QString::fromStdString(Json(text.toStdString()).dump(-1, ' ', false));
}

// The decimal value of a text as (negative, digits without outer zeros,
// power of ten of the last digit); none when it is no finite number.
struct Decimal {
    bool negative = false;
    QString digits;
    long long exponent = 0;
    bool operator==(const Decimal &) const = default;
};

// Brings equal numbers to one form, so that == compares values and not spellings. "7.0740" gives
// digits "70740" with exponent -4, and dropping the outer zero leaves "7074" with -3, the same as
// "7.074".
std::optional<Decimal> decimal_of(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([+-]?)(\\d*)(?:\\.(\\d*))?(?:[eE]([+-]?\\d{1,6}))?\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    // Both digit groups of the pattern are optional, so an empty text or a lone "." matches it and
    // has to be refused here.
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    Decimal value;
    value.digits = m.captured(2) + m.captured(3);
    value.exponent = m.captured(4).toLongLong() - m.captured(3).size();
    while (value.digits.startsWith(u'0'))
        value.digits.remove(0, 1);
    while (value.digits.endsWith(u'0')) {
        value.digits.chop(1);
        ++value.exponent;
    }
    // The exponent still depends on the spelling here ("0.000" has -3, "0" has 0), so a fresh
    // value makes all zeros equal.
    if (value.digits.isEmpty())
        return Decimal{};  // zero, whatever its sign
    value.negative = m.captured(1) == QStringLiteral("-");
    return value;
}

const char *const COMPARED[] = {"CALL", "DATE", "TIME", "RST-S", "RST-R", "FREQ", "MODE", "Remarks1", "Remarks2"};
// Position of each COMPARED name in both the sent row and the fields read back. The two arrays run
// in parallel, and transfer_mismatches walks them with a fixed count of nine, so an added field
// needs all three changed.
const int COMPARED_INDEX[] = {0, 1, 2, 3, 4, 5, 6, 12, 13};

bool same_date(const QString &sent, const QString &received)
{
    if (sent == received)
        return true;
    // yy/MM/dd read back with a four-digit year.
    const QStringList a = sent.split(u'/');
    const QStringList b = received.split(u'/');
    // The sizes are tested before any part is indexed. "24/05/01" equals "2024/05/01", because the
    // long year ends with the short one and month and day match exactly.
    return a.size() == 3 && b.size() == 3 && b[0].size() == 4 && b[0].endsWith(a[0]) && a[1] == b[1] && a[2] == b[2];
}

// This text goes into the transfer key, so a change of format would give known QSOs new keys and
// the journal would no longer recognise them. Milliseconds are written as six digits, 7 ms as
// ".007000", and left out when zero.
QString iso_utc(const QDateTime &when)
{
    const QDateTime utc = utc_time(when);
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (const int ms = utc.time().msec(); ms != 0)
        text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QChar(u'0'));
    return text + QStringLiteral("+00:00");
}

} // namespace

std::uint32_t wire_command(std::uint32_t command, bool reply)
{
    // The flags share no bits with the commands, so adding works like combining bits: 115 with a
    // reply becomes 0x100073, and CMD_CALL plus THW_ENTER without one becomes 0x210001.
    return command + (reply ? THW_APPLIHWND : THW_SHUUSEI_WIN);
}

QByteArray payload(const std::optional<QString> &text)
{
    // No text and an empty text differ: the first sends no bytes at all, the second a single NUL.
    if (!text)
        return {};
    std::optional<QByteArray> bytes = cp932::encode(*text);
    if (!bytes)
        throw ValueError(tr("ui.c5ba582ace4bbb6c"));
    bytes->append('\0');
    return *bytes;
}

// There are three outcomes: not handled; handled with answer 0, which refuses the message; and
// handled with answer 1 and a reply. Channel::send counts a request as answered only after the
// third.
ReplyDecision accept_reply(bool awaiting, bool from_target, bool record, std::uint64_t dw_data,
                           const std::optional<QByteArray> &data)
{
    ReplyDecision decision;
    if (!awaiting || !from_target || !record)
        return decision;  // the default window procedure
    decision.handled = true;
    if (dw_data != 0 && dw_data != 1)
        return decision;
    if (!data) {
        // With dwData 0 a missing pointer is a valid empty reply, which is not the same as no
        // reply. With dwData 1 it is refused.
        if (dw_data == 0) {
            decision.answer = 1;
            decision.reply = QString();
        }
        return decision;
    }
    if (data->size() > MAX_REPLY_BYTES)
        return decision;
    // The text ends at the first NUL and the bytes after it are ignored; without a NUL the whole
    // record is the text.
    const qsizetype nul = data->indexOf('\0');
    const std::optional<QString> text = cp932::decode_strict(nul < 0 ? *data : data->left(nul));
    if (!text)
        return decision;
    decision.answer = 1;
    decision.reply = *text;
    return decision;
}

std::optional<QStringList> input_fields(const QString &reply)
{
    QStringList lines = QString(reply).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    // One leading empty line at most is dropped, so that index 0 is the call for the callers.
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    if (lines.size() < 14)
        return std::nullopt;
    QStringList fields;
    for (int i = 0; i < 14; ++i)
        fields << lines[i].trimmed();
    return fields;
}

QString three_decimals(const QString &mhz)
{
    const QString text = mhz.trimmed();
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.left(point);
    QString fraction = point < 0 ? QString() : text.mid(point + 1);
    // Padding before cutting serves short and long fractions alike: "5" becomes "5000" and then
    // "500", while "0799" becomes "0799000" and then "079", without rounding.
    fraction = (fraction + QStringLiteral("000")).left(3);
    return (whole.isEmpty() ? QStringLiteral("0") : whole) + u'.' + fraction;
}

QStringList transfer_row(const QSORecord &qso)
{
    QStringList row = hamlog_csv::hamlog_row(qso);
    row[5] = three_decimals(row[5]);
    return row;
}

// Uses the row before the frequency is cut, so QSOs that differ only below the third decimal keep
// separate keys. qso.when_utc must hold a time.
QString transfer_key(const QSORecord &qso)
{
    const QStringList row = hamlog_csv::hamlog_row(qso);
    QStringList items;
    for (const QString &field : row)
        items << json_string(field);
    // The separators are part of the hashed bytes. Any change to them, even a space, would make
    // the keys already in the journal useless.
    const QString text = QStringLiteral("[[") + items.join(QStringLiteral(", ")) + QStringLiteral("], ")
                         + json_string(iso_utc(*qso.when_utc)) + QStringLiteral("]");
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::vector<Mismatch> transfer_mismatches(const QStringList &row, const QStringList &fields)
{
    std::vector<Mismatch> out;
    for (int n = 0; n < 9; ++n) {
        const int i = COMPARED_INDEX[n];
        const QString name = QString::fromLatin1(COMPARED[n]);
        // value() yields an empty text for a missing index, so a short list shows up as
        // differences instead of an access out of range.
        const QString sent = row.value(i);
        const QString received = fields.value(i);
        bool same = false;
        if (name == QStringLiteral("DATE")) {
            same = same_date(sent, received);
        } else if (name == QStringLiteral("FREQ")) {
            // Compared as numbers, so "14.000" sent and "14" read back agree. A text that is no
            // number counts as a difference, even when both sides are the same.
            const auto a = decimal_of(sent);
            const auto b = decimal_of(received);
            same = a && b && *a == *b;
        } else if (name == QStringLiteral("CALL") || name == QStringLiteral("TIME") || name == QStringLiteral("MODE")) {
            same = sent.compare(received, Qt::CaseInsensitive) == 0;
        } else {
            same = sent == received;
        }
        if (!same)
            out.push_back({name, sent, received});
    }
    return out;
}

LinkError mismatch_error(const std::vector<Mismatch> &mismatches)
{
    QStringList lines{tr("ui.fcde825f19a91068")};
    bool report = false;
    for (const Mismatch &m : mismatches) {
        lines << format(tr("v123.mismatch_item"), arg("field", m.field), arg("sent", json_string(m.sent)),
                        arg("received", json_string(m.received)));
        report = report || m.field == QStringLiteral("RST-S") || m.field == QStringLiteral("RST-R");
    }
    if (report)
        lines << tr("v123.rtty_setup");
    return LinkError(lines.join(u'\n'));
}

#ifndef _WIN32
std::unique_ptr<WindowMessages> open_platform_channel()
{
    throw LinkError(tr("ui.c4452bd5d152c4d4"));
}

bool platform_has_channel()
{
    return false;
}
#endif

// ---- channel -----------------------------------------------------------------

Channel::Channel(std::unique_ptr<WindowMessages> messages) : messages_(std::move(messages)) {}

QString Channel::title() const
{
    const QString title = messages_->title();
    return title.isEmpty() ? QStringLiteral("Turbo HAMLOG") : title;
}

ReplyDecision Channel::copy_data(bool from_target, bool record, std::uint64_t dw_data,
                                 const std::optional<QByteArray> &data)
{
    ReplyDecision decision = accept_reply(awaiting_, from_target, record, dw_data, data);
    if (decision.reply)
        reply_ = decision.reply;
    return decision;
}

long long Channel::send(std::uint32_t dw_data, const QByteArray &data, bool reply)
{
    if (!messages_->target_alive())
        throw LinkError(tr("ui.b22d344db84c32c7"));
    // Drops the reply of the previous request, which would otherwise pass for the answer to this
    // one.
    reply_.reset();
    awaiting_ = reply;
    std::optional<long long> result;
    try {
        result = messages_->send_copy_data(dw_data, data, *this);
    } catch (...) {
        // The flag must fall on the error path too, or a message arriving later would be taken as
        // a reply to a request that is over.
        awaiting_ = false;
        throw;
    }
    awaiting_ = false;
    // A request fails when the message did not get through, when HAMLOG returned 0, or when a
    // reply was wanted and none was accepted, even if the result itself was nonzero.
    if (!result || *result == 0 || (reply && !reply_))
        throw LinkError(tr("ui.58c6548694ca7ec6"));
    return *result;
}

long long Channel::request(int command, const std::optional<QString> &text)
{
    return send(wire_command(std::uint32_t(command), false), payload(text), false);
}

QString Channel::request_reply(int command)
{
    send(wire_command(std::uint32_t(command), true), QByteArray(), true);
    return reply_.value_or(QString());
}

// ---- link ----------------------------------------------------------------------

HamlogLink::HamlogLink(const QString &journal, TransportFactory factory)
    : journal_(journal), factory_(factory ? std::move(factory) : TransportFactory(open_platform_channel))
{
}

namespace {

// A reply with too few lines gets the same error as a failed request, so callers can rely on 14
// fields.
QStringList read_input(Channel &channel)
{
    const std::optional<QStringList> fields = input_fields(channel.request_reply(CMD_READ_INPUT));
    if (!fields)
        throw LinkError(tr("ui.58c6548694ca7ec6"));
    return *fields;
}

} // namespace

QString HamlogLink::check()
{
    return diagnostics::trace("integration", QStringLiteral("hamlog check"), [&] {
        std::lock_guard guard(lock_);
        // Opened after the lock is taken and therefore destroyed before it is released, so two
        // channels of one link never overlap.
        Channel channel(factory_());
        read_input(channel);
        return channel.title();
    });
}

// Returns quietly only when the key may be tried. A journal that cannot be read or parsed stops
// the transfer, because nobody could tell whether the QSO was attempted before.
void HamlogLink::check_journal(const QString &key) const
{
    if (!QFileInfo::exists(journal_))
        return;
    QByteArray bytes;
    try {
        bytes = log_files::read_all(journal_);
    } catch (const std::exception &) {
        throw LinkError(tr("ui.9faa18d06e02f378"));
    }
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // Splitting a file that ends in a line end leaves one empty last piece. An empty line
        // anywhere else goes on to the parser and fails there.
        if (line.isEmpty() && i == lines.size() - 1)
            break;  // after the last line end
        Json entry;
        try {
            entry = Json::parse(line.toStdString());
        } catch (const std::exception &) {
            throw LinkError(tr("ui.9faa18d06e02f378"));
        }
        if (!entry.is_object() || !entry.contains("key"))
            throw LinkError(tr("ui.9faa18d06e02f378"));
        // The state is not looked at: an "attempted" line alone already blocks the key.
        if (entry["key"].is_string() && QString::fromStdString(entry["key"].get<std::string>()) == key)
            throw LinkError(tr("ui.23219d1da1afd4ba"));
    }
}

void HamlogLink::append_journal(const QString &key, const QString &state) const
{
    Json line = Json::object();
    line["key"] = key.toStdString();
    line["state"] = state.toStdString();
    // {"key": "...", "state": "..."}, non-ASCII escaped, one line each.
    const std::string text = "{\"key\": " + Json(line["key"]).dump(-1, ' ', true) + ", \"state\": "
                             + Json(line["state"]).dump(-1, ' ', true) + "}\n";
    log_files::make_dirs(QFileInfo(journal_).absolutePath());
    log_files::append_durably(journal_, QByteArray::fromStdString(text));
}

QString HamlogLink::transfer(const QSORecord &qso, bool auto_save)
{
    return diagnostics::trace("integration", QStringLiteral("hamlog transfer"), [&] {
        QStringList row;
        QString key;
        // The row and the key are built first, so a QSO that cannot be converted fails before the
        // journal or HAMLOG is touched.
        try {
            row = transfer_row(qso);
            key = transfer_key(qso);
        } catch (const std::exception &) {
            throw LinkError(tr("ui.c5ba582ace4bbb6c"));
        }
        std::lock_guard guard(lock_);
        check_journal(key);
        Channel channel(factory_());
        // A call already in the window means an entry is in progress, which must not be
        // overwritten. Since the journal has no line for this QSO yet, it can be tried again
        // later.
        if (!read_input(channel).value(0).isEmpty())
            throw LinkError(tr("ui.71ef020415e1cb94"));
        // Durable before anything in HAMLOG changes: a crash from here on
        // never lets this QSO be transferred twice.
        append_journal(key, QStringLiteral("attempted"));
        channel.request(CMD_CALL + int(THW_ENTER), row[0]);
        const QStringList entered = read_input(channel);
        // The call is confirmed before the other fields go out, so they are not written beside a
        // call that was not taken over.
        if (entered.value(0).compare(row[0], Qt::CaseInsensitive) != 0)
            throw mismatch_error({{QStringLiteral("CALL"), row[0], entered.value(0)}});
        // The command of a field is its row index plus one, so the mode at index 6 goes first as
        // command 7 and the remarks last as 13 and 14. The call was sent above, and the remaining
        // columns are not sent.
        for (int index : {6, 1, 2, 3, 4, 5, 12, 13})
            channel.request(index + 1, row[index]);
        const std::vector<Mismatch> differences = transfer_mismatches(row, read_input(channel));
        if (!differences.empty())
            throw mismatch_error(differences);
        if (auto_save) {
            channel.request(CMD_SAVE + int(THW_SAVEBOX_OFF));
            // Any text in this reply counts as a failed save. The error leaves the journal at
            // "attempted", so the QSO stays blocked, as after every failure since that line was
            // written.
            if (!channel.request_reply(CMD_SAVE_CHECK).trimmed().isEmpty())
                throw LinkError(tr("ui.b1769edc3bac554f"));
        }
        append_journal(key, auto_save ? QStringLiteral("save_requested") : QStringLiteral("input_transferred"));
        return auto_save ? tr("ui.b05c93fe60062bb6") : tr("ui.445bcd18f8c28b41");
    });
}

} // namespace ravelk::hamlog_link
