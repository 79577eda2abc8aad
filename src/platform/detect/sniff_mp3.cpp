// "Matches the signature for MP3 without ID3": an MPEG audio Layer III frame
// header at the first byte, and a second frame header exactly one frame
// length later.
//
// The standard's text of this algorithm has slips that no real MP3 file
// survives (it tests the sync bits with "and" in place of "or", picks the
// bit-rate table by the wrong version bit and uses the MPEG-1 sample rates
// for every version), so the frame arithmetic here follows ISO/IEC 11172-3
// and 13818-3, which the algorithm means to apply: an 11-bit sync, the
// bit rate and sample rate of the frame's MPEG version, and a frame length
// of 144 (MPEG-1) or 72 (MPEG-2 and 2.5) times bit rate over sample rate,
// plus one byte of padding when its bit is set.
#include <optional>

#include "sniff_signatures.h"

namespace r1k::sniff {
namespace {

// The version field (bits 4-3 of the second header byte); 0 is MPEG-2.5.
constexpr int kMpegReserved = 1, kMpeg2 = 2, kMpeg1 = 3;

// Layer III bit rates in bits per second by bit-rate index (0 is free
// format, 15 is invalid).
constexpr int kMpeg1Rates[15] = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                 112000, 128000, 160000, 192000, 224000, 256000, 320000};
constexpr int kMpeg2Rates[15] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                 64000, 80000, 96000, 112000, 128000, 144000, 160000};
// Sample rates in hertz by sample-rate index (3 is reserved), MPEG-1.
constexpr int kMpeg1SampleRates[3] = {44100, 48000, 32000};

struct FrameHeader {
  int version;
  int bitRate;
  int sampleRate;
  int padding;
};

// The frame header at offset s, when the bytes there form a valid Layer III
// header.
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data, size_t s) {
  if (s > data.size() || data.size() - s < 4) return std::nullopt;
  const uint8_t b1 = data[s + 1], b2 = data[s + 2];
  if (data[s] != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const int version = (b1 & 0x18) >> 3;
  const int layer = (b1 & 0x06) >> 1;  // 1 is Layer III, 0 reserved
  const int bitRateIndex = (b2 & 0xF0) >> 4;
  const int sampleRateIndex = (b2 & 0x0C) >> 2;
  if (version == kMpegReserved || layer != 1 || bitRateIndex == 15 || sampleRateIndex == 3) {
    return std::nullopt;
  }
  FrameHeader header;
  header.version = version;
  header.bitRate = version == kMpeg1 ? kMpeg1Rates[bitRateIndex] : kMpeg2Rates[bitRateIndex];
  // MPEG-2 halves the MPEG-1 sample rates and MPEG-2.5 quarters them.
  const int shift = version == kMpeg1 ? 0 : version == kMpeg2 ? 1 : 2;
  header.sampleRate = kMpeg1SampleRates[sampleRateIndex] >> shift;
  header.padding = (b2 & 0x02) >> 1;
  return header;
}

// The frame's length in bytes, header included; 0 for free format.
size_t FrameLength(const FrameHeader& header) {
  const int64_t samplesPerFrameOver8 = header.version == kMpeg1 ? 144 : 72;
  return static_cast<size_t>(samplesPerFrameOver8 * header.bitRate / header.sampleRate +
                             header.padding);
}

}  // namespace

bool MatchesMp3WithoutId3Signature(std::span<const uint8_t> data) {
  const std::optional<FrameHeader> first = ParseFrameHeader(data, 0);
  if (!first) return false;
  const size_t skipped = FrameLength(*first);
  if (skipped < 4 || skipped > data.size()) return false;
  return ParseFrameHeader(data, skipped).has_value();
}

}  // namespace r1k::sniff
