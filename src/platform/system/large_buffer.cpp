#include "large_buffer.h"

#include <sys/mman.h>

#include "mapped_regions.h"

namespace r1k {

void LargeBufferDeleter::operator()(uint8_t* p) const { FreeRegion(p, size); }

LargeBuffer AllocateLarge(size_t size) {
  size_t mapped = 0;
  void* p = AllocateRegion(size, &mapped);
  if (p == nullptr) return LargeBuffer(nullptr, LargeBufferDeleter{0});
  return LargeBuffer(static_cast<uint8_t*>(p), LargeBufferDeleter{mapped});
}

void ReleasePagesWithin(void* data, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool MovePages(void* from, size_t bytes, void* to) {
#if defined(MREMAP_DONTUNMAP)
  // DONTUNMAP leaves `from` mapped, empty: the region stays whole.
  return ::mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) ==
         to;
#else
  (void)from;
  (void)bytes;
  (void)to;
  return false;
#endif
}

}  // namespace r1k
