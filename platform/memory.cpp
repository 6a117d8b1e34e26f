/*
 * Advises huge pages only over the whole 2 MiB-aligned stretches inside a buffer, rounding its
 * start up and its end down.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (data == nullptr || size < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // E.g. data at 1 MiB with size 4 MiB: first is 2 MiB, last is 4 MiB, so one huge page.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last <= first) return;
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a refusal changes nothing
#endif
}

}  // namespace platform
