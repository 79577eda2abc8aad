#include "malloc_arenas.h"

#include <malloc.h>
#include <sys/resource.h>

#include "block_allocation.h"

namespace r1k {
namespace {

// Arenas when the address space is not limited: enough that the threads of
// a small job, which allocate their scratch at the same moment, seldom wait
// for each other's lock (a 640 x 480 JPEG took 9 % longer with two).
constexpr int kArenas = 8;
// Under a limit: each arena reserves 64 MiB of address space.
constexpr int kArenasUnderLimit = 2;

// Blocks below this come from malloc (block_allocation.h maps larger ones
// itself), so none of them needs a mapping of its own: glibc would map
// each above 128 KiB alone and unmap it when freed, and a JPEG's 220 KiB
// batch buffers took 14 mappings a run, each unmapping a flush of the
// page tables on every core that runs one of the threads.
constexpr int kMostFromArenas = int{kMappedBlockBytes} + 4096;
// Free memory a heap keeps at its end rather than giving it back (only to
// fault it in again for the next blocks), and what a heap grows by beyond a
// request: fewer system calls, each of which changes the address space.
constexpr int kKeptAtHeapEnd = 4 << 20;
constexpr int kHeapGrowth = 1 << 20;

bool Limited(int resource) {
  rlimit limit{};
  return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

void LimitMallocArenas() {
#ifdef M_ARENA_MAX
  // Arenas are private mappings, which RLIMIT_DATA counts too.
  const bool limited = Limited(RLIMIT_AS) || Limited(RLIMIT_DATA);
  mallopt(M_ARENA_MAX, limited ? kArenasUnderLimit : kArenas);
#endif
  mallopt(M_MMAP_THRESHOLD, kMostFromArenas);
  mallopt(M_TRIM_THRESHOLD, kKeptAtHeapEnd);
  mallopt(M_TOP_PAD, kHeapGrowth);
}

}  // namespace r1k
