// The decoder's way through the data: chunks (png_decode_chunks), the IDAT
// payloads joined into one zlib stream (png_image_data), then one inflate
// call and the scanlines unfiltered and converted to the layout
// (png_decode_image); or, row by row, the inflate on a thread of its own
// (platform/deflate/inflate_streamed) with the scanlines unfiltered behind
// it.
#include "png_decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "platform/deflate/inflate_parallel.h"
#include "platform/deflate/inflate_piece.h"
#include "platform/deflate/inflate_streamed.h"
#include "platform/system/large_buffer.h"
#include "platform/system/memory.h"
#include "platform/system/parallel.h"
#include "platform/system/patient_wait.h"
#include "platform/system/spare_pages.h"
#include "png_decode_chunks.h"
#include "png_decode_convert.h"
#include "png_decode_image.h"
#include "png_idat_source.h"
#include "png_image_data.h"
#include "png_unfilter.h"

namespace r1k {

Result<Image> DecodePng(std::span<const uint8_t> file) {
  try {
    Result<PngContainer> container = ReadPngContainer(file);
    if (!container) return Error{container.error()};
    const PngContainer& c = container.value();
    std::vector<uint8_t> joined;
    const std::span<const uint8_t> stream = JoinImageData(c.image_data, joined);
    return DecodeImageStream(c, stream, [&joined] { std::vector<uint8_t>().swap(joined); });
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

Result<Image> DecodePngFile(std::vector<uint8_t>&& file) {
  try {
    std::vector<uint8_t> bytes = std::move(file);
    Result<PngContainer> container = ReadPngContainer(bytes);
    if (!container) return Error{container.error()};
    const PngContainer& c = container.value();
    const std::span<const uint8_t> stream = JoinImageDataInPlace(c.image_data, bytes);
    return DecodeImageStream(c, stream, [&bytes] { std::vector<uint8_t>().swap(bytes); });
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

struct PngRows::State {
  std::vector<uint8_t> file;
  Reread reread;
  PngContainer container;
  std::span<const uint8_t> stream;
  Image shape;
  InflatedData data;
  bool inflated = false;
  bool rows_made = false;           // MakeRows or MakeIndexRows has begun
  LargeBuffer indices;              // MakeIndexRows below 8 bits: the unpacked indices
  std::optional<RowConverter> convert;  // MakeRows: the scanlines to the layout
  std::atomic<uintptr_t> released_to{0};  // ReleaseRowsBefore: the data given back end here
  PatientWait release_wait;               // the unfiltering, for released_to
  std::unique_ptr<PngIdatSource> source;  // OpenFile: the stream, read as inflated
  // ReleaseRowsBefore, the stream read from the file: the rows' pages,
  // reused ahead by the inflate while it runs.
  SparePages spare;
  // StartInflate: the inflate running into `data`, reading `stream`; last,
  // so that it is stopped before either goes.
  std::unique_ptr<StreamedInflate> streamed;
};

PngRows::PngRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
PngRows::PngRows(PngRows&&) noexcept = default;
PngRows& PngRows::operator=(PngRows&&) noexcept = default;
PngRows::~PngRows() = default;

Result<PngRows> PngRows::Open(std::vector<uint8_t>&& file, Reread reread) {
  try {
    auto state = std::make_unique<State>();
    state->file = std::move(file);
    state->reread = std::move(reread);
    Result<PngContainer> container = ReadPngContainer(state->file);
    if (!container) return Error{container.error()};
    state->container = container.take();
    state->stream = JoinImageDataInPlace(state->container.image_data, state->file);
    state->container.image_data.clear();  // the payloads have moved
    state->shape = ShapeOf(state->container);
    return PngRows(std::move(state));
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

Result<PngRows> PngRows::OpenFile(const File& file, uint64_t size) {
  try {
    auto state = std::make_unique<State>();
    std::vector<PngIdatChunk> idat;
    Result<PngContainer> container = WalkPngFile(file, size, idat);
    if (!container) return Error{container.error()};
    state->container = container.take();
    state->source = std::make_unique<PngIdatSource>(file, std::move(idat));
    state->shape = ShapeOf(state->container);
    return PngRows(std::move(state));
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

const Image& PngRows::Shape() const { return state_->shape; }

bool PngRows::GivesRows() const { return !state_->container.header.interlaced; }

Result<Image> PngRows::Whole() {
  State& s = *state_;
  if (s.inflated || s.streamed) return Error{"PNG rows already inflated"};
  if (s.source) return Error{"PNG file not read whole"};
  try {
    return DecodeImageStream(s.container, s.stream, [&s] { std::vector<uint8_t>().swap(s.file); });
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

namespace {

// The image data of the file read anew, inflated the ordinary way; an error
// when the file cannot be read or no longer has the same header.
Result<InflatedData> InflateReread(const PngRows::Reread& reread, const PngHeader& header) {
  std::vector<uint8_t> file;
  if (!reread(file)) return Error{"PNG file could not be read again"};
  Result<PngContainer> container = ReadPngContainer(file);
  if (!container) return Error{container.error()};
  const PngHeader& h = container.value().header;
  if (h.width != header.width || h.height != header.height || h.depth != header.depth ||
      h.color != header.color || h.interlaced != header.interlaced) {
    return Error{"PNG file changed while it was read"};
  }
  const std::span<const uint8_t> stream = JoinImageDataInPlace(container.value().image_data, file);
  return InflateImageData(stream, ImageDataBytes(header), StreamAfter::kKept);
}

}  // namespace

const char* PngRows::Inflate() {
  State& s = *state_;
  if (s.streamed || s.source) return "PNG image data inflated on the rows' way";
  if (s.inflated) return nullptr;
  try {
    const uint64_t size = ImageDataBytes(s.container.header);
    // The file is freed right after: with a way to read it again, its pages
    // may go back while it is inflated.
    Result<InflatedData> data =
        InflateImageData(s.stream, size, s.reread ? StreamAfter::kGivenUp : StreamAfter::kKept);
    if (!data && data.error() == kStreamGivenBack) {
      std::vector<uint8_t>().swap(s.file);
      s.stream = {};
      data = InflateReread(s.reread, s.container.header);
    }
    if (!data) return data.error();
    s.data = data.take();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  std::vector<uint8_t>().swap(s.file);
  s.stream = {};
  s.inflated = true;
  return nullptr;
}

// The inflated data are given back in whole huge pages: giving back part of
// one would split it and might free nothing.
constexpr uintptr_t kReleasePiece = uintptr_t{2} << 20;

// The unfiltered bytes of scanline y in the inflated data, past its
// filter-type byte.
static const uint8_t* ScanlineOf(const PngHeader& h, const uint8_t* data, uint32_t y) {
  return data + y * (static_cast<size_t>(RowBytes(h, h.width)) + 1) + 1;
}

bool PngRows::MakeRows(const std::function<void(uint32_t rows)>& ready) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  if (!s.inflated || s.streamed || h.interlaced || s.rows_made ||
      std::holds_alternative<Paletted>(s.shape)) {
    return false;
  }
  s.rows_made = true;
  s.convert.emplace(h, s.container.key);
  const uintptr_t base = reinterpret_cast<uintptr_t>(s.data.bytes.get());
  s.released_to.store((base + kReleasePiece - 1) & ~(kReleasePiece - 1), std::memory_order_relaxed);
  return UnfilterImageRows(s.container, s.data.bytes.get(),
                           [&ready](uint32_t y, const uint8_t*) { ready(y + 1); });
}

// The unpacked indices of an image below 8 bits per index; null on success.
static const char* AllocateIndices(const PngHeader& h, LargeBuffer& indices) {
  const uint64_t bytes = SaturatingMul(h.width, h.height);
  if (bytes > SIZE_MAX || !AllocationFits(bytes)) return "PNG image too large";
  indices = AllocateLarge(static_cast<size_t>(bytes));
  return indices ? nullptr : "out of memory";
}

// Below this many bytes of image data, a thread of its own for the inflate
// costs about as much as it saves.
constexpr uint64_t kStreamedInflateMin = uint64_t{1} << 20;
// Above it, image data held in memory are inflated on a thread of their own
// with the rows unfiltered and resampled behind, rather than inflated first
// and then worked on, unless the stream is of kInflatedFirstMin or more and
// the machine has cores enough free for the parallel inflate
// (ParallelInflateWorthwhile: 8 processors). Measured on the 12-megapixel RGB
// and RGBA files (12 and 14 MB of image data), on 15 processors: inflated
// first on all of them, 0.040 and 0.055 s, 0.189 and 0.243 s of processor
// time, 45 and 58 MiB; streamed, 0.059 and 0.071 s, 0.148 and 0.167 s, 25
// and 27 MiB. One core alone takes 0.128 and 0.147 s: the parallel inflate
// costs half as much again in processor time (data written by one core and
// read by another, fresh pages for the whole output) for a third less wall
// time, so it is left to streams no single thread could keep pace with.
// Where the parallel inflate is not taken, streaming is faster than
// inflating first anyway (RGBA on 4 processors 0.103 -> 0.072 s).
constexpr size_t kInflatedFirstMin = size_t{16} << 20;

// The pieces of each round of the windowed inflate on many processors.
// Every speculative piece costs processor time a single one does not spend
// (finding its start, its first stretch in 16-bit symbols, its placing) and
// holds its private buffers from round to round. Measured on the 76 MP RGB
// and the 12 MP 16-bit RGB files on 15 processors: 8 pieces took 1.17 and
// 0.54 s of processor time in 110 and 84 MiB, 5 pieces 1.21 and 0.53 s in
// 82 and 62 MiB, 0.05 and 0.01 s more wall time (0.25 and 0.13 s).
constexpr unsigned kWindowedPieces = 5;

namespace {

// On a machine whose processors other work keeps busy, the inflate's own
// thread only takes turns with the unfiltering, on another core, and every
// scanline it makes is then read from that core's cache: the benchmark's
// 52 PNGs through xargs -P 15 took 3.27 s of processor time with it and
// 3.13 s with the unfiltering inflating the blocks it waits for (0.29 and
// 0.24 s of it the system's), in the same wall time. The inflate moves to a
// thread of its own as soon as a processor is free, so that the last images
// of a batch, which begin on a full machine, still end as fast (with the
// unfiltering inflating to the end, the batch took 0.347 rather than 0.317
// s).
StreamedInflate::Where WhereToInflate() {
  return LogicalProcessorCount() == 1 ? StreamedInflate::Where::kCallerFirst
                                      : StreamedInflate::Where::kOwnThread;
}

unsigned WindowedPieces() { return std::min(kWindowedPieces, LogicalProcessorCount()); }

}  // namespace

bool PngRows::StreamsInflate() const {
  const State& s = *state_;
  const PngHeader& h = s.container.header;
  const bool rowsNotYetMade = !h.interlaced && !s.inflated && !s.rows_made && !s.streamed;
  // A stream still in the file is read as it is inflated, on this way only.
  if (s.source) return rowsNotYetMade;
  const bool inflatedFirst =
      s.stream.size() >= kInflatedFirstMin && ParallelInflateWorthwhile(s.stream.size());
  return rowsNotYetMade && ImageDataBytes(h) >= kStreamedInflateMin && !inflatedFirst;
}

bool PngRows::StreamsOnOneThread() const {
  return state_->source == nullptr || WindowedPieces() == 1;
}

const char* PngRows::StartInflate() {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  if (h.interlaced || s.inflated || s.rows_made || s.streamed) return "PNG rows cannot be made so";
  try {
    Result<InflatedData> data =
        AllocateInflatedData(s.source ? s.source->Size() : s.stream.size(), ImageDataBytes(h));
    if (!data) return data.error();
    s.data = data.take();
    // The rows are unfiltered one by one, each waited for 32 KiB past its
    // end (UnfilterBehindInflate).
    const size_t scanline = static_cast<size_t>(RowBytes(h, h.width)) + 1;
    const size_t leastLead = 2 * scanline + 2 * kInflateWindow;
    if (s.source) {
      // In rounds of a piece per processor, up to kWindowedPieces; one
      // piece only on one processor. A single piece leaves the inflate,
      // the slowest step, to one thread while the others wait for its
      // rows: on 2 processors the 76 MP RGB file took 0.93 s (1.24 s of
      // processor time) in one piece a round and 0.59 s (1.06 s) in two,
      // on 4 processors 0.91 and 0.35 s in four, in 17 and 39 to 70 MiB.
      const unsigned pieces = WindowedPieces();
      // The image data's pages behind move ahead only for rounds of several
      // pieces: a single piece's rounds are short, and pages moved ahead of
      // them would be a large part of what it holds.
      s.streamed = std::make_unique<StreamedInflate>(*s.source, s.data.bytes.get(), s.data.size,
                                                     pieces, leastLead,
                                                     pieces > 1 ? &s.spare : nullptr);
    } else {
      // Kept a little ahead of the unfiltering: unbounded, on one processor
      // the inflate ran 5 to 10 MB ahead of it in the time slices it had,
      // into fresh pages. Where no processor is free for it, the
      // unfiltering inflates the blocks it waits for itself until one is
      // (WhereToInflate).
      s.streamed = std::make_unique<StreamedInflate>(s.stream, s.data.bytes.get(), s.data.size,
                                                     &s.spare, leastLead, WhereToInflate());
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return nullptr;
}

// The unfiltering stays at most kMostUnreleased past the rows given back
// (ReleaseRowsBefore), so that the inflate, which keeps close behind it,
// reuses their pages rather than fault in fresh ones: on one processor the
// unfiltering ran 10 to 20 MB ahead of the resampler's workers in the time
// slices it had. False once the reader has given nothing back for
// kReleasePatience (a resampler without a thread of its own reads once
// every row is made), and then the unfiltering goes on unbounded.
bool PngRows::KeepCloseToReader(uintptr_t row_end) {
  State& s = *state_;
  const auto close = [&s, row_end] {
    return s.released_to.load(std::memory_order_seq_cst) + kMostUnreleased >= row_end;
  };
  return close() || s.release_wait.WaitUntil(close, kReleasePatience);
}

// Waits for each scanline to be final, unfilters it in place (the plain row
// kernel: the row above is the one unfiltered before, zeros above the
// first) and hands it to row_done(y, row); the file is freed as soon as the
// inflate has ended. Null on success, else the first error met.
const char* PngRows::UnfilterBehindInflate(
    const std::function<void(uint32_t y, const uint8_t* row)>& row_done) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  StreamedInflate& inflate = *s.streamed;
  const size_t row_bytes = static_cast<size_t>(RowBytes(h, h.width));
  const uint32_t distance = FilterDistance(h);
  uint8_t* const data = s.data.bytes.get();
  bool stream_read = true;
  bool held_back = true;
  const uint8_t* prev = nullptr;
  for (uint32_t y = 0; y < h.height;) {
    uint8_t* const scanline = data + size_t{y} * (row_bytes + 1);
    uint8_t* const next = scanline + row_bytes + 1;
    if (held_back) held_back = KeepCloseToReader(reinterpret_cast<uintptr_t>(next));
    if (!inflate.WaitWritable(static_cast<size_t>(next - data))) {
      return ImageDataError(inflate.Finish());
    }
    // Two Paeth rows in a row go through together (UnfilterRowPair): once
    // this row is there and Paeth, the next is waited for too.
    const bool pair_possible = y + 1 < h.height && scanline[0] == 4;
    const size_t rows_end = static_cast<size_t>(next - data) + (pair_possible ? row_bytes + 1 : 0);
    if (pair_possible && !inflate.WaitWritable(rows_end)) return ImageDataError(inflate.Finish());
    if (stream_read && inflate.Ended()) {
      if (const char* error = ImageDataError(inflate.Finish())) return error;
      std::vector<uint8_t>().swap(s.file);
      stream_read = false;
    }
    if (pair_possible && next[0] == 4) {
      UnfilterRowPair(4, scanline + 1, prev, 4, next + 1, row_bytes, distance);
      row_done(y, scanline + 1);
      row_done(y + 1, next + 1);
      inflate.Consumed(rows_end);
      prev = next + 1;
      y += 2;
      continue;
    }
    if (!UnfilterRow(scanline[0], scanline + 1, prev, row_bytes, distance)) {
      inflate.Cancel();
      return "PNG scanline filter type above 4";
    }
    row_done(y, scanline + 1);
    inflate.Consumed(static_cast<size_t>(next - data));
    prev = scanline + 1;
    ++y;
  }
  return ImageDataError(inflate.Finish());
}

const char* PngRows::InflateMakingRows(const std::function<void(uint32_t rows)>& ready) {
  return InflateMaking(false, [&ready](uint32_t y, const uint8_t*) { ready(y + 1); });
}

const char* PngRows::InflateMakingIndexRows(const std::function<void(uint32_t rows)>& ready) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  return InflateMaking(true, [&s, &h, &ready](uint32_t y, const uint8_t* row) {
    // Below 8 bits each unfiltered scanline is unpacked into the indices.
    if (h.depth < 8) (*s.convert)(row, h.width, s.indices.get() + size_t{y} * h.width);
    ready(y + 1);
  });
}

const char* PngRows::InflateMaking(
    bool paletted, const std::function<void(uint32_t y, const uint8_t* row)>& row_done) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  if (h.interlaced || s.inflated || s.rows_made ||
      paletted != std::holds_alternative<Paletted>(s.shape)) {
    return "PNG rows cannot be made so";
  }
  const char* error = s.streamed ? nullptr : StartInflate();
  s.rows_made = true;
  // However this ends (ready may throw), the inflate's thread ends here,
  // before the file it reads could go.
  struct Stop {
    State& s;
    ~Stop() { s.streamed.reset(); }
  } stop{s};
  try {
    if (error == nullptr) {
      s.convert.emplace(h, s.container.key);
      const uintptr_t base = reinterpret_cast<uintptr_t>(s.data.bytes.get());
      s.released_to.store((base + kReleasePiece - 1) & ~(kReleasePiece - 1),
                          std::memory_order_relaxed);
    }
    if (error == nullptr && paletted && h.depth < 8) error = AllocateIndices(h, s.indices);
    if (error == nullptr) error = UnfilterBehindInflate(row_done);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  s.streamed.reset();  // cancelled and joined, if it has not ended
  std::vector<uint8_t>().swap(s.file);
  s.stream = {};
  s.inflated = true;
  return error;
}

void PngRows::ConvertRow(uint32_t y, void* out) const {
  const State& s = *state_;
  const PngHeader& h = s.container.header;
  const uint8_t* scanline = ScanlineOf(h, s.data.bytes.get(), y);
  if (h.depth == 16) {
    (*s.convert)(scanline, h.width, static_cast<uint16_t*>(out));
  } else {
    (*s.convert)(scanline, h.width, static_cast<uint8_t*>(out));
  }
}

const void* PngRows::StoredRow(uint32_t y) const {
  const State& s = *state_;
  if (!s.convert->Copies()) return nullptr;
  return ScanlineOf(s.container.header, s.data.bytes.get(), y);
}

void PngRows::ReleaseRowsBefore(uint32_t rows) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  uintptr_t from = s.released_to.load(std::memory_order_relaxed);
  if (from == 0 || rows < 2 || rows > h.height) return;  // 0: MakeRows has not begun
  const uintptr_t keep =
      reinterpret_cast<uintptr_t>(ScanlineOf(h, s.data.bytes.get(), rows - 1)) - 1;
  const uintptr_t end = keep & ~(kReleasePiece - 1);
  while (end > from) {
    // Each piece is given back by the one caller that moved the end past it.
    if (s.released_to.compare_exchange_weak(from, end, std::memory_order_seq_cst)) {
      s.spare.Give(reinterpret_cast<uint8_t*>(from), end - from);
      s.release_wait.Notify();
      return;
    }
  }
}

bool PngRows::Opaque() const {
  const Image& shape = state_->shape;
  if (const auto* paletted = std::get_if<Paletted>(&shape)) {
    // Indices past the palette are opaque black.
    for (const PaletteEntry& entry : paletted->palette) {
      if (entry.a != 255) return false;
    }
    return true;
  }
  // Grey and truecolour without tRNS decode to these; an alpha channel or
  // a tRNS to the straight layouts.
  return std::holds_alternative<Gray8>(shape) || std::holds_alternative<Gray16>(shape) ||
         std::holds_alternative<Rgba8Premul>(shape) || std::holds_alternative<Rgba16Premul>(shape);
}

Paletted PngRows::IndexedShape() const {
  Paletted shape;
  if (const auto* paletted = std::get_if<Paletted>(&state_->shape)) shape = *paletted;
  // Opaque black, as PaletteEntry's default is and as GrowPaletteToIndices
  // adds it.
  shape.palette.resize(256, PaletteEntry{0, 0, 0, 255});
  return shape;
}

bool PngRows::MakeIndexRows(const std::function<void(uint32_t rows)>& ready) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  if (!s.inflated || s.streamed || h.interlaced || s.rows_made ||
      !std::holds_alternative<Paletted>(s.shape)) {
    return false;
  }
  s.rows_made = true;
  if (h.depth < 8 && AllocateIndices(h, s.indices) != nullptr) return false;
  return UnfilterIndexRows(s.container, s.data.bytes.get(), s.indices.get(), ready);
}

const uint8_t* PngRows::IndexRow(uint32_t y) const {
  const State& s = *state_;
  const PngHeader& h = s.container.header;
  if (h.depth < 8) return s.indices.get() + size_t{y} * h.width;
  return ScanlineOf(h, s.data.bytes.get(), y);
}

}  // namespace r1k
