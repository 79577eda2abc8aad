// Component sample planes and the step that turns rows of coefficient
// blocks into their samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_decode_state.h"
#include "jpeg_idct.h"
#include "platform/image/streamed_rows.h"

namespace r1k::jpeg_dec {

// One component's samples, exactly width x height (no block padding).
struct Plane {
  uint32_t width = 0;
  uint32_t height = 0;
  bool allocated = false;
  std::vector<uint8_t> pix;
};

// Gives the plane its width x height samples, once (may throw bad_alloc).
void AllocatePlane(Plane& plane);

// Where the samples go: into the component planes, or, with a sink, to
// the sink one block row at a time (the planes then keep only their sizes
// and are never allocated).
struct SampleOutput {
  std::array<Plane, kMaxComponents>* planes = nullptr;
  StreamedRows* sink = nullptr;
};

// Allocates the plane unless the samples go to a sink.
void AllocatePlaneFor(SampleOutput& out, int component);

// Transforms `count` consecutive blocks (64 coefficients each, natural
// order) forming block row `blockRow` of a plane, starting at block column
// 0. Blocks wholly outside the plane are skipped; blocks on its right or
// bottom edge are cut.
void StoreBlockRow(const int16_t* blocks, uint32_t count, uint32_t blockRow, const IdctTable& table,
                   Plane& plane);

// The same for component `component` into `out`; with a sink, the rows are
// made in `strip`, which holds StripBytes of the widest plane.
void EmitBlockRow(const int16_t* blocks, uint32_t count, uint32_t blockRow, const IdctTable& table,
                  int component, SampleOutput& out, uint8_t* strip);

// The scratch one block row of the plane needs on its way to a sink.
inline size_t StripBytes(const Plane& plane) { return size_t{plane.width} * 8; }

}  // namespace r1k::jpeg_dec
