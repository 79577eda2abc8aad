#include "large_buffer.h"

#include <sys/mman.h>

namespace r1k {

void LargeBufferDeleter::operator()(uint8_t* p) const {
  if (p != nullptr) ::munmap(p, size);
}

LargeBuffer AllocateLarge(size_t size) {
  const size_t mapped = size == 0 ? 1 : size;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return LargeBuffer(nullptr, LargeBufferDeleter{0});
#ifdef MADV_HUGEPAGE
  ::madvise(p, mapped, MADV_HUGEPAGE);  // a hint; without it, ordinary pages
#endif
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

}  // namespace r1k
