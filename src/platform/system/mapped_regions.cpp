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
// The address space kept after the probe's huge page for it to grow into:
// as large as the largest buffers a run takes.
constexpr size_t kProbeReserve = size_t{126} << 20;

struct Region {
  uint8_t* start = nullptr;
  size_t bytes = 0;
};

// Fresh regions mapped before it was known whether huge pages are cheap:
// advised for them once they are found so. At most this many are
// remembered; the others stay in ordinary pages.
constexpr size_t kPendingRegions = 16;

struct Kept {
  std::mutex mutex;
  Region regions[kKeptRegions];
  size_t count = 0;
  Region pending[kPendingRegions];
  size_t pendingCount = 0;
  // The probe's huge page (ProbeHugePages), already faulted in whatever it
  // cost: its parts stay kept when the others go back (at most 2 MiB more
  // than the peak), for the allocations of a few hundred kilobytes that
  // follow (bands, rows, planes), which would otherwise fault in fresh ones.
  const uint8_t* probed = nullptr;
  // Address space after the probe's page, mapped without access, for the
  // page (or what is left of it) to grow into when a larger allocation
  // finds nothing kept that holds it (GrowIntoReserve).
  Region reserve;
};

bool WithinProbedPage(const Kept& kept, const Region& r) {
  return kept.probed != nullptr && r.start >= kept.probed &&
         r.start + r.bytes <= kept.probed + kHugePage;
}

// Never destroyed: blocks may still be freed while the program exits.
Kept& KeptRegions() {
  alignas(Kept) static unsigned char storage[sizeof(Kept)];
  static Kept* const kept = new (storage) Kept;
  return *kept;
}

// Whether huge pages are asked for. A huge page saves 511 page faults
// where the kernel has a free 2 MiB block at hand, but where it has to be
// backed anew (a virtual machine whose host was given the guest's free memory
// back) it costs several times what its 512 small pages would, and the few
// blocks at hand are soon used up. Which it is, a throwaway huge page tells,
// touched and timed on a worker thread (ProbeHugePages): until it has told,
// memory is mapped without the advice, so that no allocation on the way of
// the work waits for a dear huge page, and the regions mapped meanwhile are
// advised once they are found cheap. Then, while they are cheap, the first
// huge page of every fresh region is timed too: once one takes longer than
// kDearHugePage, no further memory asks for them.
enum HugePages : int { kNotYetKnown, kCheap, kDear };
std::atomic<int> huge_pages{kNotYetKnown};
constexpr std::chrono::microseconds kDearHugePage{400};

// Touches the region's first page and tells whether that took longer than
// kDearHugePage. The region is fresh, so writing a zero changes nothing.
bool FirstPageDear(uint8_t* start) {
  const auto before = std::chrono::steady_clock::now();
  *reinterpret_cast<volatile uint8_t*>(start) = 0;
  return std::chrono::steady_clock::now() - before > kDearHugePage;
}

// Advises [start, start + bytes), starting on a 2 MiB boundary, for huge
// pages while they are known to be cheap. A hint: without it, ordinary
// pages.
void AdviseHugePages(uint8_t* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (huge_pages.load(std::memory_order_relaxed) != kCheap) return;
  ::madvise(start, kHugePage, MADV_HUGEPAGE);
  if (FirstPageDear(start)) {
    huge_pages.store(kDear, std::memory_order_relaxed);
  } else if (bytes > kHugePage) {
    ::madvise(start + kHugePage, bytes - kHugePage, MADV_HUGEPAGE);
  }
#else
  (void)start;
  (void)bytes;
#endif
}

// A fresh region of `bytes` (a multiple of 2 MiB) on a 2 MiB boundary;
// null when it cannot be had.
uint8_t* MapAligned(size_t bytes) {
  const size_t reserved = bytes + kHugePage;
  void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(p);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  const size_t head = ((address + kHugePage - 1) & ~uintptr_t{kHugePage - 1}) - address;
  if (head != 0) ::munmap(start, head);
  start += head;
  const size_t tail = reserved - head - bytes;
  if (tail != 0) ::munmap(start + bytes, tail);
  return start;
}

// Forgets the pending regions within [start, start + bytes), which is about
// to be unmapped. Called with the mutex held.
void ForgetPending(Kept& kept, const uint8_t* start, size_t bytes) {
  for (size_t i = 0; i < kept.pendingCount;) {
    const Region& r = kept.pending[i];
    if (r.start >= start && r.start < start + bytes) {
      kept.pending[i] = kept.pending[--kept.pendingCount];
    } else {
      ++i;
    }
  }
}

// Fresh pages; from 2 MiB on, starting on a huge-page boundary (more is
// reserved, and the ends beyond are given back) so that every whole 2 MiB
// can be a huge page.
void* MapFresh(Kept& kept, size_t bytes) {
  if (bytes > SIZE_MAX - kHugePage) return nullptr;
  if (bytes < kHugePage) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  uint8_t* start = MapAligned(bytes);
  if (start == nullptr) return nullptr;
  {
    // Under the mutex, so that the probe's answer cannot pass it by.
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (huge_pages.load(std::memory_order_relaxed) == kNotYetKnown) {
      if (kept.pendingCount < kPendingRegions) kept.pending[kept.pendingCount++] = Region{start, bytes};
      return start;
    }
  }
  AdviseHugePages(start, bytes);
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

// The kept region that ends where the probe's reserve begins (the probe's
// huge page, or what is left of it, or a region grown from it before),
// grown into the reserve to hold `bytes` and taken out of the list: its
// pages, faulted in already, are used rather than given back while fresh
// ones are faulted in for the whole. Null when there is none or the
// reserve is too small. Called with the mutex held; the part grown is
// [*grown_at, *grown_at + *grown_bytes), to be advised for huge pages
// outside it.
void* GrowIntoReserve(Kept& kept, size_t bytes, size_t* mapped, uint8_t** grown_at,
                      size_t* grown_bytes) {
  if (kept.reserve.bytes == 0) return nullptr;
  for (size_t i = 0; i < kept.count; ++i) {
    const Region region = kept.regions[i];
    if (region.start + region.bytes != kept.reserve.start) continue;
    const size_t grown = FreshSize(bytes - region.bytes);
    if (grown > kept.reserve.bytes ||
        ::mprotect(kept.reserve.start, grown, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    kept.reserve.start += grown;
    kept.reserve.bytes -= grown;
    kept.regions[i] = kept.regions[--kept.count];
    *grown_at = region.start + region.bytes;
    *grown_bytes = grown;
    *mapped = region.bytes + grown;
    return region.start;
  }
  return nullptr;
}

}  // namespace

void* AllocateRegion(size_t bytes, size_t* mapped) noexcept {
  if (bytes == 0) bytes = kRegionPage;
  if (bytes > SIZE_MAX - kRegionPage) return nullptr;
  bytes = (bytes + kRegionPage - 1) / kRegionPage * kRegionPage;
  Kept& kept = KeptRegions();
  void* grown = nullptr;
  uint8_t* grown_at = nullptr;
  size_t grown_bytes = 0;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (void* region = TakeKept(kept, bytes, mapped)) return region;
    // None is large enough: the one before the probe's reserve grows into
    // it where it can, and the others go back before fresh memory is
    // mapped, but for the probe's page.
    grown = GrowIntoReserve(kept, bytes, mapped, &grown_at, &grown_bytes);
    size_t left = 0;
    for (size_t i = 0; i < kept.count; ++i) {
      if (WithinProbedPage(kept, kept.regions[i])) {
        kept.regions[left++] = kept.regions[i];
        continue;
      }
      ForgetPending(kept, kept.regions[i].start, kept.regions[i].bytes);
      ::munmap(kept.regions[i].start, kept.regions[i].bytes);
    }
    kept.count = left;
  }
  if (grown != nullptr) {
    if (grown_bytes >= kHugePage) AdviseHugePages(grown_at, grown_bytes);
    return grown;
  }
  bytes = FreshSize(bytes);
  void* region = MapFresh(kept, bytes);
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
    ForgetPending(kept, static_cast<uint8_t*>(region), mapped);
  }
  ::munmap(region, mapped);
}

void ProbeHugePages() noexcept {
#ifdef MADV_HUGEPAGE
  if (huge_pages.load(std::memory_order_relaxed) != kNotYetKnown) return;
  uint8_t* page = MapAligned(kHugePage + kProbeReserve);
  if (page == nullptr) return;  // still not known: ordinary pages
  const bool reserved = ::mprotect(page + kHugePage, kProbeReserve, PROT_NONE) == 0;
  ::madvise(page, kHugePage, MADV_HUGEPAGE);
  const int found = FirstPageDear(page) ? kDear : kCheap;
  Kept& kept = KeptRegions();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (huge_pages.load(std::memory_order_relaxed) == kNotYetKnown) {
      huge_pages.store(found, std::memory_order_relaxed);
      // The regions mapped meanwhile: what of them is not touched yet
      // faults in as huge pages.
      if (found == kCheap) {
        for (size_t i = 0; i < kept.pendingCount; ++i) {
          ::madvise(kept.pending[i].start, kept.pending[i].bytes, MADV_HUGEPAGE);
        }
      }
      kept.pendingCount = 0;
    }
    kept.probed = page;
    if (reserved) kept.reserve = Region{page + kHugePage, kProbeReserve};
  }
  // Touched already: kept for the allocations it fits.
  FreeRegion(page, kHugePage);
#endif
}

}  // namespace r1k
