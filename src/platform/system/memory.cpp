/*
 * Asks sysconf for the physical memory once, keeps the answer, and measures buffer sizes against
 * half of it.
 */
#include "memory.h"

#include <unistd.h>

namespace r1k {

uint64_t PhysicalMemoryBytes() {
  static const uint64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure; with 4 GiB assumed, buffers up to 2 GiB fit.
    if (pages <= 0 || pageSize <= 0) return uint64_t{4} << 30;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  }();
  return bytes;
}

bool AllocationFits(uint64_t bytes) { return bytes <= PhysicalMemoryBytes() / 2; }

}  // namespace r1k
