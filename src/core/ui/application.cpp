#include "core/ui/application.h"

#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <clocale>

#include "core/diagnostics.h"

namespace ravelk {

GuiApplication::GuiApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // QApplication took the whole locale from the environment. The numeric
    // part goes back to "C" here, on the main thread and before any other
    // thread runs: Hamlib switches LC_NUMERIC to "C" around rig_open on the
    // connect worker and restores a name that the switch itself freed, which
    // is harmless only when nothing changes. Qt does not use the C library's
    // numeric locale.
    std::setlocale(LC_NUMERIC, "C");
}

bool GuiApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        diagnostics::report_unhandled(std::current_exception());
        return false;
    }
}

} // namespace ravelk

namespace ravelk {

void use_language_font(const QString &language)
{
    static const QHash<QString, QStringList> preferred = {
        {QStringLiteral("zh"), {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC")}},
        {QStringLiteral("ko"), {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Source Han Sans KR")}},
    };
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : preferred.value(language)) {
        if (!installed.contains(family))
            continue;
        QFont font = QApplication::font();
        QStringList families = font.families();
        if (families.isEmpty())
            families << font.family();
        families.removeAll(family);
        families.prepend(family);
        font.setFamilies(families);
        QApplication::setFont(font);
        return;
    }
}

} // namespace ravelk
