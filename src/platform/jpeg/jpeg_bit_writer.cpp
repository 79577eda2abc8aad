#include "jpeg_bit_writer.h"

namespace r1k::jpeg_enc {

void BufferedOutput::Flush() {
  if (size_ != 0 && !failed_ && !sink_.Write(buffer_.data(), size_)) failed_ = true;
  size_ = 0;
}

void BitWriter::PutWord(uint32_t word) {
  // A byte of the word is FF exactly when the same byte of ~word is zero.
  const uint32_t inverted = ~word;
  const bool hasFF = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
  if (!hasFF && out_.Room() > 4) {
    uint8_t* p = out_.Tail();
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
    out_.Advance(4);
    return;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    PutStuffedByte(static_cast<uint8_t>(word >> shift));
  }
}

void BitWriter::PutWord64(uint64_t word) {
  const uint64_t inverted = ~word;
  const bool hasFF =
      ((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) != 0;
  if (hasFF || out_.Room() <= 8) {
    PutWord(static_cast<uint32_t>(word >> 32));
    PutWord(static_cast<uint32_t>(word));
    return;
  }
  uint8_t* p = out_.Tail();
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  out_.Advance(8);
}

void BitWriter::Append(const BitBuffer& buffer) {
  // Each whole word goes out behind the count_ bits pending, whose number
  // does not change; the word's own last count_ bits are then pending.
  for (uint64_t word : buffer.words_) {
    PutWord64(count_ == 0 ? word : (acc_ << (64 - count_)) | (word >> count_));
    acc_ = word;
  }
  unsigned rest = buffer.count_;
  if (rest > 32) {
    rest -= 32;
    Put(static_cast<uint32_t>(buffer.acc_ >> rest), 32);
  }
  if (rest > 0) Put(static_cast<uint32_t>(buffer.acc_ & ((uint64_t{1} << rest) - 1)), rest);
}

void BitWriter::Finish() {
  Put(0x7F, 7);
  while (count_ >= 8) {
    count_ -= 8;
    PutStuffedByte(static_cast<uint8_t>(acc_ >> count_));
  }
  count_ = 0;
  acc_ = 0;
}

}  // namespace r1k::jpeg_enc
