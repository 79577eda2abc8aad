#include "zlib_stream.h"

#include <algorithm>
#include <vector>

#include "deflate_pieces.h"

namespace r1k {
namespace {

constexpr size_t kOutputBufferSize = 1 << 16;
// zlib counts input in 32-bit units; larger writes go in slices.
constexpr size_t kMaxSlice = size_t{1} << 30;

}  // namespace

bool ZlibStream::WriteFilled(uint64_t totalSize, const Fill& fill) {
  constexpr size_t kStretch = size_t{1} << 20;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(totalSize, kStretch)));
  for (uint64_t offset = 0; offset < totalSize;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), totalSize - offset));
    fill(offset, n, buffer.data());
    if (!Write(buffer.data(), n)) return false;
    offset += n;
  }
  return true;
}

SingleZlibStream::SingleZlibStream(ByteSink& out) : out_(out) {
  buffer_.reset(new uint8_t[kOutputBufferSize]);
  ready_ = deflateInit2(&zs_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  failed_ = !ready_;
  zs_.next_out = buffer_.get();
  zs_.avail_out = kOutputBufferSize;
}

SingleZlibStream::~SingleZlibStream() {
  if (ready_) deflateEnd(&zs_);
}

// Deflates what is in zs_.next_in, passing every full output buffer on; with
// Z_FINISH runs to the end of the stream and passes the rest on too.
bool SingleZlibStream::Run(int flush) {
  for (;;) {
    const int rc = deflate(&zs_, flush);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    const bool end = rc == Z_STREAM_END;
    if (zs_.avail_out == 0 || end) {
      const size_t n = kOutputBufferSize - zs_.avail_out;
      if (n != 0 && !out_.Write(buffer_.get(), n)) return false;
      zs_.next_out = buffer_.get();
      zs_.avail_out = kOutputBufferSize;
    }
    if (end) return true;
    if (flush == Z_NO_FLUSH && zs_.avail_in == 0) return true;
    if (rc == Z_BUF_ERROR && zs_.avail_out != 0) return false;  // no progress possible
  }
}

bool SingleZlibStream::Write(const uint8_t* data, size_t size) {
  while (!failed_ && size != 0) {
    const size_t n = std::min(size, kMaxSlice);
    zs_.next_in = const_cast<Bytef*>(data);  // zlib does not write through it
    zs_.avail_in = static_cast<uInt>(n);
    failed_ = !Run(Z_NO_FLUSH);
    data += n;
    size -= n;
  }
  return !failed_;
}

bool SingleZlibStream::Finish() {
  if (failed_) return false;
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  failed_ = !Run(Z_FINISH);
  return !failed_;
}

std::unique_ptr<ZlibStream> MakeZlibStream(ByteSink& out, uint64_t totalSize) {
  if (totalSize > kParallelDeflateThreshold) {
    return std::make_unique<PiecewiseZlibStream>(out, 0, totalSize);
  }
  return std::make_unique<SingleZlibStream>(out);
}

}  // namespace r1k
