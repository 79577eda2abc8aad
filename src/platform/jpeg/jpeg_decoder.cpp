// The decoder's way through a file: markers and segments are read in order
// (jpeg_markers); a sequential scan's entropy-coded data is decoded straight
// into the component planes where it is found. The scans of a progressive
// frame are noted on the way and decoded after EOI, all together band by
// band (jpeg_progressive_bands); a four-component frame's, and a frame's of
// very many scans, are decoded one after the other into a coefficient store
// of the whole image, transformed after EOI (jpeg_progressive). The planes
// become the image's layout (jpeg_colour).
#include "jpeg_decoder.h"

#include <array>
#include <deque>
#include <new>
#include <optional>
#include <utility>

#include "jpeg_colour.h"
#include "jpeg_decode_planes.h"
#include "jpeg_decode_scan.h"
#include "jpeg_decode_sequential.h"
#include "jpeg_decode_state.h"
#include "jpeg_huffman_decode.h"
#include "jpeg_idct.h"
#include "jpeg_markers.h"
#include "jpeg_progressive.h"
#include "jpeg_progressive_bands.h"
#include "platform/system/memory.h"

namespace r1k {
namespace {

using namespace jpeg_dec;

// Below this many blocks the inverse DCT stays on the calling thread unless
// workers are asked for explicitly: for progressive frames (the parallel
// reconstruction after EOI) and for sequential ones (transform threads
// beside the entropy decoding).
constexpr uint64_t kParallelBlocks = 65536;
constexpr uint64_t kPipelineBlocks = 16384;
constexpr uint64_t kPipelineBlocksToSink = 2048;

// The work allowed to progressive scans (see WithinWorkBudget).
constexpr uint64_t kVisitBase = uint64_t{1} << 24;
constexpr uint64_t kVisitsPerByte = 1024;

// Progressive frames of more scans than this are decoded scan after scan
// over the whole image: every scan decoded together needs its cursor and
// its tables at once. Real progressions have some ten scans.
constexpr size_t kMaxBandScans = 96;

// How a progressive frame is decoded.
enum class Progressive { kBands, kWholeImage };

class JpegDecoder {
 public:
  JpegDecoder(std::span<const uint8_t> file, unsigned workers, const SampleSinkOpener* open,
              Progressive progressive = Progressive::kBands)
      : file_(file), workers_(workers), askedWorkers_(workers), open_(open), way_(progressive) {
    output_.planes = &planes_;
  }

  // True when the samples went to a sink rather than into the image.
  bool streamed() const { return output_.sink != nullptr; }

  Result<Image> Run() {
    if (file_.size() < 2 || file_[0] != 0xFF || file_[1] != kSoi) return Error{"JPEG: no SOI"};
    size_t pos = 2;
    for (;;) {
      uint8_t marker;
      if (!NextMarker(file_, pos, marker)) return Error{"JPEG: data ends before EOI"};
      if (scanOpen_) {  // the recorded scan's data end at this marker
        recorded_.back().bytes = pos - 2 - recorded_.back().start;
        scanOpen_ = false;
      }
      if (marker == kEoi) return Finish();
      if (!Segment(marker, pos)) return Error{"JPEG: malformed or unsupported segment"};
      if (recorded_.size() > kMaxBandScans) {
        // Nothing has been decoded yet, nor handed to a sink: the file is
        // decoded again, whole, and yields its image.
        return JpegDecoder(file_, askedWorkers_, nullptr, Progressive::kWholeImage).Run();
      }
    }
  }

 private:
  bool Segment(uint8_t marker, size_t& pos) {
    std::span<const uint8_t> payload;
    if (!ReadSegment(file_, pos, payload)) return false;
    switch (marker) {
      case kSof0:
      case kSof1:
      case kSof2:
        return !frame_.present && ParseFrameHeader(payload, marker, frame_);
      case kDht:
        keptDc_.fill(nullptr);
        keptAc_.fill(nullptr);
        return ParseHuffmanTables(payload, HuffmanSlots(frame_), dcTables_, acTables_);
      case kDqt:
        return ParseQuantTables(payload, quant_);
      case kDri:
        return ParseRestartInterval(payload, restartInterval_);
      case kSos:
        return Scan(payload, pos);
      case kCom:
        return true;
      default:
        if (marker >= kApp0 && marker <= kApp0 + 15) {
          NoteApplicationSegment(marker, payload, colour_);
          return true;
        }
        return false;  // other frame types, DAC, DNL, DHP, EXP, JPGn, reserved
    }
  }

  bool Scan(std::span<const uint8_t> payload, size_t& pos) {
    if (!frame_.present) return false;
    ScanHeader scan;
    if (!ParseScanHeader(payload, frame_, scan)) return false;
    ScanInput in;
    in.file = file_;
    in.start = pos;
    in.frame = &frame_;
    in.scan = &scan;
    in.restartInterval = restartInterval_;
    const bool progressive = frame_.progressive;
    const bool needsDc = !progressive || (scan.ss == 0 && scan.ah == 0);
    const bool needsAc = !progressive || scan.ss > 0;
    for (int i = 0; i < scan.count; ++i) {
      const int c = scan.comp[i];
      if (needsDc && !dcTables_[scan.dcSlot[i]].defined) return false;
      if (needsAc && !acTables_[scan.acSlot[i]].defined) return false;
      in.dc[i] = &dcTables_[scan.dcSlot[i]];
      in.ac[i] = &acTables_[scan.acSlot[i]];
      // A component's quantisation table is the one defined at its first scan.
      if (!latched_[c]) {
        const QuantTable& q = quant_[frame_.comps[c].quantSlot];
        if (!q.defined) return false;
        idct_[c] = MakeIdctTable(q.natural.data());
        latched_[c] = true;
      } else if (!progressive) {
        return false;  // a sequential frame codes each component in one scan
      }
    }
    if (!scanned_ && !Allocate(pos)) return false;
    scanned_ = true;
    in.workers = workers_;
    size_t end = 0;
    if (progressive) {
      if (!AdvanceProgression(scan, progression_)) return false;
      if (!WithinWorkBudget(scan)) return false;
      // Decoded after EOI, when every scan's place is known; the search
      // for the next marker passes over its entropy-coded data.
      if (InBands()) return Record(scan, pos);
      if (!DecodeProgressiveScan(in, coefficients_, end)) return false;
    } else {
      if (!DecodeSequentialScan(in, idct_, output_, end)) return false;
    }
    pos = end;
    return true;
  }

  bool InBands() const { return frame_.progressive && way_ == Progressive::kBands && frame_.count != 4; }

  // Notes the scan with the tables in force for it. A table is copied once
  // per definition, when the first scan uses it.
  bool Record(const ScanHeader& scan, size_t start) {
    RecordedScan& r = recorded_.emplace_back();
    r.header = scan;
    r.start = start;
    r.restartInterval = restartInterval_;
    scanOpen_ = true;
    for (int i = 0; i < scan.count; ++i) {
      r.dc[i] = Kept(dcTables_[scan.dcSlot[i]], keptDc_[scan.dcSlot[i]]);
      r.ac[i] = Kept(acTables_[scan.acSlot[i]], keptAc_[scan.acSlot[i]]);
    }
    return true;
  }

  const HuffmanTable* Kept(const HuffmanTable& table, const HuffmanTable*& kept) {
    if (kept == nullptr) kept = &keptTables_.emplace_back(table);
    return kept;
  }

  // Memory grows with what the file can describe: every block of every
  // component costs at least one bit of entropy-coded data (a DC code in
  // the first DC scan of a progressive frame; a DC and an AC code in a
  // sequential one), so a frame with more blocks than eight times the
  // remaining bytes is refused before anything is allocated.
  bool Allocate(size_t pos) {
    uint64_t blocks = 0;
    uint64_t bytes = 0;
    for (int c = 0; c < frame_.count; ++c) {
      const Component& comp = frame_.comps[c];
      blocks += uint64_t{comp.blocksWide} * comp.blocksHigh;
      bytes += uint64_t{comp.width} * comp.height;
      if (frame_.progressive) bytes += uint64_t{comp.gridWide} * comp.gridHigh * (128 + 8);
    }
    const uint64_t remaining = file_.size() - pos;
    if (blocks > SaturatingMul(remaining, 8)) return false;
    if (frame_.count > 1) bytes += SaturatingMul(uint64_t{frame_.width} * frame_.height, 4);
    if (!AllocationFits(bytes)) return false;
    blocks_ = blocks;
    if (InBands()) return true;  // the rest once every scan is known
    OpenSink();
    ChooseWorkers();
    // A sequential scan allocates its components' planes itself, off the
    // decoding thread where it can.
    for (int c = 0; c < frame_.count; ++c) {
      Plane& plane = planes_[c];
      plane.width = frame_.comps[c].width;
      plane.height = frame_.comps[c].height;
      if (frame_.progressive) AllocatePlaneFor(output_, c);
    }
    if (frame_.progressive) PrepareCoefficientStore(frame_, coefficients_);
    return true;
  }

  // Samples handed to a sink are filtered on the transform threads too:
  // then threads pay at smaller sizes.
  void ChooseWorkers() {
    const uint64_t alone = output_.sink != nullptr ? kPipelineBlocksToSink
                           : frame_.progressive    ? kParallelBlocks
                                                   : kPipelineBlocks;
    if (workers_ == 0 && blocks_ < alone) workers_ = 1;
  }

  // Every scan of a progressive frame visits each block of its components,
  // and successive approximation allows some nine hundred scans per
  // component, most of which can be a few bytes of end-of-band runs. So
  // that decoding time follows the file's size, the blocks visited by all
  // scans together may be at most kVisitsPerByte per byte of the file
  // (plus a base for small files): far more than any real progression
  // needs, which visits each block some ten times in all.
  bool WithinWorkBudget(const ScanHeader& scan) {
    const ScanGeometry g = GeometryOf(frame_, scan);
    uint64_t perMcu = 0;
    for (int i = 0; i < scan.count; ++i) {
      const Component& c = frame_.comps[scan.comp[i]];
      perMcu += g.interleaved ? uint64_t{c.h} * c.v : 1;
    }
    visits_ += g.mcuCount() * perMcu;
    return visits_ <= kVisitBase + SaturatingMul(file_.size(), kVisitsPerByte);
  }

  Result<Image> Finish() {
    if (!scanned_) return Error{"JPEG: no scan"};
    if (InBands()) {
      if (!EveryComponentCoded(frame_, progression_)) return Error{"JPEG: component without scan"};
      // The colour segments are all known now: the sink is asked for the
      // interpretation that holds.
      OpenSink();
      ChooseWorkers();
      for (int c = 0; c < frame_.count; ++c) {
        planes_[c].width = frame_.comps[c].width;
        planes_[c].height = frame_.comps[c].height;
      }
      if (!DecodeProgressiveBands(file_, frame_, recorded_, idct_, output_, workers_))
        return Error{"JPEG: malformed scan"};
    } else if (frame_.progressive) {
      if (!EveryComponentCoded(frame_, progression_)) return Error{"JPEG: component without scan"};
      if (!ReconstructProgressive(frame_, coefficients_, idct_, output_, workers_))
        return Error{"JPEG: out of memory"};
      coefficients_ = CoefficientStore{};
    } else {
      for (int c = 0; c < frame_.count; ++c)
        if (!latched_[c]) return Error{"JPEG: component without scan"};
    }
    if (streamed()) return StreamedShape();
    return AssembleImage(frame_, planes_, colour_);
  }

  // Before the first scan: a grey or YCbCr frame's samples go to a sink
  // when the opener gives one.
  void OpenSink() {
    if (open_ == nullptr) return;
    std::optional<Image> shape = PlanarShapeOf(frame_, colour_);
    if (!shape) return;
    output_.sink = (*open_)(*shape);
    if (output_.sink != nullptr) sinkShape_ = std::move(shape);
  }

  // The shape the sink was opened for. The frame stays as it was, but an
  // APP segment between the scans may have changed how its samples read
  // (RGB rather than YCbCr); then the file is decoded again, whole.
  Result<Image> StreamedShape() {
    if (PlanarShapeOf(frame_, colour_)) return std::move(*sinkShape_);
    output_.sink = nullptr;
    return JpegDecoder(file_, askedWorkers_, nullptr).Run();
  }

  std::span<const uint8_t> file_;
  unsigned workers_;
  unsigned askedWorkers_;
  const SampleSinkOpener* open_;
  SampleOutput output_;
  std::optional<Image> sinkShape_;
  Frame frame_;
  std::array<QuantTable, kTableSlots> quant_{};
  std::array<HuffmanTable, kTableSlots> dcTables_{};
  std::array<HuffmanTable, kTableSlots> acTables_{};
  uint32_t restartInterval_ = 0;
  ColourMarkers colour_;
  std::array<bool, kMaxComponents> latched_{};
  std::array<IdctTable, kMaxComponents> idct_{};
  std::array<Plane, kMaxComponents> planes_{};
  CoefficientStore coefficients_;
  Progression progression_;
  Progressive way_;
  std::vector<RecordedScan> recorded_;
  std::deque<HuffmanTable> keptTables_;  // the tables the recorded scans use
  std::array<const HuffmanTable*, kTableSlots> keptDc_{};  // copies of the current ones
  std::array<const HuffmanTable*, kTableSlots> keptAc_{};
  uint64_t blocks_ = 0;  // blocks of all components
  bool scanOpen_ = false;  // the last recorded scan's end is still to be found
  bool scanned_ = false;
  uint64_t visits_ = 0;  // blocks visited by the progressive scans so far
};

}  // namespace

Result<Image> DecodeJpegWithWorkers(std::span<const uint8_t> file, unsigned workers) {
  try {
    return JpegDecoder(file, workers, nullptr).Run();
  } catch (const std::bad_alloc&) {
    return Error{"JPEG: out of memory"};
  }
}

Result<Image> DecodeJpegStreamed(std::span<const uint8_t> file, const SampleSinkOpener& open,
                                 bool& streamed, unsigned workers) {
  streamed = false;
  try {
    JpegDecoder decoder(file, workers, &open);
    Result<Image> image = decoder.Run();
    streamed = image.ok() && decoder.streamed();
    return image;
  } catch (const std::bad_alloc&) {
    return Error{"JPEG: out of memory"};
  }
}

Result<Image> DecodeJpeg(std::span<const uint8_t> file) { return DecodeJpegWithWorkers(file, 0); }

Result<Image> DecodeJpegWholeImage(std::span<const uint8_t> file, unsigned workers) {
  try {
    return JpegDecoder(file, workers, nullptr, Progressive::kWholeImage).Run();
  } catch (const std::bad_alloc&) {
    return Error{"JPEG: out of memory"};
  }
}

}  // namespace r1k
