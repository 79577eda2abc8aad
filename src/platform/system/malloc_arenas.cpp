#include "malloc_arenas.h"

#include <malloc.h>
#include <sys/resource.h>

namespace r1k {
namespace {

// Arenas when the address space is not limited: enough that the threads of
// a small job, which allocate their scratch at the same moment, seldom wait
// for each other's lock (a 640 x 480 JPEG took 9 % longer with two).
constexpr int kArenas = 8;
// Under a limit: each arena reserves 64 MiB of address space.
constexpr int kArenasUnderLimit = 2;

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
}

}  // namespace r1k
