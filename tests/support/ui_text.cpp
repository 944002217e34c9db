/*
 * Finds the catalogue key behind an English wording; the ui_text functions then pass that key to
 * tr for the display language. Every lookup goes through find_key, which scans the cached "ui."
 * entries and returns a key when exactly one matches. No match or several throw, with a message
 * that tells what was asked for.
 */
#include "support/ui_text.h"

#include "core/catalogue_data.h"
#include "core/i18n.h"

#include <QStringList>
#include <stdexcept>
#include <vector>

namespace ravelk::test
{

namespace
{

// An absent field or one that is not a string gives an empty text instead of an exception, so an
// entry without a source can still be found by its English text.
QString from_json(const Json &entry, const char *field)
{
    const auto it = entry.find(field);
    if (it == entry.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

struct Entry {
    QString key, english, source;
};

// The "ui." entries of the built-in catalogue, read once.
const std::vector<Entry> &ui_entries()
{
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> all;
        for (const Json &entry : i18n::detail::catalogue_data()["entries"]) {
            Entry e{from_json(entry, "key"), from_json(entry, "en"), from_json(entry, "source")};
            if (e.key.startsWith(QLatin1String("ui.")))
                all.push_back(std::move(e));
        }
        return all;
    }();
    return entries;
}

enum class Match { Whole, Beginning };

// A null source means the caller gave none; a pointer to an empty text still has to match.
QString find_key(QStringView english, const QStringView *source, Match match = Match::Whole)
{
    QStringList keys;
    for (const Entry &e : ui_entries()) {
        const bool same = match == Match::Whole ? e.english == english : e.english.startsWith(english);
        if (same && (!source || e.source == *source))
            keys << e.key;
    }
    if (keys.size() == 1)
        return keys.front();
    const QString how = match == Match::Whole ? QStringLiteral("the English text")
                                              : QStringLiteral("an English text beginning");
    // With two entries reading "Close" and no source, the message is: 2 catalogue entries (ui.a,
    // ui.b) have the English text "Close"; name the source text too. The arguments go in with one
    // arg call, so a %1 inside the wording is not taken for a placeholder.
    QString what = keys.isEmpty() ? QStringLiteral("no catalogue entry has %1 \"%2\"").arg(how, english)
                                  : QStringLiteral("%1 catalogue entries (%2) have %3 \"%4\"")
                                        .arg(QString::number(keys.size()), keys.join(QStringLiteral(", ")),
                                             how, english.toString());
    if (source)
        what += QStringLiteral(" and the source text \"%1\"").arg(*source);
    else if (!keys.isEmpty())
        what += match == Match::Whole ? QStringLiteral("; name the source text too")
                                      : QStringLiteral("; give more of the text");
    throw std::logic_error(what.toStdString());
}

} // namespace

QString ui_key(QStringView english)
{
    return find_key(english, nullptr);
}

QString ui_key(QStringView english, QStringView source)
{
    return find_key(english, &source);
}

QString ui_key_beginning(QStringView english_start)
{
    return find_key(english_start, nullptr, Match::Beginning);
}

QString ui_text(QStringView english)
{
    return tr(ui_key(english));
}

QString ui_text(QStringView english, QStringView source)
{
    return tr(ui_key(english, source));
}

QString ui_text_beginning(QStringView english_start)
{
    return tr(ui_key_beginning(english_start));
}

} // namespace ravelk::test
