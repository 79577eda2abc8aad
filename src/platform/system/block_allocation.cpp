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
constexpr size_t kPage = size_t{4} << 10;

// Maps whole pages for the block, starting on a huge-page boundary (more is
// reserved, and the ends beyond are given back), so that every whole 2 MiB
// of the block can be a huge page; a block's last partial 2 MiB stays in
// ordinary pages, so memory use follows the block's size.
void* Map(size_t size) {
  if (size > SIZE_MAX - sizeof(Header) - 2 * kHugePage) return nullptr;
  const size_t mapped = (size + sizeof(Header) + kPage - 1) / kPage * kPage;
  const size_t reserved = mapped < kHugePage ? mapped : mapped + kHugePage;
  void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(p);
  if (reserved != mapped) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    const size_t head = ((address + kHugePage - 1) & ~uintptr_t{kHugePage - 1}) - address;
    if (head != 0) ::munmap(start, head);
    start += head;
    const size_t tail = reserved - head - mapped;
    if (tail != 0) ::munmap(start + mapped, tail);
#ifdef MADV_HUGEPAGE
    ::madvise(start, mapped, MADV_HUGEPAGE);  // a hint; without it, ordinary pages
#endif
  }
  Header* header = reinterpret_cast<Header*>(start);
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
