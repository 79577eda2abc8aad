// Large zero-filled buffers for the decoder's planes and coefficients.
#pragma once

#include <cstddef>
#include <vector>

namespace r1k::jpeg_dec {

// Asks the system to back [data, data + bytes) with huge pages where it
// can (Linux transparent huge pages); a hint only, errors are ignored.
void AdviseHugePages(void* data, size_t bytes);

// Makes v hold `count` zeros. The buffer is reserved first and advised
// before it is filled, so that clearing tens of megabytes takes a page
// fault per 2 MiB rather than per 4 KiB. May throw bad_alloc.
template <class T>
void AssignZeros(std::vector<T>& v, size_t count) {
  v.clear();
  v.reserve(count);
  AdviseHugePages(v.data(), count * sizeof(T));
  v.assign(count, T{0});  // within the capacity: the same buffer
}

}  // namespace r1k::jpeg_dec
