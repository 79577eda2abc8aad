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

}  // namespace r1k

namespace r1k {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages; does nothing where the hint does not exist.
void AdviseHugePages(void* data, size_t bytes);

// Has the kernel fault in the pages of [data, data + bytes) for writing
// now, by several threads at once, rather than one page fault at a time as
// a single thread first writes them. Does nothing below a megabyte, nor
// where the kernel cannot (the pages then fault in as they are written).
void PopulatePagesForWriting(void* data, size_t bytes);

// Makes v hold `count` zeros. The buffer is reserved first and advised
// before it is filled, so that clearing tens of megabytes takes a page
// fault per 2 MiB rather than per 4 KiB; from a megabyte on, several
// threads take those faults first. May throw bad_alloc.
template <class T>
void AssignZeros(std::vector<T>& v, size_t count) {
  v.clear();
  v.reserve(count);
  AdviseHugePages(v.data(), count * sizeof(T));
  PopulatePagesForWriting(v.data(), count * sizeof(T));
  v.assign(count, T{0});  // within the capacity: the same buffer
}

}  // namespace r1k
