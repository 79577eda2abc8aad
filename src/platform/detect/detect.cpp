#include "detect.h"

namespace r1k {
Result<std::string> DetectImageType(const std::string&) { return Error{"Invalid image type"}; }
std::string SniffMediaType(std::span<const uint8_t>) { return "application/octet-stream"; }
bool IsKnownImageType(std::string_view) { return false; }
}  // namespace r1k
