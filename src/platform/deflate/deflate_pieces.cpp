#include "deflate_pieces.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "deflate_blocks.h"
#include "platform/system/parallel.h"
#include "zlib_framing.h"

namespace r1k {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, kept for the thread's life: allocating one
// costs more than compressing a small piece.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(6));
  return compressor.get();
}

// Deflates one piece at level 6 into out (sized by the caller; the
// compressor is made once per thread). libdeflate ends every stream with a final block; a
// piece that others follow has that block's final bit cleared and an empty
// stored block appended, which brings it to a byte boundary as a sync
// flush does, so that the next piece's blocks simply follow.
DeflatedPieceResult DeflatePiece(const uint8_t* in, size_t inSize, bool last,
                                 std::vector<uint8_t>& out) {
  DeflatedPieceResult result;
  result.adler = libdeflate_adler32(1, in, inSize);
  libdeflate_compressor* compressor = ThreadCompressor();
  if (compressor == nullptr) return result;
  const size_t size =
      libdeflate_deflate_compress(compressor, in, inSize, out.data(), out.size() - 5);
  if (size == 0) return result;
  if (last) {
    result.ok = true;
    result.size = size;
    return result;
  }
  size_t lastBlockBit = 0;
  unsigned padding = 0;
  if (!FindLastDeflateBlock(out.data(), size, inSize, lastBlockBit, padding,
                            DeflateSource::kOwnCompressor)) {
    return result;
  }
  out[lastBlockBit / 8] &= static_cast<uint8_t>(~(1u << (lastBlockBit % 8)));
  // The stored block's three header bits, all zero, go into the padding
  // (zero bits are written into it first) or into one more byte; then
  // LEN 0 and NLEN FFFF on the byte boundary.
  out[size - 1] &= static_cast<uint8_t>((1u << (8 - padding)) - 1);
  size_t end = size;
  if (padding < 3) out[end++] = 0;
  static constexpr uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(out.data() + end, kEmptyStored, sizeof kEmptyStored);
  result.ok = true;
  result.size = end + sizeof kEmptyStored;
  return result;
}

// Room for the worst case and the empty stored block after it.
size_t OutputRoom(size_t input) { return libdeflate_deflate_compress_bound(nullptr, input) + 64; }

// How a filled input of `total` bytes is cut: pieces of kPieceSize, the
// last one shorter.
constexpr uint64_t kPiece = PiecewiseZlibStream::kPieceSize;
size_t PieceCount(uint64_t total) { return static_cast<size_t>((total + kPiece - 1) / kPiece); }
uint64_t PieceOffset(size_t i) { return uint64_t{i} * kPiece; }
size_t PieceSizeOf(size_t i, uint64_t total) {
  return static_cast<size_t>(std::min<uint64_t>(kPiece, total - PieceOffset(i)));
}

}  // namespace

DeflatedPieces::DeflatedPieces(uint64_t totalSize)
    : totalSize_(totalSize), made_(PieceCount(totalSize)) {}

uint64_t DeflatedPieces::EndOf(size_t i) const {
  return PieceOffset(i) + PieceSizeOf(i, totalSize_);
}

void DeflatedPieces::Make(size_t i, const ZlibStream::Fill& fill) {
  Made& made = made_[i];
  try {
    // Compressed into room for the worst case, reused by the thread, and
    // kept in a buffer of the size it took: a piece waits for the end of
    // the stream, and room kept for every one would be pages faulted in
    // for nothing.
    thread_local std::vector<uint8_t> input;
    thread_local std::vector<uint8_t> room;
    input.resize(PieceSizeOf(i, totalSize_));
    fill(PieceOffset(i), input.size(), input.data());
    room.resize(OutputRoom(input.size()));
    made.result = DeflatePiece(input.data(), input.size(), i + 1 == made_.size(), room);
    made.result.input = input.size();
    if (made.result.ok) made.output.assign(room.begin(), room.begin() + made.result.size);
  } catch (const std::bad_alloc&) {
    made.result.ok = false;
  }
  if (!made.result.ok) std::vector<uint8_t>().swap(made.output);
}

PiecewiseZlibStream::PiecewiseZlibStream(ByteSink& out, unsigned workers, uint64_t totalSize)
    : out_(out), workers_(workers), totalSize_(totalSize) {}

bool PiecewiseZlibStream::Emit(const uint8_t* data, size_t size) {
  if (!failed_ && size != 0 && !out_.Write(data, size)) failed_ = true;
  return !failed_;
}

bool PiecewiseZlibStream::Write(const uint8_t* data, size_t size) {
  if (failed_ || size == 0) return !failed_;
  if (ended_ || (totalSize_ != kSizeUnknown && size > totalSize_ - written_)) {
    failed_ = true;  // more than the total announced
    return false;
  }
  written_ += size;
  if (written_ == totalSize_) return WriteEnd(data, size);
  if (tail_.capacity() < kPieceSize) tail_.reserve(kPieceSize);
  // A whole piece kept from the last write is followed by more: it goes now.
  std::vector<Piece> pieces;
  if (tail_.size() < kPieceSize) {
    const size_t n = std::min(size, kPieceSize - tail_.size());
    tail_.insert(tail_.end(), data, data + n);
    data += n;
    size -= n;
    if (size == 0) return true;
  }
  pieces.push_back({tail_.data(), kPieceSize});
  // The piece holding the input's last byte stays behind, copied.
  const size_t whole = (size - 1) / kPieceSize;
  for (size_t i = 0; i < whole; ++i) pieces.push_back({data + i * kPieceSize, kPieceSize});
  if (!CompressPieces(pieces, false)) return false;
  tail_.assign(data + whole * kPieceSize, data + size);
  return true;
}

// The input's last bytes: every piece left, the last one ending the stream,
// in one parallel run.
bool PiecewiseZlibStream::WriteEnd(const uint8_t* data, size_t size) {
  std::vector<Piece> pieces;
  if (!tail_.empty()) {
    // The kept bytes, completed from the new ones, are one piece (a whole
    // kept piece is one already).
    const size_t n = std::min(size, kPieceSize - tail_.size());
    tail_.insert(tail_.end(), data, data + n);
    data += n;
    size -= n;
    pieces.push_back({tail_.data(), tail_.size()});
  }
  for (size_t offset = 0; offset < size; offset += kPieceSize) {
    pieces.push_back({data + offset, std::min(kPieceSize, size - offset)});
  }
  ended_ = true;
  return EndPieces(pieces);
}

bool PiecewiseZlibStream::Finish() {
  if (failed_) return false;
  if (!ended_) {
    std::vector<Piece> pieces;
    if (!tail_.empty()) pieces.push_back({tail_.data(), tail_.size()});
    ended_ = true;
    if (!EndPieces(pieces)) return false;
  }
  return EmitTrailer();
}

bool PiecewiseZlibStream::EndPieces(const std::vector<Piece>& pieces) {
  if (!CompressPieces(pieces, true)) return false;
  // With no input at all, an empty final block (fixed Huffman codes, just
  // the end-of-block code) is the DEFLATE data.
  static constexpr uint8_t kEmptyFinalBlock[2] = {0x03, 0x00};
  if (pieces.empty() && !Emit(kEmptyFinalBlock, 2)) return false;
  return true;
}

bool PiecewiseZlibStream::EmitTrailer() {
  uint8_t trailer[kAdler32Bytes];
  StoreAdler32(trailer, static_cast<uint32_t>(adler_));
  return Emit(trailer, kAdler32Bytes);
}

std::vector<uint8_t> PiecewiseZlibStream::TakeOutputBuffer() {
  if (spareOutputs_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(spareOutputs_.back());
  spareOutputs_.pop_back();
  return buffer;
}

void PiecewiseZlibStream::ReturnOutputBuffer(std::vector<uint8_t>&& buffer) {
  spareOutputs_.push_back(std::move(buffer));
}

bool PiecewiseZlibStream::WriteFilled(uint64_t totalSize, const Fill& fill) {
  DeflatedPieces none(0);
  return WriteFilled(totalSize, fill, none);
}

bool PiecewiseZlibStream::WriteFilled(uint64_t totalSize, const Fill& fill,
                                         DeflatedPieces& ahead) {
  if (failed_) return false;
  if (written_ != 0 || ended_ || (totalSize_ != kSizeUnknown && totalSize != totalSize_)) {
    failed_ = true;  // not the whole input of a fresh stream
    return false;
  }
  if (totalSize == 0) return true;  // Finish ends the empty stream
  written_ = totalSize;
  ended_ = true;
  return CompressPieces(
      PieceCount(totalSize),
      [&](size_t i, std::vector<uint8_t>& scratch) {
        scratch.resize(PieceSizeOf(i, totalSize));
        fill(PieceOffset(i), scratch.size(), scratch.data());
        return Piece{scratch.data(), scratch.size()};
      },
      true, ahead.TotalSize() == totalSize ? &ahead : nullptr);
}

bool PiecewiseZlibStream::CompressPieces(const std::vector<Piece>& pieces, bool final) {
  return CompressPieces(
      pieces.size(), [&](size_t i, std::vector<uint8_t>&) { return pieces[i]; }, final);
}

bool PiecewiseZlibStream::CompressPieces(size_t count, const PieceSource& source, bool final,
                                            DeflatedPieces* ahead) {
  if (!headerWritten_) {
    headerWritten_ = true;
    if (!Emit(kZlibHeader, kZlibHeaderBytes)) return false;
  }
  std::vector<DeflatedPieceResult> results(count);
  std::vector<std::vector<uint8_t>> outputs(count);
  // Each piece is written out as soon as it and all before it are done, by
  // whichever worker finds it next in line, while the others compress on:
  // one writer at a time, in order, so the output is that of writing them
  // all afterwards. The mutex also guards the spare output buffers.
  std::mutex mutex;
  std::vector<uint8_t> done(count, 0);
  size_t next = 0;
  bool writing = false;
  auto writePiece = [&](size_t i) {
    if (failed_) return;
    if (!results[i].ok) {
      failed_ = true;
      return;
    }
    adler_ = adler32_combine(adler_, results[i].adler, static_cast<z_off_t>(results[i].input));
    Emit(outputs[i].data(), results[i].size);
  };
  ParallelFor(count, workers_, [&](size_t i) {
    if (ahead != nullptr && ahead->made_[i].result.ok) {
      results[i] = ahead->made_[i].result;
      outputs[i] = std::move(ahead->made_[i].output);
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex);
        outputs[i] = TakeOutputBuffer();
      }
      try {
        thread_local std::vector<uint8_t> scratch;
        const Piece piece = source(i, scratch);
        outputs[i].resize(OutputRoom(piece.size));
        results[i] = DeflatePiece(piece.data, piece.size, final && i + 1 == count, outputs[i]);
        results[i].input = piece.size;
      } catch (const std::bad_alloc&) {
        results[i].ok = false;
      }
    }
    std::unique_lock<std::mutex> lock(mutex);
    done[i] = 1;
    if (writing) return;  // the writer takes this piece when its turn comes
    writing = true;
    while (next < count && done[next] != 0) {
      const size_t k = next++;
      lock.unlock();
      writePiece(k);
      lock.lock();
      ReturnOutputBuffer(std::move(outputs[k]));
    }
    writing = false;
  });
  if (failed_ || next != count) {
    failed_ = true;
    return false;
  }
  return true;
}

}  // namespace r1k
