#include "large_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "mapped_regions.h"

namespace r1k {
namespace {

// The system's page size; 0 when it cannot be had.
size_t SystemPageSize() {
  static const long kPage = ::sysconf(_SC_PAGESIZE);
  return kPage > 0 ? static_cast<size_t>(kPage) : 0;
}

#if defined(MREMAP_DONTUNMAP)
// Whether a move leaves the old place mapped and reading as zeros, as Linux
// does for private anonymous memory since 5.7. Tried once on two pages of
// its own: an emulator (qemu-user, which the aarch64 build's tests run
// under) may take the flag and still leave the old place unmapped. The old
// page is read by the kernel, through write(2) to a pipe, which fails with
// EFAULT rather than fault where nothing is mapped.
bool MovesKeepTheOldPlace() {
  const size_t size = SystemPageSize();
  if (size == 0) return false;
  void* area = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return false;
  auto* const first = static_cast<volatile uint8_t*>(area);
  auto* const second = first + size;
  first[0] = 1;
  bool kept = false;
  int pipe[2];
  if (::mremap(area, size, size, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
               const_cast<uint8_t*>(second)) == second &&
      ::pipe2(pipe, O_CLOEXEC) == 0) {
    uint8_t read = 1;
    kept = ::write(pipe[1], area, 1) == 1 && ::read(pipe[0], &read, 1) == 1 && read == 0 &&
           second[0] == 1;
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
  ::munmap(area, 2 * size);
  return kept;
}
#endif

}  // namespace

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
  // The start rounds up and the end down, so that pages shared with neighbouring data keep their
  // contents: for 5000 to 13000 only 8192 to 12288 is dropped.
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool PagesCanMove() {
#if defined(MREMAP_DONTUNMAP)
  static const bool kKeepsOldPlace = MovesKeepTheOldPlace();
  return kKeepsOldPlace;
#else
  return false;
#endif
}

bool MovePages(void* from, size_t bytes, void* to) {
#if defined(MREMAP_DONTUNMAP)
  if (!PagesCanMove()) return false;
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

bool FaultInPages(void* data, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  // madvise wants a page-aligned start; the page holding `data` is part of
  // the same mapping.
  const size_t page = SystemPageSize();
  if (page == 0) return false;
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = address & ~static_cast<uintptr_t>(page - 1);
  return ::madvise(reinterpret_cast<void*>(start), bytes + (address - start),
                   MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

}  // namespace r1k
