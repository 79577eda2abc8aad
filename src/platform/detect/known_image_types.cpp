// The acceptance test for a sniffed media type: its subtype must occur
// inside one of the image file extensions this detector knows.
#include <array>

#include "detect.h"

namespace r1k {
namespace {

constexpr std::array<std::string_view, 17> kImageExtensions = {
    "apng", "avif", "bmp", "gif",  "ico", "jfif", "jpeg", "jpg",  "pjp",
    "pjpeg", "png", "svg", "svgz", "tif", "tiff", "webp", "xbm",
};

// Length of the "image/" prefix; the test looks only at what follows it.
constexpr size_t kPrefixLength = 6;

}  // namespace

bool IsKnownImageType(std::string_view mediaType) {
  // The bytes after the first six are compared whatever those six are; an
  // empty remainder would occur in every extension, so it is not accepted.
  if (mediaType.size() <= kPrefixLength) return false;
  const std::string_view subtype = mediaType.substr(kPrefixLength);
  for (std::string_view extension : kImageExtensions) {
    if (extension.find(subtype) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace r1k
