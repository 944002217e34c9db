#include "core/diagnostics.h"

#include "core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace ravelk::diagnostics {
namespace {

std::recursive_mutex &lock()
{
    static std::recursive_mutex m;
    return m;
}

QString &configured_dir()
{
    static QString dir;
    return dir;
}

QString folder_locked()
{
    if (!configured_dir().isEmpty())
        return configured_dir();
    return QDir(paths::app_root()).filePath(QStringLiteral("var/diagnostics"));
}

bool known(std::string_view category)
{
    return std::find(CATEGORIES.begin(), CATEGORIES.end(), category) != CATEGORIES.end();
}

QString cut(QString text)
{
    // Cut to the first MAX_TEXT code points; NUL becomes "?".
    const auto ucs4 = text.toUcs4();
    if (ucs4.size() > MAX_TEXT)
        text = QString::fromUcs4(ucs4.constData(), MAX_TEXT);
    text.replace(QChar(0), QChar(u'?'));
    return text;
}

void prune_locked(const QString &dir)
{
    struct Item {
        QString path;
        qint64 size;
        QDateTime mtime;
        bool rotated;
        std::string_view category;
    };
    std::vector<Item> items;
    qint64 total = 0;
    for (auto category : CATEGORIES) {
        const QString base = QDir(dir).filePath(QString::fromLatin1(category.data(), int(category.size())) + ".log");
        for (const QString suffix : {QString(), QStringLiteral(".1"), QStringLiteral(".2")}) {
            QFileInfo info(base + suffix);
            if (!info.exists() || info.isSymLink() || !info.isFile())
                continue;
            items.push_back({info.filePath(), info.size(), info.lastModified(), !suffix.isEmpty(), category});
            total += info.size();
        }
    }
    std::vector<Item *> rotated;
    for (auto &item : items)
        if (item.rotated)
            rotated.push_back(&item);
    std::stable_sort(rotated.begin(), rotated.end(),
                     [](const Item *a, const Item *b) { return a->mtime < b->mtime; });
    for (Item *item : rotated) {
        if (total <= MAX_TOTAL_BYTES)
            break;
        const auto count = std::count_if(items.begin(), items.end(), [&](const Item &other) {
            return other.category == item->category && !other.path.isEmpty();
        });
        if (count <= 1)
            continue;
        if (QFile::remove(item->path)) {
            total -= item->size;
            item->path.clear();
        }
    }
}

QString describe(const std::exception &error)
{
    // No call trace is available here: the kind of error, ": " and its message.
    return QStringLiteral("%1: %2\n").arg(QString::fromLatin1(typeid(error).name()),
                                          QString::fromUtf8(error.what()));
}

void write(std::string_view category, const QString &message, const QString *error_text,
           const QString *trace)
{
    if (!known(category))
        throw std::invalid_argument("unknown diagnostics category: " + std::string(category));
    try {
        QString text = message;
        if (trace)
            text += QChar(u'\n') + *trace;
        else if (error_text)
            text += QStringLiteral(": ") + *error_text;
        text = cut(text);
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                              QStringLiteral("+00:00");
        QString record = stamp + QChar(u' ') + ((error_text || trace) ? QStringLiteral("ERROR ") : QStringLiteral("INFO ")) + text;
        if (!record.endsWith(QChar(u'\n')) || !trace)
            record += QChar(u'\n');
        const QByteArray bytes = record.toUtf8();

        std::lock_guard guard(lock());
        const QString dir = folder_locked();
        QDir().mkpath(dir);
        const QString live = QDir(dir).filePath(QString::fromLatin1(category.data(), int(category.size())) + ".log");
        QFileInfo info(live);
        if (info.exists() && info.size() + bytes.size() > MAX_BYTES) {
            QFile::remove(live + ".2");
            if (QFile::exists(live + ".1"))
                QFile::rename(live + ".1", live + ".2");
            QFile::rename(live, live + ".1");
        }
        QFile file(live);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(bytes);
        file.close();
        prune_locked(dir);
    } catch (...) {
        // Logging never fails the caller.
    }
}

} // namespace

void configure(const QString &dir)
{
    std::lock_guard guard(lock());
    configured_dir() = dir;
    try {
        QDir().mkpath(folder_locked());
        prune_locked(folder_locked());
    } catch (...) {
    }
}

QString directory()
{
    std::lock_guard guard(lock());
    return folder_locked();
}

void event(std::string_view category, const QString &message)
{
    write(category, message, nullptr, nullptr);
}

void event(std::string_view category, const QString &message, const QString &error_text)
{
    write(category, message, &error_text, nullptr);
}

void event(std::string_view category, const QString &message, const std::exception &error)
{
    const QString trace = describe(error);
    write(category, message, nullptr, &trace);
}

void event(std::string_view category, const QString &message, std::exception_ptr error)
{
    if (!error) {
        event(category, message);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        event(category, message, e);
    } catch (...) {
        const QString trace = QStringLiteral("unknown exception\n");
        write(category, message, nullptr, &trace);
    }
}

void prune()
{
    std::lock_guard guard(lock());
    try {
        prune_locked(folder_locked());
    } catch (...) {
    }
}

} // namespace ravelk::diagnostics
