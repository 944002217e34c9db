#pragma once
// Waiting and measuring in the tests, on the one monotonic clock.
#include <chrono>
#include <functional>

namespace ravelk::test
{

// Spins the Qt event loop until pred() is true or timeout_ms passes.
bool wait_until(const std::function<bool()> &pred, int timeout_ms = 5000);

// Checks pred() every step_ms until it is true or timeout_ms passes, without
// running the event loop: for results that other threads deliver directly.
bool poll_until(const std::function<bool()> &pred, int timeout_ms = 5000, int step_ms = 2);

// Seconds of the monotonic clock since it was started (or restarted).
class Stopwatch
{
public:
    void restart() { start_ = std::chrono::steady_clock::now(); }
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace ravelk::test
