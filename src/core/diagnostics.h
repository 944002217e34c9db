#pragma once
// Bounded diagnostics logs under var/diagnostics: one file per category,
// English fixed wording, safe from any thread. Logging never fails the caller.
#include "core/error.h"

#include <QString>
#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ravelk::diagnostics {

inline constexpr std::array<std::string_view, 11> CATEGORIES = {
    "app", "radio", "audio", "tx", "decode", "ry_skimmer",
    "ry_radar", "integration", "printer", "settings", "update"};
inline constexpr qint64 MAX_BYTES = 500000;
inline constexpr qint64 MAX_TOTAL_BYTES = 12000000;
inline constexpr int MAX_TEXT = 16000;

// Sets the folder (empty: var/diagnostics under the installation root),
// creates it and prunes it. I/O errors are ignored.
void configure(const QString &directory = {});
// The folder records go to.
QString directory();

// Writes one INFO record. Throws std::invalid_argument for an unknown category.
void event(std::string_view category, const QString &message);
// Writes one ERROR record with an error value's text after ": ".
void event(std::string_view category, const QString &message, const QString &error_text);
// Writes one ERROR record with the exception's description on the next lines.
void event(std::string_view category, const QString &message, const std::exception &error);
void event(std::string_view category, const QString &message, std::exception_ptr error);

// Deletes rotated files, oldest first, while the folder is over MAX_TOTAL_BYTES.
void prune();

// The description written for an exception: its kind, ": " and its message,
// ending with a line feed.
QString describe(std::exception_ptr error);

// ---- Exception hooks -------------------------------------------------------

// Puts a terminate handler in front of the one already installed: an error
// that ends the process is logged under app before the previous handler runs.
void install_exception_hooks();
// An error that escaped a GUI event handler or the start-up code: logged as
// "unhandled GUI/main exception" under app and printed on standard error.
void report_unhandled(std::exception_ptr error) noexcept;
// An error that escaped a worker thread's body: logged as "unhandled thread "
// and the thread's name under app and printed on standard error.
void report_unhandled_thread(const QString &name, std::exception_ptr error) noexcept;

// Runs a thread body under its name: the system thread is named, and an error
// escaping the body is reported and ends only this thread.
void run_thread_body(const QString &name, const std::function<void()> &body) noexcept;
// Starts a std::thread that runs body through run_thread_body.
std::thread start_thread(const QString &name, std::function<void()> body);

// ---- trace -----------------------------------------------------------------

// The end-line detail of a traced operation's result. Types of other modules
// may add an overload in their own namespace (found by argument lookup).
template <class T>
QString trace_detail(const T &)
{
    return {};
}
inline QString trace_detail(bool value)
{
    return value ? QStringLiteral(" result=True") : QStringLiteral(" result=False");
}
inline QString trace_detail(const Result &result)
{
    return trace_detail(result.ok) + QChar(u' ') + result.message;
}

namespace detail {
inline QString text_of(const QString &value) { return value; }
inline QString text_of(const std::string &value) { return QString::fromStdString(value); }
inline QString text_of(const char *value) { return QString::fromUtf8(value); }
inline QString text_of(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }
template <class T>
QString text_of(const T &value)
{
    if constexpr (std::is_arithmetic_v<T>)
        return QString::number(value);
    else if constexpr (requires { value.has_value(); *value; })
        return value.has_value() ? text_of(*value) : QStringLiteral("None");
    else
        return {};
}
} // namespace detail

template <class Second>
QString trace_detail(const std::pair<bool, Second> &result)
{
    return trace_detail(result.first) + QChar(u' ') + detail::text_of(result.second);
}
template <class... Rest>
QString trace_detail(const std::tuple<bool, Rest...> &result)
{
    QString text = trace_detail(std::get<0>(result));
    if constexpr (sizeof...(Rest) > 0)
        text += QChar(u' ') + detail::text_of(std::get<1>(result));
    return text;
}

// Runs op and writes name + " begin", then name + " end" with the result's
// detail, or name + " failed" with the error (which is raised on unchanged).
// The operation's arguments and the texts it handles are never written.
template <class Op>
std::invoke_result_t<Op &> trace(std::string_view category, const QString &name, Op &&op)
{
    using R = std::invoke_result_t<Op &>;
    event(category, name + QStringLiteral(" begin"));
    if constexpr (std::is_void_v<R>) {
        try {
            op();
        } catch (...) {
            event(category, name + QStringLiteral(" failed"), std::current_exception());
            throw;
        }
        event(category, name + QStringLiteral(" end"));
    } else {
        auto run = [&]() -> R {
            try {
                return op();
            } catch (...) {
                event(category, name + QStringLiteral(" failed"), std::current_exception());
                throw;
            }
        };
        R result = run();
        event(category, name + QStringLiteral(" end") + trace_detail(result));
        return result;
    }
}

} // namespace ravelk::diagnostics

namespace ravelk {

// "True" / "False", as the diagnostics lines write them.
inline const char *py_bool(bool value)
{
    return value ? "True" : "False";
}

} // namespace ravelk
