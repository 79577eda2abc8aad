#include "png_deflate_pieces.h"

#include <algorithm>
#include <cstring>

#include "platform/system/parallel.h"

namespace r1k {
namespace {

struct PieceResult {
  bool ok = false;
  size_t size = 0;   // compressed bytes in the output buffer
  uLong adler = 1;   // Adler-32 of the piece's input alone
};

// Deflates one piece into out (sized by the caller, so no allocation happens
// on a worker thread beyond zlib's own, which reports failure as a value).
PieceResult DeflatePiece(const uint8_t* dict, size_t dictSize, const uint8_t* in,
                         size_t inSize, bool last, std::vector<uint8_t>& out) {
  PieceResult result;
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return result;
  bool ok = dictSize == 0 ||
            deflateSetDictionary(&zs, dict, static_cast<uInt>(dictSize)) == Z_OK;
  if (ok) {
    zs.next_in = const_cast<Bytef*>(in);  // zlib does not write through it
    zs.avail_in = static_cast<uInt>(inSize);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The buffer holds the whole bound, so one call completes the piece.
    ok = zs.avail_in == 0 && zs.avail_out != 0 &&
         (last ? rc == Z_STREAM_END : rc == Z_OK);
    result.size = out.size() - zs.avail_out;
  }
  deflateEnd(&zs);
  result.ok = ok;
  result.adler = adler32_z(1L, in, inSize);
  return result;
}

}  // namespace

PiecewisePngZlibStream::PiecewisePngZlibStream(ByteSink& out, unsigned workers)
    : out_(out), workers_(workers) {}

bool PiecewisePngZlibStream::Emit(const uint8_t* data, size_t size) {
  if (!failed_ && size != 0 && !out_.Write(data, size)) failed_ = true;
  return !failed_;
}

bool PiecewisePngZlibStream::Write(const uint8_t* data, size_t size) {
  while (!failed_ && size != 0) {
    const size_t room = history_ + kPieceSize * kPiecesPerRound - data_.size();
    const size_t n = std::min(size, room);
    data_.insert(data_.end(), data, data + n);
    data += n;
    size -= n;
    if (data_.size() - history_ == kPieceSize * kPiecesPerRound && !CompressRound(false)) {
      return false;
    }
  }
  return !failed_;
}

bool PiecewisePngZlibStream::Finish() {
  if (failed_) return false;
  return CompressRound(true);
}

bool PiecewisePngZlibStream::CompressRound(bool final) {
  if (!headerWritten_) {
    static constexpr uint8_t kHeader[2] = {0x78, 0x9C};
    headerWritten_ = true;
    if (!Emit(kHeader, 2)) return false;
  }
  const size_t pending = data_.size() - history_;
  const size_t pieces = final ? (pending + kPieceSize - 1) / kPieceSize : pending / kPieceSize;
  if (outputs_.size() < pieces) outputs_.resize(pieces);
  for (size_t i = 0; i < pieces; ++i) {
    const size_t len = std::min(kPieceSize, pending - i * kPieceSize);
    // Room for the worst case, the flush marker and the final block.
    outputs_[i].resize(deflateBound(nullptr, len) + 64);
  }
  std::vector<PieceResult> results(pieces);
  ParallelFor(pieces, workers_, [&](size_t i) {
    const size_t start = history_ + i * kPieceSize;
    const size_t len = std::min(kPieceSize, data_.size() - start);
    const size_t dictSize = std::min(kWindow, start);
    results[i] = DeflatePiece(data_.data() + start - dictSize, dictSize,
                              data_.data() + start, len, final && i + 1 == pieces,
                              outputs_[i]);
  });
  size_t consumed = 0;
  for (size_t i = 0; i < pieces; ++i) {
    if (!results[i].ok) {
      failed_ = true;
      return false;
    }
    const size_t len = std::min(kPieceSize, pending - i * kPieceSize);
    adler_ = adler32_combine(adler_, results[i].adler, static_cast<z_off_t>(len));
    consumed += len;
    if (!Emit(outputs_[i].data(), results[i].size)) return false;
  }
  if (final) {
    // With no input left for a last piece, an empty final block (fixed
    // Huffman codes, just the end-of-block code) ends the DEFLATE data.
    static constexpr uint8_t kEmptyFinalBlock[2] = {0x03, 0x00};
    if (pieces == 0 && !Emit(kEmptyFinalBlock, 2)) return false;
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24),
                                static_cast<uint8_t>(adler_ >> 16),
                                static_cast<uint8_t>(adler_ >> 8),
                                static_cast<uint8_t>(adler_)};
    return Emit(trailer, 4);
  }
  // Keep the last window of compressed input as the next round's dictionary.
  const size_t end = history_ + consumed;
  const size_t keep = std::min(kWindow, end);
  std::memmove(data_.data(), data_.data() + end - keep, data_.size() - (end - keep));
  data_.resize(data_.size() - (end - keep));
  history_ = keep;
  return true;
}

}  // namespace r1k
