#include "large_buffer.h"

#include <sys/mman.h>

#include <algorithm>

#include "mapped_regions.h"
#include "parallel.h"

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

}  // namespace r1k

namespace r1k {

void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (start + bytes) & ~(kHuge - 1);
  if (data == nullptr || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void PopulatePagesForWriting(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kChunk = uintptr_t{4} << 20;
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(kPage - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(data) + bytes;
  if (data == nullptr || bytes < (size_t{1} << 20)) return;
  const size_t chunks = (last - first + kChunk - 1) / kChunk;
  ParallelFor(chunks, 0, [&](size_t i) {
    const uintptr_t begin = first + i * kChunk;
    const uintptr_t end = std::min<uintptr_t>(last, begin + kChunk);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace r1k
