// Large scratch buffers: mapped regions (mapped_regions.h), not cleared,
// reused once freed, fresh ones in pages the kernel may back with huge
// pages (fewer page faults while tens of megabytes are filled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace r1k {

struct LargeBufferDeleter {
  size_t size = 0;
  void operator()(uint8_t* p) const;
};

using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferDeleter>;

// A buffer of `size` bytes; null when the memory cannot be had.
LargeBuffer AllocateLarge(size_t size);

// Gives the whole pages inside [data, data + bytes) back to the system; they
// read as zeros afterwards. For private anonymous memory, such as the
// buffers above and the program's large allocations.
void ReleasePagesWithin(void* data, size_t bytes);

// Moves the pages of [from, from + bytes) to [to, to + bytes), both within
// private anonymous memory, page-aligned and not overlapping: what `to`
// held is gone, and it holds what `from` held, in the same physical pages
// (a whole 2 MiB at 2 MiB boundaries keeps its huge page); `from` then
// reads as zeros, as after ReleasePagesWithin. On a virtual machine whose
// host takes freed memory back, faulting in fresh pages costs far more
// than reusing ones already backed. False, with nothing changed, where the
// system cannot move them.
bool MovePages(void* from, size_t bytes, void* to);
// Whether MovePages can move pages here at all (checked once).
bool PagesCanMove();

// Faults in the pages of [data, data + bytes), within private anonymous
// memory, as writing to each would, but without writing: what any byte
// holds stays, so other threads may fill the memory meanwhile. False, with
// nothing done, where the system cannot (Linux before 5.14).
bool FaultInPages(void* data, size_t bytes);

// Makes v hold `count` zeros. A buffer of 2 MiB or more is a region of its
// own, advised for huge pages when it was mapped (mapped_regions.h), so that
// clearing tens of megabytes takes a page fault per 2 MiB rather than per
// 4 KiB. May throw bad_alloc.
template <class T>
void AssignZeros(std::vector<T>& v, size_t count) {
  v.assign(count, T{0});
}

}  // namespace r1k
