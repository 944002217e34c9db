/*
 * Gives the calling thread's name to the system, and reads it back where pthreads are used.
 */
#include "platform/thread_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ravelk::platform {

void set_current_thread_name(const std::string &name)
{
#ifdef _WIN32
    const std::wstring wide(name.begin(), name.end());
    SetThreadDescription(GetCurrentThread(), wide.c_str());
#else
    // Linux refuses a longer name outright, so without the cut the thread would stay unnamed.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

std::string current_thread_name()
{
#ifdef _WIN32
    return {};
#else
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
#endif
}

} // namespace ravelk::platform
