// The C library's allocator, for the small blocks (platform/system/
// block_allocation.h maps the large ones itself).
#pragma once

namespace r1k {

// glibc gives each thread that allocates under contention an arena of its
// own, reserving 64 MiB of address space for it (128 MiB while it is made):
// with a thread per core, a process under an address-space limit can run
// out of it with little memory in use. The program's small blocks are few
// and short-lived, so a few arenas serve all threads: two under an
// address-space or data limit, eight without. It also keeps every block
// below block_allocation's mapped size inside the arenas, and the free end
// of each heap up to a few MiB, so that freeing and allocating again costs
// no mapping, unmapping or page faults (malloc_arenas.cpp). Called first
// thing in main, before any thread starts.
void LimitMallocArenas();

}  // namespace r1k
