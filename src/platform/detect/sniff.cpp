// The WHATWG MIME Sniffing Standard's rules for identifying a resource with
// an unknown MIME type, with the sniff-scriptable flag set: the first rule
// that matches, in the standard's order, names the type.
#include <array>
#include <string_view>

#include "detect.h"
#include "sniff_signatures.h"

namespace r1k {
namespace {

using namespace std::string_view_literals;

// One row of a pattern table. A mask byte is ANDed with the input byte
// before the comparison; an empty mask compares every byte exactly.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  const char* mediaType;
  bool skipsWhitespace = false;  // leading 09 0A 0C 0D 20 are passed over
};

bool IsWhitespace(uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

// The standard's pattern matching algorithm. Returns the index just past
// the matched bytes, or 0 when the pattern does not match.
size_t MatchPattern(std::span<const uint8_t> input, const Signature& sig) {
  if (input.size() < sig.pattern.size()) return 0;
  size_t s = 0;
  if (sig.skipsWhitespace) {
    while (s < input.size() && IsWhitespace(input[s])) ++s;
  }
  for (size_t p = 0; p < sig.pattern.size(); ++p, ++s) {
    if (s >= input.size()) return 0;
    const uint8_t mask = sig.mask.empty() ? 0xFF : static_cast<uint8_t>(sig.mask[p]);
    if ((input[s] & mask) != static_cast<uint8_t>(sig.pattern[p])) return 0;
  }
  return s;
}

// The HTML rows: the tag, compared without regard to ASCII case, after any
// leading whitespace and followed by a tag-terminating byte (20 or 3E).
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",   "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",     "<!--",
};

bool MatchesHtmlTag(std::span<const uint8_t> input, std::string_view tag) {
  // Letters are masked with DF (which folds lower case onto upper case),
  // every other byte with FF.
  std::array<char, 16> mask{};
  for (size_t i = 0; i < tag.size(); ++i) {
    mask[i] = (tag[i] >= 'A' && tag[i] <= 'Z') ? '\xDF' : '\xFF';
  }
  const size_t end =
      MatchPattern(input, {tag, std::string_view(mask.data(), tag.size()), "", true});
  return end != 0 && end < input.size() && (input[end] == 0x20 || input[end] == 0x3E);
}

// The remaining scriptable rows and the two non-scriptable tables before
// the images: XML and PDF, then PostScript and the byte order marks.
const Signature kDocumentSignatures[] = {
    {"<?xml"sv, ""sv, "text/xml", true},
    {"%PDF-"sv, ""sv, "application/pdf"},
    {"%!PS-Adobe-"sv, ""sv, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},  // UTF-16BE
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},  // UTF-16LE
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain"},  // UTF-8
};

// Image type pattern matching.
const Signature kImageSignatures[] = {
    {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"},  // Windows icon
    {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"},  // Windows cursor
    {"BM"sv, ""sv, "image/bmp"},
    {"GIF87a"sv, ""sv, "image/gif"},
    {"GIF89a"sv, ""sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"},
    {"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"},
};

// Audio or video type pattern matching, the table part.
const Signature kAudioVideoSignatures[] = {
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"},
    {"ID3"sv, ""sv, "audio/mpeg"},
    {"OggS\x00"sv, ""sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
};

// Archive type pattern matching. The standard's table prints the RAR
// signature as "Rar " 1A 07 00; RAR archives really begin "Rar!" 1A 07 00
// (versions 1.5 to 4) or "Rar!" 1A 07 01 00 (version 5), so those are the
// rows matched here.
const Signature kArchiveSignatures[] = {
    {"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"},
    {"PK\x03\x04"sv, ""sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, "application/x-rar-compressed"},
};

template <size_t N>
const char* FirstMatch(std::span<const uint8_t> input, const Signature (&table)[N]) {
  for (const Signature& sig : table) {
    if (MatchPattern(input, sig) != 0) return sig.mediaType;
  }
  return nullptr;
}

bool IsBinaryDataByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string SniffMediaType(std::span<const uint8_t> header) {
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(header, tag)) return "text/html";
  }
  if (const char* type = FirstMatch(header, kDocumentSignatures)) return type;
  if (const char* type = FirstMatch(header, kImageSignatures)) return type;
  if (const char* type = FirstMatch(header, kAudioVideoSignatures)) return type;
  if (sniff::MatchesMp4Signature(header)) return "video/mp4";
  if (sniff::MatchesWebmSignature(header)) return "video/webm";
  if (sniff::MatchesMp3WithoutId3Signature(header)) return "audio/mpeg";
  if (const char* type = FirstMatch(header, kArchiveSignatures)) return type;
  for (uint8_t b : header) {
    if (IsBinaryDataByte(b)) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace r1k
