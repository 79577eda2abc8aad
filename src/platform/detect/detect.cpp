// The detector's file side: one open, one read of the first 512 bytes, and
// the log line and exit when either fails.
#include "detect.h"

#include <array>

#include "platform/system/clock.h"
#include "platform/system/file.h"
#include "platform/system/process.h"

namespace r1k {
namespace {

constexpr size_t kHeaderSize = 512;

// Writes "YYYY/MM/DD HH:MM:SS <text>\n" to standard error in one write and
// ends the process with status 1.
[[noreturn]] void LogAndExit(const std::string& text) {
  WriteStandardError(LocalTimeStamp() + " " + text + "\n");
  ExitProcess(1);
}

}  // namespace

Result<std::string> DetectImageType(const std::string& path) {
  int error = 0;
  File file = File::OpenForReading(path, &error);
  if (!file.valid()) LogAndExit("open " + path + ": " + ErrorReason(error));

  // The sniffer always sees the whole buffer: what one read does not fill
  // stays zero, and no second read is made.
  std::array<uint8_t, kHeaderSize> header{};
  const long count = file.ReadOnce(header.data(), header.size(), &error);
  if (count < 0) LogAndExit("read " + path + ": " + ErrorReason(error));
  if (count == 0) LogAndExit("EOF");

  std::string mediaType = SniffMediaType(header);
  if (!IsKnownImageType(mediaType)) return Error{"Invalid image type"};
  return mediaType;
}

}  // namespace r1k
