#pragma once
// Names the calling thread for debuggers and process listings.
#include <string>

namespace ravelk::platform {

// Sets the calling thread's name; systems that limit its length (15 bytes on
// Linux) get the first bytes. Failures are ignored.
void set_current_thread_name(const std::string &name);
// The calling thread's name as the system holds it (empty when unknown).
std::string current_thread_name();

} // namespace ravelk::platform
