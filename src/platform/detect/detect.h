// The image-type detector: sniffs the first 512 bytes of a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/image/result.h"

namespace r1k {

// The media type of the file at path when it names an image type this
// detector knows; Error{"Invalid image type"} otherwise. When the file cannot
// be opened, or its one read of up to 512 bytes fails or finds the file
// empty, writes the log line to standard error and ends the process with
// status 1.
Result<std::string> DetectImageType(const std::string& path);

// The media type of a resource of unknown type, from its first bytes (the
// whole 512-byte header buffer, zero filled past the data read).
std::string SniffMediaType(std::span<const uint8_t> header);

// True when the text after the first six bytes of mediaType occurs inside
// one of the known image file extensions.
bool IsKnownImageType(std::string_view mediaType);

}  // namespace r1k
