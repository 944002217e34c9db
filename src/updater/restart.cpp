/*
 * Writes JSON as a single line of text and uses that form at startup to leave a receipt for the
 * restart that launched the program. The token comes in through the environment, is checked, and
 * goes into the receipt together with the version and process id.
 */
#include "updater/restart.h"

#include "core/app_identity.h"
#include "core/diagnostics.h"
#include "logbook/log_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <cstdlib>
#include <unistd.h>

namespace ravelk::updater {

QString one_line_json(const Json &value)
{
    // Containers are walked here because dump() without indentation puts no space after its
    // separators; keys and scalars still go through dump(). For example {"a":[1,2]} becomes {"a":
    // [1, 2]}.
    if (value.is_object()) {
        QStringList items;
        for (const auto &[key, item] : value.items())
            items << QString::fromStdString(Json(key).dump(-1, ' ', true)) + QStringLiteral(": ") + one_line_json(item);
        return QChar(u'{') + items.join(QStringLiteral(", ")) + QChar(u'}');
    }
    if (value.is_array()) {
        QStringList items;
        for (const Json &item : value)
            items << one_line_json(item);
        return QChar(u'[') + items.join(QStringLiteral(", ")) + QChar(u']');
    }
    return QString::fromStdString(value.dump(-1, ' ', true));
}

void report_startup(const QString &root)
{
    diagnostics::trace("update", QStringLiteral("ravelk.restart.report_startup"), [&] {
        const QByteArray token = qgetenv("RAVELK_RESTART_TOKEN");
        // Taken out before the check, so that even a malformed token is not passed on to processes
        // started later.
        qunsetenv("RAVELK_RESTART_TOKEN");
        static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
        if (!form.match(QString::fromLatin1(token)).hasMatch())
            return;
        const Json receipt = {{"token", token.toStdString()},
                              {"version", std::string(VERSION)},
                              {"pid", qint64(::getpid())}};
        const QString var = QDir(root).filePath(QStringLiteral("var"));
        const QString temp = QDir(var).filePath(QStringLiteral("restart-ready.tmp"));
        log_files::make_dirs(var);
        // Clears what an interrupted earlier start may have left under the temporary name.
        QFile::remove(temp);
        log_files::write_exclusive(temp, one_line_json(receipt).toUtf8());
        try {
            log_files::replace(temp, QDir(var).filePath(QStringLiteral("restart-ready.json")));
        } catch (...) {
            QFile::remove(temp);
            throw;
        }
    });
}

} // namespace ravelk::updater
