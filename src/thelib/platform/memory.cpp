/*
 * Marks the 2 MB-aligned middle of a buffer for transparent huge pages.
 */
#include "thelib/platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace thelib::memory {

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // The start is rounded up and the end rounded down: data at 0x1000 with 5 MB gives 0x200000 to
  // 0x400000.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace thelib::memory
