// What a scan decoder is given, the order in which a scan visits its
// blocks (ITU T.81 A.2), and the check of restart markers between restart
// intervals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jpeg_bit_reader.h"
#include "jpeg_decode_state.h"
#include "jpeg_huffman_decode.h"

namespace r1k::jpeg_dec {

struct ScanInput {
  std::span<const uint8_t> file;
  size_t start = 0;  // first byte of the entropy-coded data
  const Frame* frame = nullptr;
  const ScanHeader* scan = nullptr;
  std::array<const HuffmanTable*, kMaxComponents> dc{};  // per scan component
  std::array<const HuffmanTable*, kMaxComponents> ac{};
  uint32_t restartInterval = 0;
  unsigned workers = 1;
};

// A scan of several components codes MCUs of h x v blocks of each, over
// the frame's MCU grid; a scan of one component codes its blocks one by
// one, only those holding samples.
struct ScanGeometry {
  bool interleaved = false;
  uint32_t mcusWide = 0;
  uint32_t mcusHigh = 0;
  uint64_t mcuCount() const { return uint64_t{mcusWide} * mcusHigh; }
};
ScanGeometry GeometryOf(const Frame& frame, const ScanHeader& scan);

// Counts MCUs and, at the end of each restart interval except the last,
// requires the next restart marker in the cycle right after the interval's
// data and resumes the reader after it.
class RestartTracker {
 public:
  RestartTracker(uint32_t interval, uint64_t mcuCount) : interval_(interval), mcuCount_(mcuCount) {}

  // Called after each MCU (or after `count` MCUs that stay within one
  // interval). `reset` is true when the caller must reset its predictions
  // (DC predictors, end-of-band runs).
  bool AfterMcu(std::span<const uint8_t> file, BitReader& reader, bool& reset, uint64_t count = 1) {
    reset = false;
    done_ += count;
    if (interval_ == 0 || done_ % interval_ != 0 || done_ == mcuCount_) return true;
    if (reader.Overrun() || reader.HoldsWholeByte()) return false;
    const size_t pos = reader.position();
    if (file.size() - pos < 2 || file[pos] != 0xFF || file[pos + 1] != 0xD0 + next_) return false;
    next_ = (next_ + 1) & 7;
    reader.Restart(pos + 2);
    reset = true;
    return true;
  }

  // Continues at MCU `mcu`, the first of a restart interval, whose data
  // begin after the marker that ended the interval before.
  void ResumeAt(uint64_t mcu) {
    done_ = mcu;
    next_ = static_cast<int>((mcu / interval_) & 7);
  }

  // MCUs left in the current restart interval.
  uint64_t UntilRestart() const {
    return interval_ == 0 ? UINT64_MAX : interval_ - done_ % interval_;
  }

 private:
  uint32_t interval_;
  uint64_t mcuCount_;
  uint64_t done_ = 0;
  int next_ = 0;
};

}  // namespace r1k::jpeg_dec
