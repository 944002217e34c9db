#pragma once
// The HAMLOG link: each QSO logged while the link is on is put into the
// QSO input window of Turbo HAMLOG for Windows through its public
// copy-data window messages, read back field by field, and optionally
// saved there. A transfer journal makes sure that a QSO is attempted at
// most once, also across crashes and restarts.
//
// The window messages themselves are a platform service (WindowMessages);
// everything above them — command words, payloads, the reply window's
// acceptance rule, the input-window fields, the transfer row, the journal
// and the comparison — lives here and runs on every system. Where the
// platform has no such messages the link reports that HAMLOG needs Windows.
#include "core/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ravelk {
struct QSORecord;
}

namespace ravelk::hamlog_link {

inline constexpr const char *TARGET_VERSION = "5.48";
inline constexpr const char *API_VERSION = "5.27c";

inline constexpr std::uint32_t WM_COPYDATA = 74;
inline constexpr std::uint32_t THW_ENTER = 0x10000;
inline constexpr std::uint32_t THW_SAVEBOX_OFF = 0x80000;
inline constexpr std::uint32_t THW_APPLIHWND = 0x100000;
inline constexpr std::uint32_t THW_SHUUSEI_WIN = 0x200000;

// Commands used.
inline constexpr int CMD_READ_INPUT = 115;
inline constexpr int CMD_CALL = 1;
inline constexpr int CMD_SAVE = 18;
inline constexpr int CMD_SAVE_CHECK = 101;

// Largest reply accepted by the reply window, in bytes.
inline constexpr int MAX_REPLY_BYTES = 65536;
// Time one request may take, in milliseconds.
inline constexpr int REQUEST_TIMEOUT_MS = 2000;

// An error of the link; its message is already translated for display.
class LinkError : public Error {
public:
    using Error::Error;
};

// The dwData of a request: the command plus THW_APPLIHWND when a reply is
// wanted, else plus THW_SHUUSEI_WIN.
std::uint32_t wire_command(std::uint32_t command, bool reply);

// The bytes of a request: the text in CP932 followed by one NUL; empty for
// no text. Throws ValueError for a text CP932 cannot hold.
QByteArray payload(const std::optional<QString> &text);

// What the hidden reply window does with one copy-data message.
struct ReplyDecision {
    bool handled = false;          // false: the default window procedure
    long answer = 0;               // the message's result when handled
    std::optional<QString> reply;  // the reply text taken
};
// awaiting: a reply is expected now; from_target: the sender is HAMLOG's
// window; data: the record's bytes (none: the record has no data pointer);
// record: the message carries a copy-data record at all.
ReplyDecision accept_reply(bool awaiting, bool from_target, bool record, std::uint64_t dw_data,
                           const std::optional<QByteArray> &data);

// HAMLOG's 14 input-window fields from its reply to command 115, each
// trimmed; none when fewer than 14 lines remain after an empty first line
// is dropped.
std::optional<QStringList> input_fields(const QString &reply);

// Megahertz text cut toward zero to three decimals and written with
// exactly three ("21.07982" -> "21.079", "14" -> "14.000").
QString three_decimals(const QString &mhz);

// The transfer row: the 15 HAMLOG fields with the frequency cut to three
// decimals. Throws ValueError (see hamlog_row).
QStringList transfer_row(const QSORecord &qso);

// The SHA-256 (64 lower-case hex digits) of the JSON text of
// [hamlog fields (frequency uncut), UTC time in ISO 8601].
QString transfer_key(const QSORecord &qso);

// One difference between the sent row and the read-back input window.
struct Mismatch {
    QString field;  // CALL, DATE, TIME, RST-S, RST-R, FREQ, MODE, Remarks1, Remarks2
    QString sent;
    QString received;
};
std::vector<Mismatch> transfer_mismatches(const QStringList &row, const QStringList &fields);
// The error listing every difference, with the 599-format hint when a
// report differs.
LinkError mismatch_error(const std::vector<Mismatch> &mismatches);

// Receives the replies HAMLOG sends to the hidden window while a request
// waits; the channel's reply procedure.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // One copy-data message reaching the hidden window; the answer it gets.
    virtual ReplyDecision copy_data(bool from_target, bool record, std::uint64_t dw_data,
                                    const std::optional<QByteArray> &data) = 0;
};

// One open request channel to HAMLOG's window: the platform part. Every
// call is made on the thread that opened it.
class WindowMessages {
public:
    virtual ~WindowMessages() = default;
    // HAMLOG's window title (empty counts as "Turbo HAMLOG").
    virtual QString title() const = 0;
    // Whether HAMLOG's window still exists.
    virtual bool target_alive() const = 0;
    // Sends one WM_COPYDATA to HAMLOG's window with the hidden window as
    // sender, waiting at most REQUEST_TIMEOUT_MS; replies arrive through
    // the sink meanwhile. None when the call failed or timed out.
    virtual std::optional<long long> send_copy_data(std::uint32_t dw_data, const QByteArray &data,
                                                    ReplySink &sink) = 0;
};

// Opens a channel: finds HAMLOG's one window and creates the hidden reply
// window. Throws LinkError.
using TransportFactory = std::function<std::unique_ptr<WindowMessages>()>;
// The platform's channel; where there are no window messages it throws
// "HAMLOG integration requires Windows".
std::unique_ptr<WindowMessages> open_platform_channel();
// Whether this platform has HAMLOG's window messages at all.
bool platform_has_channel();

// A request channel: the payload, the awaiting flag and the failure rule
// over one WindowMessages.
class Channel : private ReplySink {
public:
    explicit Channel(std::unique_ptr<WindowMessages> messages);
    QString title() const;
    // The numeric result of a request without reply.
    long long request(int command, const std::optional<QString> &text = std::nullopt);
    // The reply text of a request with reply.
    QString request_reply(int command);

private:
    ReplyDecision copy_data(bool from_target, bool record, std::uint64_t dw_data,
                            const std::optional<QByteArray> &data) override;
    long long send(std::uint32_t dw_data, const QByteArray &data, bool reply);
    std::unique_ptr<WindowMessages> messages_;
    bool awaiting_ = false;
    std::optional<QString> reply_;
};

// The link: journal, connection check and transfer. One check or transfer
// at a time; each opens its own channel on the calling thread.
class HamlogLink {
public:
    explicit HamlogLink(const QString &journal, TransportFactory factory = {});

    const QString &journal() const { return journal_; }
    // HAMLOG's window title, after reading its input window; nothing changed.
    QString check();
    // Transfers one QSO; returns the status text (translated).
    QString transfer(const QSORecord &qso, bool auto_save);

private:
    void check_journal(const QString &key) const;
    void append_journal(const QString &key, const QString &state) const;
    QString journal_;
    TransportFactory factory_;
    std::mutex lock_;
};

} // namespace ravelk::hamlog_link
