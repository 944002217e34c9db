#pragma once
// The fields the contest logger zLog needs to import RTTY contest QSOs from
// an ADIF export, by export profile.
#include "logbook/adif.h"

#include <QString>
#include <array>

namespace ravelk::zlog_export
{

struct Profile {
    const char *key;
    const char *label; // Japanese source text, or a label shown as written
};

// The ADIF export profiles, in the order the export offers them.
inline constexpr std::array<Profile, 4> PROFILES = {{
    {"standard", "標準ADIF"},
    {"zlog", "zLog一般（交換番号を備考にも保持）"},
    {"zlog_jarl", "zLog / JARL WW RTTY"},
    {"zlog_cqww", "zLog / CQ WW RTTY"},
}};

// The fields to insert right before the record's <EOR>, each followed by
// one blank; empty for "standard". Throws ValueError with an already
// translated message for an unknown profile or a QSO the profile cannot
// carry.
QString extra_fields(const QSORecord &qso, const QString &profile);

} // namespace ravelk::zlog_export
