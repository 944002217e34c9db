#pragma once
// The process's monotonic clock in seconds.
#include <chrono>

namespace ravelk {

inline double monotonic_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace ravelk
