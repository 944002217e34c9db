/*
 * Advises Linux to back the whole 2 MiB blocks inside a buffer with huge pages.
 */
#include "platform/memory.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace ravelk::platform {

void advise_large_pages(void *data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t LARGE = std::uintptr_t(2) << 20;
    if (!data || bytes < 2 * LARGE)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down: 5 MiB starting at address 1 MiB gives 2 to 6 MiB.
    const std::uintptr_t first = (start + LARGE - 1) & ~(LARGE - 1);
    const std::uintptr_t last = (start + bytes) & ~(LARGE - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace ravelk::platform
