#pragma once
// Small digit rules shared by the log's readers and scorers.
#include <QString>

namespace ravelk::digits {

// True for a non-empty text of ASCII digits only.
inline bool all_ascii(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The integer value of a run of digits, as text: leading zeros dropped.
inline QString integer_text(const QString &digits)
{
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == u'0')
        ++i;
    return digits.mid(i);
}

} // namespace ravelk::digits
