// The program's replacements of the global allocation functions, so that
// every large buffer (the file's bytes, planes, intermediates, results) is
// taken in huge pages where the kernel has them. The aligned forms are left
// to the library: they pair with their own deallocation functions.
#include <cstddef>
#include <new>

#include "platform/system/block_allocation.h"

namespace {

void* AllocateOrThrow(std::size_t size) {
  void* p = r1k::AllocateBlock(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return r1k::AllocateBlock(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return r1k::AllocateBlock(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { r1k::FreeBlock(p); }
void operator delete[](void* p) noexcept { r1k::FreeBlock(p); }
void operator delete(void* p, std::size_t) noexcept { r1k::FreeBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { r1k::FreeBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { r1k::FreeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { r1k::FreeBlock(p); }
