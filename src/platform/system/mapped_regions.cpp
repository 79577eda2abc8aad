#include "mapped_regions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace r1k {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// A region left over from one that was cut for a smaller allocation is kept
// from this size on; a smaller rest stays with the allocation.
constexpr size_t kSmallestKept = size_t{256} << 10;
constexpr size_t kKeptRegions = 32;

struct Region {
  uint8_t* start = nullptr;
  size_t bytes = 0;
};

struct Kept {
  std::mutex mutex;
  Region regions[kKeptRegions];
  size_t count = 0;
};

// Never destroyed: blocks may still be freed while the program exits.
Kept& KeptRegions() {
  alignas(Kept) static unsigned char storage[sizeof(Kept)];
  static Kept* const kept = new (storage) Kept;
  return *kept;
}

// Whether huge pages are still asked for. A huge page saves 511 page faults
// where the kernel has a free 2 MiB block at hand, but where it has to be
// backed anew (a virtual machine whose host was given the guest's free memory
// back) it costs several times what its 512 small pages would, and the few
// blocks at hand are soon used up. So the first huge page of every fresh
// region is touched here and timed: once one takes longer than kDearHugePage,
// no further memory asks for them.
std::atomic<bool> huge_pages_dear{false};
constexpr std::chrono::microseconds kDearHugePage{400};

// Touches the region's first page and tells whether that took longer than
// kDearHugePage. The region is fresh, so writing a zero changes nothing.
bool FirstPageDear(uint8_t* start) {
  const auto before = std::chrono::steady_clock::now();
  *reinterpret_cast<volatile uint8_t*>(start) = 0;
  return std::chrono::steady_clock::now() - before > kDearHugePage;
}

// Advises [start, start + bytes), starting on a 2 MiB boundary, for huge
// pages while they are not found dear. A hint: without it, ordinary pages.
void AdviseHugePages(uint8_t* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (huge_pages_dear.load(std::memory_order_relaxed)) return;
  ::madvise(start, kHugePage, MADV_HUGEPAGE);
  if (FirstPageDear(start)) {
    huge_pages_dear.store(true, std::memory_order_relaxed);
  } else if (bytes > kHugePage) {
    ::madvise(start + kHugePage, bytes - kHugePage, MADV_HUGEPAGE);
  }
#else
  (void)start;
  (void)bytes;
#endif
}

// Fresh pages; from 2 MiB on, starting on a huge-page boundary (more is
// reserved, and the ends beyond are given back) so that every whole 2 MiB
// can be a huge page.
void* MapFresh(size_t bytes) {
  if (bytes > SIZE_MAX - kHugePage) return nullptr;
  const size_t reserved = bytes < kHugePage ? bytes : bytes + kHugePage;
  void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(p);
  if (reserved != bytes) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    const size_t head = ((address + kHugePage - 1) & ~uintptr_t{kHugePage - 1}) - address;
    if (head != 0) ::munmap(start, head);
    start += head;
    const size_t tail = reserved - head - bytes;
    if (tail != 0) ::munmap(start + bytes, tail);
    AdviseHugePages(start, bytes);
  }
  return start;
}

// The smallest kept region that holds `bytes`, taken out of the list and
// cut to size; null when none does. Called with the mutex held.
void* TakeKept(Kept& kept, size_t bytes, size_t* mapped) {
  size_t best = kept.count;
  for (size_t i = 0; i < kept.count; ++i) {
    if (kept.regions[i].bytes >= bytes &&
        (best == kept.count || kept.regions[i].bytes < kept.regions[best].bytes)) {
      best = i;
    }
  }
  if (best == kept.count) return nullptr;
  Region region = kept.regions[best];
  if (region.bytes - bytes >= kSmallestKept) {
    // The rest stays kept, in this entry.
    kept.regions[best] = Region{region.start + bytes, region.bytes - bytes};
    region.bytes = bytes;
  } else {
    kept.regions[best] = kept.regions[--kept.count];
  }
  *mapped = region.bytes;
  return region.start;
}

// The size to map fresh for `bytes`: where the part beyond the last whole
// 2 MiB is a megabyte or more, the next whole 2 MiB, so that it takes one
// page fault rather than 256 or more (less than a megabyte more memory).
size_t FreshSize(size_t bytes) {
  if (bytes > SIZE_MAX - kHugePage) return bytes;
  const size_t beyond = bytes % kHugePage;
  return beyond >= kHugePage / 2 ? bytes - beyond + kHugePage : bytes;
}

}  // namespace

void* AllocateRegion(size_t bytes, size_t* mapped) noexcept {
  if (bytes == 0) bytes = kRegionPage;
  if (bytes > SIZE_MAX - kRegionPage) return nullptr;
  bytes = (bytes + kRegionPage - 1) / kRegionPage * kRegionPage;
  Kept& kept = KeptRegions();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (void* region = TakeKept(kept, bytes, mapped)) return region;
    // None is large enough: all go back before fresh memory is mapped.
    for (size_t i = 0; i < kept.count; ++i) ::munmap(kept.regions[i].start, kept.regions[i].bytes);
    kept.count = 0;
  }
  bytes = FreshSize(bytes);
  void* region = MapFresh(bytes);
  if (region != nullptr) *mapped = bytes;
  return region;
}

void FreeRegion(void* region, size_t mapped) noexcept {
  if (region == nullptr) return;
  Kept& kept = KeptRegions();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.count < kKeptRegions) {
      kept.regions[kept.count++] = Region{static_cast<uint8_t*>(region), mapped};
      return;
    }
  }
  ::munmap(region, mapped);
}

}  // namespace r1k
