#include "png_filter.h"

#include <cstring>
#include <iterator>

#include "png_filter_sse2.h"

namespace r1k {
namespace {

// The magnitude of a filtered byte read as a signed value: d for d < 128,
// 256 - d otherwise.
inline uint32_t Magnitude(uint8_t d) {
  const int32_t s = static_cast<int8_t>(d);
  return static_cast<uint32_t>(s < 0 ? -s : s);
}

// Written as selects on 16-bit values so that the loops around it vectorise.
inline uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int16_t pa0 = static_cast<int16_t>(b - c);  // p - a, with p = a + b - c
  const int16_t pb0 = static_cast<int16_t>(a - c);  // p - b
  const int16_t pa = pa0 < 0 ? static_cast<int16_t>(-pa0) : pa0;
  const int16_t pb = pb0 < 0 ? static_cast<int16_t>(-pb0) : pb0;
  const int16_t pc0 = static_cast<int16_t>(pa0 + pb0);  // p - c
  const int16_t pc = pc0 < 0 ? static_cast<int16_t>(-pc0) : pc0;
  const uint8_t bOrC = pb <= pc ? b : c;
  return ((pa <= pb) & (pa <= pc)) ? a : bOrC;
}

// Each filter as a function of byte i; the bytes before the first pixel
// count as 0 on the left. The loops are split at bpp so that the inner ones
// carry no bounds test and vectorise: SumMagnitudesFrom sums bytes
// [begin, size) with begin >= bpp, each of which has a pixel on its left.
template <class Op>
uint64_t SumMagnitudesFrom(Op op, const uint8_t* row, const uint8_t* prev, size_t begin,
                           size_t size, size_t bpp) {
  uint64_t sum = 0;
  // Blocks keep the 32-bit partial sums from overflowing (at most 128 per byte).
  constexpr size_t kBlock = size_t{1} << 24;
  for (size_t start = begin; start < size; start += kBlock) {
    const size_t end = size - start > kBlock ? start + kBlock : size;
    uint32_t partial = 0;
    for (size_t i = start; i < end; ++i) {
      partial += Magnitude(op(row[i], row[i - bpp], prev[i], prev[i - bpp]));
    }
    sum += partial;
  }
  return sum;
}

template <class Op>
uint64_t SumMagnitudes(Op op, const uint8_t* row, const uint8_t* prev, size_t size,
                       size_t bpp) {
  uint64_t sum = 0;
  const size_t head = bpp < size ? bpp : size;
  for (size_t i = 0; i < head; ++i) sum += Magnitude(op(row[i], 0, prev[i], 0));
  return sum + SumMagnitudesFrom(op, row, prev, head, size, bpp);
}

template <class Op>
void Filter(Op op, const uint8_t* row, const uint8_t* prev, size_t size, size_t bpp,
            uint8_t* out) {
  const size_t head = bpp < size ? bpp : size;
  for (size_t i = 0; i < head; ++i) out[i] = op(row[i], 0, prev[i], 0);
  for (size_t i = head; i < size; ++i) {
    out[i] = op(row[i], row[i - bpp], prev[i], prev[i - bpp]);
  }
}

// x: this byte; a: the byte one pixel to the left; b: the byte above;
// c: the byte above a.
struct NoneOp {
  uint8_t operator()(uint8_t x, uint8_t, uint8_t, uint8_t) const { return x; }
};
struct SubOp {
  uint8_t operator()(uint8_t x, uint8_t a, uint8_t, uint8_t) const {
    return static_cast<uint8_t>(x - a);
  }
};
struct UpOp {
  uint8_t operator()(uint8_t x, uint8_t, uint8_t b, uint8_t) const {
    return static_cast<uint8_t>(x - b);
  }
};
struct AverageOp {
  uint8_t operator()(uint8_t x, uint8_t a, uint8_t b, uint8_t) const {
    return static_cast<uint8_t>(x - ((uint32_t{a} + b) >> 1));
  }
};
struct PaethOp {
  uint8_t operator()(uint8_t x, uint8_t a, uint8_t b, uint8_t c) const {
    return static_cast<uint8_t>(x - PaethPredictor(a, b, c));
  }
};

template <class Visitor>
auto WithOp(PngFilter filter, Visitor visit) {
  switch (filter) {
    case PngFilter::kSub: return visit(SubOp{});
    case PngFilter::kUp: return visit(UpOp{});
    case PngFilter::kAverage: return visit(AverageOp{});
    case PngFilter::kPaeth: return visit(PaethOp{});
    case PngFilter::kNone: break;
  }
  return visit(NoneOp{});
}

}  // namespace

uint64_t PngFilterCost(PngFilter filter, const uint8_t* row, const uint8_t* prev,
                       size_t size, size_t bpp) {
#if R1K_PNG_FILTER_SSE2
  if (filter == PngFilter::kPaeth && bpp < size) {
    return SumMagnitudes(PaethOp{}, row, prev, bpp, bpp) + PaethCostSse2(row, prev, size, bpp);
  }
#endif
  return WithOp(filter, [&](auto op) { return SumMagnitudes(op, row, prev, size, bpp); });
}

PngFilter ChoosePngFilter(const uint8_t* row, const uint8_t* prev, size_t size,
                          size_t bpp) {
  static constexpr PngFilter kOrder[] = {PngFilter::kUp, PngFilter::kPaeth,
                                         PngFilter::kNone, PngFilter::kSub,
                                         PngFilter::kAverage};
#if R1K_PNG_FILTER_SSE2
  if (bpp < size) {
    // All five sums in one pass over the row: the bytes before the first
    // vector and after the last one as PngFilterCost counts them.
    uint64_t costs[5] = {};
    const size_t end = AddFilterCostsSse2(row, prev, size, bpp, costs);
    for (int f = 0; f < 5; ++f) {
      WithOp(static_cast<PngFilter>(f), [&](auto op) {
        costs[f] += SumMagnitudes(op, row, prev, bpp, bpp) +
                    SumMagnitudesFrom(op, row, prev, end, size, bpp);
        return 0;
      });
    }
    PngFilter best = kOrder[0];
    for (PngFilter f : kOrder) {
      if (costs[static_cast<int>(f)] < costs[static_cast<int>(best)]) best = f;
    }
    return best;
  }
#endif
  PngFilter best = kOrder[0];
  uint64_t bestCost = PngFilterCost(best, row, prev, size, bpp);
  for (size_t k = 1; k < std::size(kOrder) && bestCost != 0; ++k) {
    const uint64_t cost = PngFilterCost(kOrder[k], row, prev, size, bpp);
    if (cost < bestCost) {
      best = kOrder[k];
      bestCost = cost;
    }
  }
  return best;
}

void ApplyPngFilter(PngFilter filter, const uint8_t* row, const uint8_t* prev,
                    size_t size, size_t bpp, uint8_t* out) {
  out[0] = static_cast<uint8_t>(filter);
  if (filter == PngFilter::kNone) {
    if (size != 0) std::memcpy(out + 1, row, size);
    return;
  }
#if R1K_PNG_FILTER_SSE2
  if (filter == PngFilter::kPaeth && bpp < size) {
    Filter(PaethOp{}, row, prev, bpp, bpp, out + 1);  // the first pixel: nothing on its left
    PaethFilterSse2(row, prev, size, bpp, out + 1);
    return;
  }
#endif
  WithOp(filter, [&](auto op) { Filter(op, row, prev, size, bpp, out + 1); });
}

void FilterPngRowAdaptive(const uint8_t* row, const uint8_t* prev, size_t size,
                          size_t bpp, uint8_t* out) {
  ApplyPngFilter(ChoosePngFilter(row, prev, size, bpp), row, prev, size, bpp, out);
}

}  // namespace r1k
