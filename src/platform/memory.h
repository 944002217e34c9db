#pragma once
// Hints to the system about how the program uses its memory.
#include <cstddef>

namespace ravelk::platform {

// Asks for large pages behind a large buffer that is about to be filled (a
// month file's bytes, the records read from it): each first touch of a small
// page is a fault of its own, and on virtual machines faults are dear enough
// to cost more than reading the records. Only the whole large pages inside
// the buffer are concerned; small buffers, systems without large pages and
// any failure leave everything as it was. The contents are not changed.
void advise_large_pages(void *data, std::size_t bytes);

} // namespace ravelk::platform
