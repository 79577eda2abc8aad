#include "block_allocation.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace r1k {
namespace {

// Every block starts after a header that says how it was obtained; the
// header keeps the block aligned as malloc's own blocks are.
struct Header {
  uint64_t mappedBytes;  // 0: from malloc
  uint64_t unused;
};
static_assert(sizeof(Header) == 16);

constexpr size_t kHugePage = size_t{2} << 20;

void* Map(size_t size) {
  if (size > SIZE_MAX - sizeof(Header) - kHugePage) return nullptr;
  // Whole huge pages: the kernel then aligns the mapping to one, so that
  // every page of it can be huge.
  const size_t mapped = (size + sizeof(Header) + kHugePage - 1) / kHugePage * kHugePage;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  ::madvise(p, mapped, MADV_HUGEPAGE);  // a hint; without it, ordinary pages
#endif
  Header* header = static_cast<Header*>(p);
  header->mappedBytes = mapped;
  return header + 1;
}

}  // namespace

void* AllocateBlock(size_t size) noexcept {
  if (size >= kMappedBlockBytes) return Map(size);
  void* p = std::malloc(size + sizeof(Header));
  if (p == nullptr) return nullptr;
  Header* header = static_cast<Header*>(p);
  header->mappedBytes = 0;
  return header + 1;
}

void FreeBlock(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->mappedBytes != 0) {
    ::munmap(header, header->mappedBytes);
  } else {
    std::free(header);
  }
}

}  // namespace r1k
