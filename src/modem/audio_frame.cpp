/*
 * Reads the steady clock in seconds, so differences survive wall-clock changes.
 */
#include "modem/audio_frame.h"

#include <chrono>

namespace ravelk {

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace ravelk
