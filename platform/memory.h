// Room for large buffers.
#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back the whole 2 MiB stretches of [data, data + size) with huge pages when they are
// first written (transparent huge pages, where the kernel offers them on request). A buffer of tens of
// megabytes then costs a few dozen page faults instead of thousands, which matters most in virtual
// machines, where each fault is dear. Only memory that is written is taken, as before; buffers under
// 4 MiB are left alone. Nothing changes where the system refuses.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace platform
