/*
 * Gives the help pages a model-to-address table for each maker. The keys come from the rig code's
 * model sets, and a small function per maker turns a name into a search address with the name
 * percent-encoded. Tables are function-local statics, so the first call fills one and later calls
 * return a reference to the same map.
 */
#include "settings/fsk_manuals.h"

#include "rig/fsk_models.h"

#include <QUrl>

namespace ravelk::settings::fsk_manuals {

namespace {

// The makers' manual libraries, searched for the model.
QString icom(const QString &model)
{
    return QStringLiteral("https://www.icomjapan.com/support/manual/?q=")
         + QString::fromLatin1(QUrl::toPercentEncoding(model));
}

QString kenwood(const QString &model)
{
    return QStringLiteral("https://manual.kenwood.com/en/search/?q=")
         + QString::fromLatin1(QUrl::toPercentEncoding(model));
}

QString yaesu(const QString &model)
{
    return QStringLiteral("https://www.yaesu.com/search/?q=") + QString::fromLatin1(QUrl::toPercentEncoding(model));
}

// The key keeps the model's full name, while the search text has its slash removed: a name "A / B"
// is looked up as "A B". A model present in two sets is just assigned twice and ends up with one
// entry.
Table build(std::initializer_list<const std::set<QString> *> sets, QString (*address)(const QString &))
{
    Table out;
    for (const auto *set : sets)
        for (const QString &model : *set)
            out[model] = address(QString(model).replace(QStringLiteral(" / "), QStringLiteral(" ")));
    return out;
}

} // namespace

const Table &MANUALS()
{
    using namespace fsk_models;
    // The IC-7300 entry is written after build, because build would otherwise overwrite it with
    // the plain search address.
    static const Table table = [] {
        Table t = build({&USB_KEYING, &ACC13, &ACC8, &AFSK_ONLY}, icom);
        // The IC-7300's link goes to the maker's page on its USB port settings.
        t[QStringLiteral("IC-7300")] = USB_TIPS();
        return t;
    }();
    return table;
}

const Table &KENWOOD_MANUALS()
{
    static const Table table = build({&fsk_models::KENWOOD_FSK}, kenwood);
    return table;
}

const Table &YAESU_MANUALS()
{
    using namespace fsk_models;
    static const Table table = build({&YAESU_FSK, &YAESU_AFSK_ONLY}, yaesu);
    return table;
}

const Table &YAESU_EXTRA_MANUALS()
{
    static const Table table = {{QStringLiteral("FT-991A"), yaesu(QStringLiteral("FT-991A"))},
                                {QStringLiteral("SCU-17"), yaesu(QStringLiteral("SCU-17"))}};
    return table;
}

QString USB_TIPS()
{
    return icom(QStringLiteral("IC-7300 USB"));
}

} // namespace ravelk::settings::fsk_manuals
