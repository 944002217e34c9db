#pragma once
// The message of the project error that a call throws, or "(no error)".

#include "core/error.h"

#include <QString>

namespace ravelk::test {

template <typename F> QString error_of(F f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.text();
    }
    return QStringLiteral("(no error)");
}

} // namespace ravelk::test
