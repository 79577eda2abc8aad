// Files as owned descriptors, closed when the owner goes out of scope
// (errors from closing are ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_sink.h"

namespace r1k {

class File {
 public:
  File() = default;
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Read only: no creation, no truncation. On failure the result is not
  // valid() and *error holds the errno value.
  static File OpenForReading(const std::string& path, int* error);
  // Created when missing (mode 0666 less the umask), truncated when a
  // regular file, opened for reading and writing. A symbolic link, FIFO,
  // device, socket or directory at the path fails (not followed, not
  // waited for, left unchanged).
  static File CreateForWriting(const std::string& path, int* error);

  bool valid() const { return fd_ >= 0; }

  // One read request of up to size bytes: the count read, 0 at the end of
  // the file, -1 on error with *error set.
  long ReadOnce(uint8_t* buffer, size_t size, int* error);
  // Reads from the current position to the end of the file.
  bool ReadToEnd(std::vector<uint8_t>& out);
  // Reads exactly `size` bytes at `offset`, leaving the position alone, so
  // that several threads may read at once; false when the file ends early
  // or a read fails.
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const;
  // The size of a regular file; false for anything else (a pipe, say).
  bool RegularSize(uint64_t& size) const;
  // Goes back to the start of the file; false where that is impossible (a
  // pipe, say).
  bool Rewind();
  // Writes all bytes, resuming after short writes; false on the first error.
  bool WriteAll(const uint8_t* data, size_t size);

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A ByteSink writing straight into a file.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override {
    return file_.WriteAll(data, size);
  }

 private:
  File& file_;
};

// The operating system's description of an errno value in lower case, such
// as "no such file or directory".
std::string ErrorReason(int error);

}  // namespace r1k
