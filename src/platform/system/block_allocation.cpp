#include "block_allocation.h"

#include <cstdint>
#include <cstdlib>

#include "mapped_regions.h"

namespace r1k {
namespace {

// Every block starts after a header that says how it was obtained; the
// header keeps the block aligned as malloc's own blocks are.
struct Header {
  uint64_t mappedBytes;  // 0: from malloc
  uint64_t unused;
};
static_assert(sizeof(Header) == 16);

void* Map(size_t size) {
  if (size > SIZE_MAX - sizeof(Header) - kRegionPage) return nullptr;
  size_t mapped = 0;
  void* region = AllocateRegion(size + sizeof(Header), &mapped);
  if (region == nullptr) return nullptr;
  Header* header = static_cast<Header*>(region);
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
    FreeRegion(header, header->mappedBytes);
  } else {
    std::free(header);
  }
}

}  // namespace r1k
