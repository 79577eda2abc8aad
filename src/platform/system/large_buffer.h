// Large scratch buffers taken straight from the operating system, not
// cleared, in pages the kernel may back with huge pages (fewer page faults
// while tens of megabytes are filled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace r1k {

struct LargeBufferDeleter {
  size_t size = 0;
  void operator()(uint8_t* p) const;
};

using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferDeleter>;

// A buffer of `size` bytes; null when the memory cannot be had.
LargeBuffer AllocateLarge(size_t size);

}  // namespace r1k

namespace r1k {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages; does nothing where the hint does not exist.
void AdviseHugePages(void* data, size_t bytes);

}  // namespace r1k
