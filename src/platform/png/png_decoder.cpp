// The decoder's way through the data: chunks (png_decode_chunks), the IDAT
// payloads joined into one zlib stream (png_inflate), then one inflate call
// and the scanlines unfiltered and converted to the layout
// (png_decode_image); or, row by row, the inflate on a thread of its own
// (png_inflate_streamed) with the scanlines unfiltered behind it.
#include "png_decoder.h"

#include <atomic>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "platform/system/large_buffer.h"
#include "platform/system/memory.h"
#include "png_decode_chunks.h"
#include "png_decode_convert.h"
#include "png_decode_image.h"
#include "png_inflate.h"
#include "png_inflate_parallel.h"
#include "png_inflate_streamed.h"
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

const Image& PngRows::Shape() const { return state_->shape; }

bool PngRows::GivesRows() const { return !state_->container.header.interlaced; }

Result<Image> PngRows::Whole() {
  State& s = *state_;
  if (s.inflated) return Error{"PNG rows already inflated"};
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
  if (!s.inflated || h.interlaced || s.rows_made || std::holds_alternative<Paletted>(s.shape)) {
    return false;
  }
  s.rows_made = true;
  s.convert.emplace(h, s.container.key);
  const uintptr_t base = reinterpret_cast<uintptr_t>(s.data.bytes.get());
  s.released_to.store((base + kReleasePiece - 1) & ~(kReleasePiece - 1), std::memory_order_relaxed);
  return UnfilterImageRows(s.container, s.data.bytes.get(),
                           [&ready](uint32_t y, const uint8_t*) { ready(y + 1); });
}

// Below this many bytes of image data, a thread of its own for the inflate
// costs about as much as it saves.
constexpr uint64_t kStreamedInflateMin = uint64_t{1} << 20;

bool PngRows::StreamsInflate() const {
  const State& s = *state_;
  return !s.container.header.interlaced && !s.inflated && !s.rows_made &&
         !ParallelInflateWorthwhile(s.stream.size()) &&
         ImageDataBytes(s.container.header) >= kStreamedInflateMin;
}

namespace {

// The buffer for the inflated image data, with InflateImageData's checks
// and errors.
const char* AllocateImageData(size_t compressed, uint64_t size, InflatedData& data) {
  if (const char* error = CheckInflatable(compressed, size)) return error;
  if (size > SIZE_MAX || !AllocationFits(size)) return "PNG image too large";
  data.size = static_cast<size_t>(size);
  data.bytes = AllocateLarge(data.size);
  return data.bytes ? nullptr : "out of memory";
}

// Inflates `stream` into `data` (the image data's size) on a thread of its
// own while this thread unfilters each scanline in place as soon as the
// inflate no longer reads it, then calls row_done(y, row) as
// UnfilterImageRows does. stream_done() is called once the stream is not
// read any more. Null on success, else the first error met.
const char* InflateUnfiltering(const PngHeader& h, std::span<const uint8_t> stream,
                               InflatedData& data, const std::function<void()>& stream_done,
                               const std::function<void(uint32_t y, const uint8_t* row)>& row_done) {
  const size_t row_bytes = static_cast<size_t>(RowBytes(h, h.width));
  const uint32_t distance = FilterDistance(h);
  StreamedInflate inflate(stream, data.bytes.get(), data.size);
  bool stream_read = true;
  const uint8_t* prev = nullptr;  // the row above the first counts as zeros
  uint8_t* scanline = data.bytes.get();
  for (uint32_t y = 0; y < h.height; ++y, scanline += row_bytes + 1) {
    if (!inflate.WaitWritable(static_cast<size_t>(scanline + row_bytes + 1 - data.bytes.get()))) {
      return inflate.Finish();
    }
    if (stream_read && inflate.Ended()) {
      if (const char* error = inflate.Finish()) return error;
      stream_done();
      stream_read = false;
    }
    if (!UnfilterRow(scanline[0], scanline + 1, prev, row_bytes, distance)) {
      inflate.Cancel();
      return "PNG scanline filter type above 4";
    }
    row_done(y, scanline + 1);
    prev = scanline + 1;
  }
  return inflate.Finish();
}

}  // namespace

const char* PngRows::InflateMakingRows(const std::function<void(uint32_t rows)>& ready) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  if (s.inflated || h.interlaced || s.rows_made || std::holds_alternative<Paletted>(s.shape)) {
    return "PNG rows cannot be made so";
  }
  s.rows_made = true;
  const char* error = nullptr;
  try {
    error = AllocateImageData(s.stream.size(), ImageDataBytes(h), s.data);
    if (error == nullptr) {
      s.convert.emplace(h, s.container.key);
      const uintptr_t base = reinterpret_cast<uintptr_t>(s.data.bytes.get());
      s.released_to.store((base + kReleasePiece - 1) & ~(kReleasePiece - 1),
                          std::memory_order_relaxed);
      error = InflateUnfiltering(
          h, s.stream, s.data, [&s] { std::vector<uint8_t>().swap(s.file); },
          [&ready](uint32_t y, const uint8_t*) { ready(y + 1); });
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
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
    if (s.released_to.compare_exchange_weak(from, end, std::memory_order_relaxed)) {
      ReleasePagesWithin(reinterpret_cast<void*>(from), end - from);
      return;
    }
  }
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
  if (!s.inflated || h.interlaced || s.rows_made || !std::holds_alternative<Paletted>(s.shape)) {
    return false;
  }
  s.rows_made = true;
  if (h.depth < 8) {
    const uint64_t bytes = SaturatingMul(h.width, h.height);
    if (bytes > SIZE_MAX || !AllocationFits(bytes)) return false;
    s.indices = AllocateLarge(static_cast<size_t>(bytes));
    if (!s.indices) return false;
  }
  return UnfilterIndexRows(s.container, s.data.bytes.get(), s.indices.get(), ready);
}

const char* PngRows::InflateMakingIndexRows(const std::function<void(uint32_t rows)>& ready) {
  State& s = *state_;
  const PngHeader& h = s.container.header;
  if (s.inflated || h.interlaced || s.rows_made || !std::holds_alternative<Paletted>(s.shape)) {
    return "PNG rows cannot be made so";
  }
  s.rows_made = true;
  const char* error = nullptr;
  try {
    error = AllocateImageData(s.stream.size(), ImageDataBytes(h), s.data);
    if (error == nullptr && h.depth < 8) {
      // Below 8 bits each unfiltered scanline is unpacked into the indices.
      const uint64_t bytes = SaturatingMul(h.width, h.height);
      if (bytes > SIZE_MAX || !AllocationFits(bytes)) {
        error = "PNG image too large";
      } else {
        s.indices = AllocateLarge(static_cast<size_t>(bytes));
        if (!s.indices) error = "out of memory";
      }
    }
    if (error == nullptr) {
      const RowConverter convert(h, s.container.key);
      uint8_t* const indices = s.indices.get();
      error = InflateUnfiltering(
          h, s.stream, s.data, [&s] { std::vector<uint8_t>().swap(s.file); },
          [&](uint32_t y, const uint8_t* row) {
            if (h.depth < 8) convert(row, h.width, indices + size_t{y} * h.width);
            ready(y + 1);
          });
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  std::vector<uint8_t>().swap(s.file);
  s.stream = {};
  s.inflated = true;
  return error;
}

const uint8_t* PngRows::IndexRow(uint32_t y) const {
  const State& s = *state_;
  const PngHeader& h = s.container.header;
  if (h.depth < 8) return s.indices.get() + size_t{y} * h.width;
  return ScanlineOf(h, s.data.bytes.get(), y);
}

}  // namespace r1k
