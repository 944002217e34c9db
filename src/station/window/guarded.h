#pragma once
// Runs a handler of the window from a timer or a signal: an error never
// crosses Qt's event dispatch; it is logged and the loop goes on.
#include "core/diagnostics.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace ravelk {

template <class F>
auto guarded(F f)
{
    return [f = std::move(f)](auto &&...args) {
        try {
            if constexpr (std::is_invocable_v<F &, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f(); // a timer's timeout carries only its private tag
        } catch (...) {
            diagnostics::report_unhandled(std::current_exception());
        }
    };
}

} // namespace ravelk
