// PNG decoder: a whole datastream in memory to one image layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/result.h"
#include "platform/system/file.h"

namespace r1k {

// Decodes the whole datastream. Yields Gray8, Gray16, Rgba8Premul,
// Rgba8Straight, Rgba16Premul, Rgba16Straight or Paletted by colour type,
// bit depth and tRNS; an error for anything the format does not allow.
Result<Image> DecodePng(std::span<const uint8_t> file);

// The same image from a datastream the decoder takes over: the IDAT
// payloads are joined inside it rather than copied, and its memory is freed
// as soon as the image data are inflated.
Result<Image> DecodePngFile(std::vector<uint8_t>&& file);

// A datastream taken over and decoded either whole or row by row, so that a
// consumer of rows (the resampler's first pass) need not hold the whole image.
class PngRows {
 public:
  // The whole file once more, for the rare inflate that gave the file's
  // memory back early and then needs the image data again; false when it
  // cannot be read.
  using Reread = std::function<bool(std::vector<uint8_t>& file)>;

  // Reads and checks every chunk, as DecodePngFile does, and joins the IDAT
  // payloads in place; nothing is inflated yet. Without `reread`, the file's
  // memory is kept whole until its image data are inflated.
  static Result<PngRows> Open(std::vector<uint8_t>&& file, Reread reread = {});

  // The same for a file of `size` bytes that is not read whole: the chunks
  // are walked and checked, the IDAT payloads left for the inflate, which
  // reads each as it needs it and checks its CRC then (StartInflate; only
  // the rows' way through InflateMakingRows / InflateMakingIndexRows is
  // open). An IDAT payload that cannot be read or has a wrong CRC fails
  // those. When our inflate cannot vouch for the stream, they fail with
  // kStreamGivenBack: the file must then be decoded from its whole bytes
  // (Open). `file` must outlive the object.
  static Result<PngRows> OpenFile(const File& file, uint64_t size);

  PngRows(PngRows&&) noexcept;
  PngRows& operator=(PngRows&&) noexcept;
  ~PngRows();

  // The layout and dimensions of the image; its samples are empty (a
  // paletted image has its palette as in the file).
  const Image& Shape() const;
  // True when the rows can be made one by one (MakeRows, MakeIndexRows):
  // the image is not interlaced.
  bool GivesRows() const;
  // True when every pixel is known to have full alpha before any is
  // decoded: no alpha channel and no tRNS, or only opaque palette entries.
  bool Opaque() const;

  // The whole image, as DecodePngFile yields it. Only before Inflate.
  Result<Image> Whole();

  // Inflates the image data into a buffer of their own and frees the file.
  // Null on success, else the error. With a way to read the file again, a
  // large stream's memory goes back as it is inflated; should the inflate
  // then need it again, the file is read anew and must hold the same header.
  const char* Inflate();
  // After Inflate, for an image that GivesRows and is not paletted:
  // unfilters all scanlines in place, top to bottom, and calls ready(rows)
  // each time rows [0, rows) can be read through ConvertRow, which may be
  // called from other threads from then on. False on a scanline filter type
  // above 4 (the rows from there on never become ready), for a paletted
  // image and when the rows were made already.
  bool MakeRows(const std::function<void(uint32_t rows)>& ready);
  // Row y, once ready has announced it, in the samples of Shape's layout
  // (width pixels; uint16_t at depth 16, uint8_t otherwise), as the whole
  // decode has it. Reads the unfiltered scanline only, so that any number
  // of threads may convert rows at once.
  void ConvertRow(uint32_t y, void* out) const;
  // Row y as ConvertRow would write it, read in place where the scanline's
  // bytes are that row already; null where it has to be converted.
  const void* StoredRow(uint32_t y) const;
  // Rows [0, rows) have been converted and will not be read again: the
  // memory of the inflated data before scanline rows - 1 (which unfiltering
  // the next row may still read) is given back, in whole 2 MiB pieces. May
  // be called from any thread, at any time after MakeRows has announced
  // `rows`; a count below one given before does nothing.
  void ReleaseRowsBefore(uint32_t rows);

  // True when StartInflate and InflateMakingRows / InflateMakingIndexRows
  // are the faster way to the rows: the image is not interlaced, nothing
  // was inflated yet, and its image data are large enough to pay for a
  // thread of their own but not for the inflate on many cores.
  bool StreamsInflate() const;
  // Whether a streamed inflate runs on one thread, the pace of the rows it
  // yields: true for image data inflated from memory, false for a stream
  // still in the file, inflated in rounds of several pieces where there are
  // processors for them.
  bool StreamsOnOneThread() const;
  // Starts inflating the image data on a thread of their own, for
  // InflateMakingRows or InflateMakingIndexRows to unfilter behind; until
  // then Inflate, Whole, MakeRows and MakeIndexRows are refused. Null when
  // started, else the error (Inflate's, for data that cannot be had).
  // Destroying the object stops the inflate.
  const char* StartInflate();
  // Instead of Inflate and then MakeRows: the image data are inflated on a
  // thread of their own (started here unless StartInflate did) while this
  // thread unfilters each scanline as soon as the inflate no longer needs
  // it, and calls ready(rows) as MakeRows does. Afterwards the object is as
  // after Inflate and MakeRows (the file freed, ConvertRow and
  // ReleaseRowsBefore as there), and the inflate's thread has ended. Null
  // on success, else the error: Inflate's or that of MakeRows, whichever
  // is met first; the rows announced are then of no use. Refused for what
  // MakeRows refuses and after Inflate.
  // The unfiltering keeps within kMostUnreleased bytes of image data past
  // the rows given back (ReleaseRowsBefore), so that the inflate reuses
  // their pages; once no row has been given back for kReleasePatience, it
  // goes on without waiting (a reader that reads only at the end).
  const char* InflateMakingRows(const std::function<void(uint32_t rows)>& ready);
  static constexpr size_t kMostUnreleased = size_t{4} << 20;
  static constexpr std::chrono::microseconds kReleasePatience{50000};

  // A paletted image's shape as its index rows read it: every index past
  // the file's palette is opaque black, as in the whole decode, whose
  // palette grows to the indices it meets; 256 entries.
  Paletted IndexedShape() const;
  // After Inflate, for a paletted image that GivesRows: unfilters all rows,
  // top to bottom, and calls ready(rows) each time rows [0, rows) can be
  // read through IndexRow, which may be called from other threads from then
  // on. False on a scanline filter type above 4 (the rows
  // from there on never become ready), for an image of another kind and
  // when the rows were made already.
  bool MakeIndexRows(const std::function<void(uint32_t rows)>& ready);
  // The same for a paletted image: Inflate and MakeIndexRows in one.
  const char* InflateMakingIndexRows(const std::function<void(uint32_t rows)>& ready);
  // Row y's width indices, once ready has announced it; valid as long as
  // this object.
  const uint8_t* IndexRow(uint32_t y) const;

 private:
  struct State;
  explicit PngRows(std::unique_ptr<State> state);
  const char* InflateMaking(bool paletted,
                            const std::function<void(uint32_t y, const uint8_t* row)>& row_done);
  bool KeepCloseToReader(uintptr_t row_end);
  const char* UnfilterBehindInflate(
      const std::function<void(uint32_t y, const uint8_t* row)>& row_done);
  std::unique_ptr<State> state_;
};

}  // namespace r1k
