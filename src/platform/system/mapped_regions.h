// Anonymous private memory mapped page by page for the program's large
// buffers, kept once freed and handed out again. Touching fresh memory
// costs a page fault per page, and more in a virtual machine whose host
// backs the page anew; a run frees buffers of tens of megabytes (a decoded
// file, an intermediate image) just before it needs others, which can take
// those pages, already backed, instead.
//
// Freed regions are kept only until an allocation finds none large enough:
// then they all go back to the system before it maps fresh memory, so that
// the memory held never exceeds what the program had at its peak, but for
// the 2 MiB that ProbeHugePages faulted in, which stay for the smaller
// allocations that follow; the first larger allocation that nothing kept
// holds grows from that page into the address space kept after it, so that
// its pages are used rather than given back.
#pragma once

#include <cstddef>

namespace r1k {

inline constexpr size_t kRegionPage = size_t{4} << 10;

// A region of at least `bytes` bytes (a multiple of kRegionPage), its
// contents unspecified; `*mapped` receives its real size, to be passed to
// FreeRegion. When fresh memory has to be mapped, a request that ends a
// megabyte or more past a whole 2 MiB is rounded up to the next 2 MiB, and
// from 2 MiB on the region starts on a 2 MiB boundary and, once
// ProbeHugePages has found huge pages cheap, is advised for them, until the
// first huge page of a region is found slow to fault in. Null when the
// memory cannot be had.
void* AllocateRegion(size_t bytes, size_t* mapped) noexcept;

// Keeps the region for reuse (or gives it back when enough are kept).
void FreeRegion(void* region, size_t mapped) noexcept;

// Touches a throwaway huge page and times it, which decides whether
// regions mapped from then on ask for huge pages. For a thread that is not
// on the way of the work; until then, and if it never runs, they do not.
void ProbeHugePages() noexcept;

}  // namespace r1k
