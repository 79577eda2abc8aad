/*
 * Shrinks a buffer to the 2 MiB blocks lying wholly inside it and advises huge pages for those.
 */
#include "jpeg_zeroed.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace r1k::jpeg_dec {

void AdviseHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  // Start 3 MiB, size 6 MiB: first becomes 4 MiB and last 8 MiB, so two blocks are advised.
  const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (start + bytes) & ~(kHuge - 1);
  if (data == nullptr || last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace r1k::jpeg_dec
