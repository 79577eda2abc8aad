// The WHATWG MIME Sniffing algorithms that a byte pattern cannot express:
// the MP4 "ftyp" box, the WebM EBML header and a run of two MP3 frames.
#pragma once

#include <cstdint>
#include <span>

namespace r1k::sniff {

// An ISO base media file beginning with an "ftyp" box whose major or one of
// whose compatible brands starts with "mp4".
bool MatchesMp4Signature(std::span<const uint8_t> data);

// An EBML header whose DocType element, within its first 38 bytes, reads
// "webm".
bool MatchesWebmSignature(std::span<const uint8_t> data);

// An MPEG audio Layer III frame header at the first byte, followed right
// after the frame by a second frame header.
bool MatchesMp3WithoutId3Signature(std::span<const uint8_t> data);

}  // namespace r1k::sniff
