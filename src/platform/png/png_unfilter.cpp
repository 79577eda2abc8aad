/*
 * Turns filtered PNG scanlines back into sample bytes in place, adding to each byte a prediction
 * made from neighbours that are already restored. The entry points try the SSE2 kernels first
 * where they are compiled in, and fall back to the scalar templates here, which cover every filter
 * type and distance. A switch on the distance picks a template instance, and a second switch on
 * the filter type picks the kernel. No state is kept between calls, so the caller has to supply
 * rows from top to bottom and segments from left to right.
 */
#include "png_unfilter.h"

#include "png_unfilter_sse2.h"

#include <algorithm>

namespace r1k {
namespace {

// The byte among a (left), b (above) and c (above left) closest to
// a + b - c, ties going to a, then b. Written without branches: the choice
// follows the image content and would defeat branch prediction.
inline uint8_t PaethPredictor(int a, int b, int c) {
  // With p = a + b - c, the distances reduce to |p - a| = |b - c| and |p - b| = |a - c|. For a =
  // 10, b = 20, c = 12, p is 18 and pa, pb, pc are 8, 2, 6, so b is returned.
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int sum = a + b - 2 * c;
  const int pc = sum < 0 ? -sum : sum;
  const int b_or_c = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : b_or_c);
}

// The byte distance is a template parameter so that the loops over one
// pixel unroll for the common pixel sizes.
template <size_t kBpp>
void Sub(uint8_t* row, size_t n) {
  // Must run upwards, as row[i - kBpp] has to be restored already. The first pixel has no left
  // neighbour and stays as it is. Sums wrap modulo 256: 200 + 100 gives 44.
  for (size_t i = kBpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - kBpp]);
}

// Bytes do not depend on one another within the row, so this also serves segments through shifted
// pointers.
void Up(uint8_t* row, const uint8_t* prev, size_t n) {
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

template <size_t kBpp>
void Average(uint8_t* row, const uint8_t* prev, size_t n) {
  const size_t head = n < kBpp ? n : kBpp;
  if (prev == nullptr) {
    for (size_t i = kBpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - kBpp] >> 1));
    return;
  }
  for (size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
  for (size_t i = kBpp; i < n; ++i) {
    // The sum is formed as int and keeps its ninth bit: 255 and 255 average to 255, where an 8-bit
    // sum would give 127.
    row[i] = static_cast<uint8_t>(row[i] + ((row[i - kBpp] + prev[i]) >> 1));
  }
}

template <size_t kBpp>
void Paeth(uint8_t* row, const uint8_t* prev, size_t n) {
  if (prev == nullptr) {  // with zeros above, Paeth predicts the left byte
    Sub<kBpp>(row, n);
    return;
  }
  const size_t head = n < kBpp ? n : kBpp;
  // Left and upper left count as zero for the first pixel, and Paeth then always yields the byte
  // above.
  for (size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
  // With kBpp above 1 a row holds whole pixels, so n is a multiple of kBpp.
  for (size_t i = kBpp; i < n; i += kBpp) {
    for (size_t k = 0; k < kBpp; ++k) {
      const size_t j = i + k;
      row[j] =
          static_cast<uint8_t>(row[j] + PaethPredictor(row[j - kBpp], prev[j], prev[j - kBpp]));
    }
  }
}

template <size_t kBpp>
bool Unfilter(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n) {
  switch (filter_type) {
    case 0:
      return true;
    case 1:
      Sub<kBpp>(row, n);
      return true;
    case 2:
      // Without a row above, Up adds zeros, so the row is already final.
      if (prev != nullptr) Up(row, prev, n);
      return true;
    case 3:
      Average<kBpp>(row, prev, n);
      return true;
    case 4:
      Paeth<kBpp>(row, prev, n);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool UnfilterRow(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                 uint32_t distance) {
#if R1K_PNG_UNFILTER_SSE2
  // A false return comes before the kernel has written anything, so the scalar code still finds
  // the filtered bytes. That happens for None, Up, distances 1 and 2, Average or Paeth with no row
  // above, and unknown types, which the scalar code then rejects.
  if (UnfilterRowSse2(filter_type, row, prev, n, distance)) return true;
#endif
  return UnfilterRowScalar(filter_type, row, prev, n, distance);
}

bool UnfilterRowPair(uint8_t type0, uint8_t* row0, const uint8_t* prev0, uint8_t type1,
                     uint8_t* row1, size_t n, uint32_t distance) {
#if R1K_PNG_UNFILTER_SSE2
  if (type0 == 4 && type1 == 4 && UnfilterPaethPairSse2(row0, prev0, row1, 0, n, distance)) {
    return true;
  }
#endif
  // The order matters: row0 must be final before it serves as the row above row1.
  return UnfilterRow(type0, row0, prev0, n, distance) && UnfilterRow(type1, row1, row0, n, distance);
}

bool UnfilterSegmentPair(uint8_t type0, uint8_t* row0, const uint8_t* prev0, uint8_t type1,
                         uint8_t* row1, size_t begin, size_t end, uint32_t distance) {
#if R1K_PNG_UNFILTER_SSE2
  if (type0 == 4 && type1 == 4 && UnfilterPaethPairSse2(row0, prev0, row1, begin, end, distance)) {
    return true;
  }
#endif
  return UnfilterSegment(type0, row0, prev0, begin, end, distance) &&
         UnfilterSegment(type1, row1, row0, begin, end, distance);
}

bool UnfilterRowScalar(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t n,
                       uint32_t distance) {
  switch (distance) {
    case 1:
      return Unfilter<1>(filter_type, row, prev, n);
    case 2:
      return Unfilter<2>(filter_type, row, prev, n);
    case 3:
      return Unfilter<3>(filter_type, row, prev, n);
    case 4:
      return Unfilter<4>(filter_type, row, prev, n);
    case 6:
      return Unfilter<6>(filter_type, row, prev, n);
    // Distance 8 lands here, as would any unlisted value, so callers must keep to the supported
    // distances.
    default:
      return Unfilter<8>(filter_type, row, prev, n);
  }
}

namespace {

// The kernels above over bytes [begin, end) of a row alone: the bytes before
// begin serve as the left neighbours, as they would in a whole-row pass.
template <size_t kBpp>
void SubSegment(uint8_t* row, size_t begin, size_t end) {
  // A segment at the row's start skips the first pixel; a later one starts at begin and reads back
  // into the segment before it. With kBpp 4, begin 0 starts at 4, and begin 12 starts at 12 and
  // reads row[8].
  for (size_t i = std::max(begin, kBpp); i < end; ++i) {
    row[i] = static_cast<uint8_t>(row[i] + row[i - kBpp]);
  }
}

template <size_t kBpp>
void AverageSegment(uint8_t* row, const uint8_t* prev, size_t begin, size_t end) {
  const size_t head_end = std::min(end, kBpp);  // the first pixel has no left neighbour
  const size_t rest = std::max(begin, kBpp);
  if (prev == nullptr) {
    for (size_t i = rest; i < end; ++i) {
      row[i] = static_cast<uint8_t>(row[i] + (row[i - kBpp] >> 1));
    }
    return;
  }
  // Runs only for a segment that starts the row: with kBpp 4 and begin 8, head_end is 4 and the
  // loop is empty.
  for (size_t i = begin; i < head_end; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
  for (size_t i = rest; i < end; ++i) {
    row[i] = static_cast<uint8_t>(row[i] + ((row[i - kBpp] + prev[i]) >> 1));
  }
}

template <size_t kBpp>
void PaethSegment(uint8_t* row, const uint8_t* prev, size_t begin, size_t end) {
  if (prev == nullptr) {
    SubSegment<kBpp>(row, begin, end);
    return;
  }
  const size_t head_end = std::min(end, kBpp);
  for (size_t i = begin; i < head_end; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
  for (size_t i = std::max(begin, kBpp); i < end; ++i) {
    row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - kBpp], prev[i], prev[i - kBpp]));
  }
}

template <size_t kBpp>
bool UnfilterSegmentOf(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                       size_t end) {
  switch (filter_type) {
    case 0:
      return true;
    case 1:
      SubSegment<kBpp>(row, begin, end);
      return true;
    case 2:
      // Requires begin <= end, since the unsigned difference would otherwise wrap to a huge
      // length.
      if (prev != nullptr) Up(row + begin, prev + begin, end - begin);
      return true;
    case 3:
      AverageSegment<kBpp>(row, prev, begin, end);
      return true;
    case 4:
      PaethSegment<kBpp>(row, prev, begin, end);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool UnfilterSegment(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                     size_t end, uint32_t distance) {
#if R1K_PNG_UNFILTER_SSE2
  if (UnfilterSegmentSse2(filter_type, row, prev, begin, end, distance)) return true;
#endif
  return UnfilterSegmentScalar(filter_type, row, prev, begin, end, distance);
}

bool UnfilterSegmentScalar(uint8_t filter_type, uint8_t* row, const uint8_t* prev, size_t begin,
                           size_t end, uint32_t distance) {
  switch (distance) {
    case 1:
      return UnfilterSegmentOf<1>(filter_type, row, prev, begin, end);
    case 2:
      return UnfilterSegmentOf<2>(filter_type, row, prev, begin, end);
    case 3:
      return UnfilterSegmentOf<3>(filter_type, row, prev, begin, end);
    case 4:
      return UnfilterSegmentOf<4>(filter_type, row, prev, begin, end);
    case 6:
      return UnfilterSegmentOf<6>(filter_type, row, prev, begin, end);
    default:
      return UnfilterSegmentOf<8>(filter_type, row, prev, begin, end);
  }
}

}  // namespace r1k
