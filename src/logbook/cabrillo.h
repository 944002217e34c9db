#pragma once
// Cabrillo 3.0 contest logs: the header values and the selected QSOs turned
// into a log in one of three profiles, every fault collected as an error
// (which blocks the log) or a warning (which does not), and the finished
// text written to a file. Pure builder: the log and its files are only read
// through the QSORecords handed in.
#include "core/error.h"
#include "core/json.h"
#include "core/timebase.h"
#include "logbook/adif.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk::cabrillo
{

// A check that refused a value; its message is a Japanese source text.
class ValidationError : public ValueError
{
public:
    using ValueError::ValueError;
};

struct ProfileRow {
    const char *key;
    const char *label; // Japanese source text
};

// The profiles, in the order the format choice offers them.
inline constexpr std::array<ProfileRow, 3> PROFILES = {{
    {"generic", "汎用Cabrillo形式"},
    {"jarl", "JARL World Wide RTTY用Cabrillo形式"},
    {"cqww", "CQ WW RTTY DX用Cabrillo形式"},
}};

// The fixed CONTEST identifier of the two contest profiles.
inline constexpr std::array<std::pair<const char *, const char *>, 2> CONTESTS = {{
    {"jarl", "JARL-WW-RTTY"},
    {"cqww", "CQ-WW-RTTY"},
}};

// CATEGORY-BAND choices of the contest profiles.
inline constexpr std::array<const char *, 6> HF_BANDS = {"ALL", "80M", "40M", "20M", "15M", "10M"};
// CATEGORY-BAND choices of the generic profile.
inline constexpr std::array<const char *, 18> BANDS = {"ALL", "160M", "80M",  "40M",  "20M",  "15M",
                                                       "10M", "6M",   "4M",   "2M",   "222",  "432",
                                                       "902", "1.2G", "2.3G", "3.4G", "5.7G", "10G"};

inline constexpr char DEFAULT_LAYOUT[] =
    "{FREQ} {MODE} {DATE} {TIME} {MYCALL} {RSTS} {SENT} {HISCALL} {RSTR} {RCVD}";
// The layout tokens: those of DEFAULT_LAYOUT and TXID.
inline constexpr std::array<const char *, 11> TOKENS = {"FREQ", "MODE",    "DATE", "TIME", "MYCALL", "RSTS",
                                                        "SENT", "HISCALL", "RSTR", "RCVD", "TXID"};

// UTC+09:00 without daylight saving.
inline const QTimeZone &JST = timebase::JST;

// Header values by key (CONTEST, CALLSIGN, CATEGORY-…, ADDRESS, SOAPBOX,
// OFFTIME, LAYOUT, …). A missing key counts as an empty value, except that
// a missing LAYOUT means DEFAULT_LAYOUT.
using Info = std::map<QString, QString>;

struct Extra {
    QString txid;      // empty, "0" or "1"
    bool xqso = false; // logged but excluded from scoring
};

struct Entry {
    QSORecord record;
    Extra extra;
};

struct BuildResult {
    QString text;         // empty when errors is not
    QStringList errors;   // Japanese source texts, filled in
    QStringList warnings; // likewise
};

// The contest weekend of "jarl" (third Saturday of October) or "cqww" (any
// other profile: the last September Saturday whose Sunday is in September),
// Saturday 00:00:00 UTC to Sunday 23:59:59 UTC.
std::pair<QDateTime, QDateTime> period(const QString &profile, int year);

// The value trimmed; ValidationError when a character lies outside 32–126.
QString ascii_line(const QString &value, const QString &label);
// The upper-cased callsign: letter-and-digit groups joined by single "/",
// with at least one letter and one digit.
QString call_value(const QString &value, const QString &label);
// Whether a CQ WW exchange of this call must name a US state or Canadian area.
bool needs_qth(const QString &call);
// (zone as two digits, area code or "DX") of a CQ WW exchange; the call
// decides whether a missing area is DX or a fault.
std::pair<QString, QString> cq_exchange(const QString &value, const QString &call, const QString &label);
// The QSO line's frequency field: whole kilohertz below 30 MHz, a band
// token from 50 MHz up.
QString frequency(std::optional<std::int64_t> freq_hz);
// Checks a generic QSO-line layout; ValidationError with the fault.
void validate_layout(const QString &layout);

// The whole log for "generic", "jarl" or "cqww" (any other text is taken
// as "generic"). Never throws for bad values: every fault is a line of
// errors or warnings, each entry contributing at most one error.
BuildResult build_cabrillo(const QString &profile, const Info &info, const std::vector<Entry> &entries);

// A line of BuildResult::errors in the display language. The refusal of one
// QSO ("QSO", its number, its call in brackets, a full-width colon and the
// message) is translated in its two parts and joined again, as no template
// holds the call and the message together.
QString error_text(const QString &error);

// Writes the text (ASCII) at path through a temporary file in its folder.
// Refuses with ValidationError a log or backup extension (.adi, .adif,
// .zip, .bak), a daily transcript (*_all.txt) and a path that is, links
// resolved, one of the protected paths; IoError passes through, the target
// then left as it was.
void save_cabrillo(const QString &path, const QString &text, const QStringList &protected_paths = {});

} // namespace ravelk::cabrillo
