/*
 * Appends UTC-stamped records to one log file per category, rotates each file through .1 and .2,
 * and deletes old rotated files when the total passes its bound. The event overloads differ in the
 * error text they hand to write, which formats the record and then appends it under one
 * process-wide lock. A running byte total spares write a folder scan until the bound may be
 * crossed. Uncaught errors take the same path: the terminate hook and the thread wrapper have them
 * described, logged under app and printed on standard error.
 */
#include "core/diagnostics.h"

#include "core/paths.h"
#include "platform/thread_name.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace ravelk::diagnostics {
namespace {

// Both live for the whole process and are never destroyed, so a thread that
// still writes while the process ends never meets a destroyed lock.
std::recursive_mutex &lock()
{
    static auto *m = new std::recursive_mutex;
    return *m;
}

QString &configured_dir()
{
    static auto *dir = new QString;
    return *dir;
}

// What the records of this process know of the folder without looking:
// the folder they went to and the bytes its log files held after the last
// pruning scan plus every record appended since. Unknown (empty) until a
// scan ran there, and again after a rotation.
struct Known {
    QString dir;
    std::optional<qint64> total;
};

Known &known_state()
{
    static auto *state = new Known;
    return *state;
}

// Call with lock() held, since configure may replace the folder from another thread.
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
    // Counting code points instead of UTF-16 units keeps a surrogate pair from being split at the
    // limit.
    if (ucs4.size() > MAX_TEXT)
        text = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()), MAX_TEXT);
    text.replace(QChar(0), QChar(u'?'));
    return text;
}

// Scans the folder, deletes what must go and returns the total left (the
// running total of the records starts again from it).
qint64 prune_scan(const QString &dir)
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
        for (const QString &suffix : {QString(), QStringLiteral(".1"), QStringLiteral(".2")}) {
            QFileInfo info(base + suffix);
            // Links and non-files are neither counted in the total nor deleted.
            if (!info.exists() || info.isSymLink() || !info.isFile())
                continue;
            items.push_back({info.filePath(), info.size(), info.lastModified(), !suffix.isEmpty(), category});
            total += info.size();
        }
    }
    std::vector<Item *> rotated;
    // The pointers are taken only once items is complete; a later push_back could move the
    // elements.
    for (auto &item : items)
        if (item.rotated)
            rotated.push_back(&item);
    std::stable_sort(rotated.begin(), rotated.end(),
                     [](const Item *a, const Item *b) { return a->mtime < b->mtime; });
    for (Item *item : rotated) {
        // With 12,300,000 bytes and an oldest rotated file of 500,000, one removal leaves
        // 11,800,000 and the loop stops.
        if (total <= MAX_TOTAL_BYTES)
            break;
        // Removed files have an empty path, so this counts what the category still has on disk.
        const auto count = std::count_if(items.begin(), items.end(), [&](const Item &other) {
            return other.category == item->category && !other.path.isEmpty();
        });
        // A category's last file stays even over the bound, as when only its ".1" exists.
        if (count <= 1)
            continue;
        // A file that cannot be removed stays in the total, and the next oldest is tried.
        if (QFile::remove(item->path)) {
            total -= item->size;
            item->path.clear();
        }
    }
    return total;
}

void prune_locked(const QString &dir)
{
    Known &known = known_state();
    known.dir = dir;
    // Cleared before the scan, so if that throws the total stays unknown and the next record scans
    // again.
    known.total.reset();
    known.total = prune_scan(dir);
}

QString type_name(const std::type_info &type)
{
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type.name());
}

// typeid on the reference gives the thrown type, so a std::out_of_range is named as such and not
// as std::exception.
QString describe_exception(const std::exception &error)
{
    // No call trace is available here: the kind of error, ": " and its message.
    return QStringLiteral("%1: %2\n").arg(type_name(typeid(error)), QString::fromUtf8(error.what()));
}

void write(std::string_view category, const QString &message, const QString *error_text,
           const QString *trace)
{
    // Checked outside the try, so a wrong category reaches the caller while later failures are
    // swallowed.
    if (!known(category))
        throw std::invalid_argument("unknown diagnostics category: " + std::string(category));
    try {
        QString text = message;
        if (trace)
            text += QChar(u'\n') + *trace;
        else if (error_text)
            text += QStringLiteral(": ") + *error_text;
        // Cut after joining, so the limit covers message and error text together, but not the
        // stamp and level.
        text = cut(text);
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                              QStringLiteral("+00:00");
        const QString record = stamp + QChar(u' ') +
                               ((error_text || trace) ? QStringLiteral("ERROR ") : QStringLiteral("INFO ")) +
                               text + QChar(u'\n');
        const QByteArray bytes = record.toUtf8();

        std::lock_guard guard(lock());
        const QString dir = folder_locked();
        Known &known = known_state();
        // A total counted for another folder says nothing about this one. The first write without
        // configure also lands here, as dir starts empty.
        if (known.dir != dir) {
            known.dir = dir;
            known.total.reset();
        }
        const QString live = QDir(dir).filePath(QString::fromLatin1(category.data(), int(category.size())) + ".log");
        // The open file tells its size: no look-up by name for a record.
        QFile file(live);
        // Opening for append creates a missing file but not a missing folder, so the folder is
        // made only after a failure. A second failure drops the record.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QDir().mkpath(dir);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
                return;
        }
        // The limit is tested before writing: 499,950 bytes plus a 60-byte record rotates, while a
        // sum of exactly 500,000 does not.
        if (file.size() + bytes.size() > MAX_BYTES) {
            file.close();
            // QFile::rename does not overwrite, so the oldest file goes first and ".1" moves
            // before the live file takes its name.
            QFile::remove(live + ".2");
            if (QFile::exists(live + ".1"))
                QFile::rename(live + ".1", live + ".2");
            QFile::rename(live, live + ".1");
            known.total.reset();  // a rotated file may have gone
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
                return;
        }
        const qint64 written = file.write(bytes);
        file.close();
        // A failed write returns -1, which must not lower the total.
        if (known.total && written > 0)
            *known.total += written;
        // Files are looked at only when the bound may have been crossed.
        if (!known.total || *known.total > MAX_TOTAL_BYTES)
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
        // Errors here are ignored; write tries to create the folder again when a record cannot be
        // opened.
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
    const QString trace = describe_exception(error);
    write(category, message, nullptr, &trace);
}

void event(std::string_view category, const QString &message, std::exception_ptr error)
{
    // A null pointer carries no error, so the record is written as INFO instead of ERROR.
    if (!error) {
        event(category, message);
        return;
    }
    const QString trace = describe(error);
    write(category, message, nullptr, &trace);
}

QString describe(std::exception_ptr error)
{
    if (!error)
        return {};
    // An exception_ptr can only be inspected by rethrowing it and catching the result.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe_exception(e);
    } catch (...) {
        // For a thrown value that is not a std::exception only the type is known: throw 42 gives
        // "int: " and a line feed.
        const std::type_info *type = abi::__cxa_current_exception_type();
        return (type ? type_name(*type) : QStringLiteral("unknown exception")) + QStringLiteral(": \n");
    }
}

namespace {

std::terminate_handler &previous_terminate()
{
    static std::terminate_handler handler = nullptr;
    return handler;
}

void print_unhandled(const QString &heading, std::exception_ptr error)
{
    const QByteArray text = (heading + QStringLiteral(":\n") + describe(error)).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

[[noreturn]] void terminate_hook()
{
    // Null when std::terminate was called with no exception in flight; then nothing is logged.
    if (auto error = std::current_exception())
        report_unhandled(error);
    if (auto previous = previous_terminate())
        previous();
    // Reached when there is no previous handler or it returns, which a terminate handler must not
    // do.
    std::abort();
}

} // namespace

void install_exception_hooks()
{
    static std::once_flag once;
    // Installing twice would store terminate_hook as its own previous handler, and it would then
    // call itself without end.
    std::call_once(once, [] { previous_terminate() = std::set_terminate(terminate_hook); });
}

void report_unhandled(std::exception_ptr error) noexcept
{
    try {
        const QString heading = QStringLiteral("unhandled GUI/main exception");
        // Logged before printing; a log that cannot be written does not stop the text on standard
        // error.
        event("app", heading, error);
        print_unhandled(heading, error);
    } catch (...) {
    }
}

void report_unhandled_thread(const QString &name, std::exception_ptr error) noexcept
{
    try {
        const QString heading = QStringLiteral("unhandled thread ") + name;
        event("app", heading, error);
        print_unhandled(heading, error);
    } catch (...) {
    }
}

void run_thread_body(const QString &name, const std::function<void()> &body) noexcept
{
    try {
        platform::set_current_thread_name(name.toStdString());
        body();
    } catch (...) {
        // Reporting here lets the thread return normally; an exception leaving a std::thread's
        // function would end the process.
        report_unhandled_thread(name, std::current_exception());
    }
}

std::thread start_thread(const QString &name, std::function<void()> body)
{
    // The thread owns its copies of name and body, so the caller's arguments need not outlive this
    // call.
    return std::thread([name, body = std::move(body)] { run_thread_body(name, body); });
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
