#pragma once
// Begin, end and failure lines around low-rate radio operations.
#include "core/diagnostics.h"

#include <QString>
#include <exception>
#include <type_traits>

namespace ravelk {


template <class T>
QString trace_detail(const T &)
{
    return {};
}
inline QString trace_detail(const bool &ok)
{
    return ok ? QStringLiteral(" result=True") : QStringLiteral(" result=False");
}
// A result's line gives only whether it succeeded, as before: the reason is
// the operator's text, shown where the result arrives.
inline QString trace_detail(const Result &result)
{
    return trace_detail(result.ok);
}

// Runs op and writes "<name> begin", then "<name> end<detail>" or
// "<name> failed" with the error, which is raised on unchanged.
template <class F>
auto traced(const char *category, const QString &name, F &&op) -> decltype(op())
{
    diagnostics::event(category, name + QStringLiteral(" begin"));
    try {
        if constexpr (std::is_void_v<decltype(op())>) {
            op();
            diagnostics::event(category, name + QStringLiteral(" end"));
        } else {
            auto result = op();
            diagnostics::event(category, name + QStringLiteral(" end") + trace_detail(result));
            return result;
        }
    } catch (const std::exception &error) {
        diagnostics::event(category, name + QStringLiteral(" failed"), error);
        throw;
    }
}

}  // namespace ravelk
