#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "large_buffer.h"
#include "parallel.h"

namespace r1k {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File File::OpenForReading(const std::string& path, int* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) *error = errno;
  return File(fd);
}

// The output's name can be guessed, so whoever may write to its directory
// may have put something there first. The open follows no symbolic link
// at the name (O_NOFOLLOW) and waits for no reader of a FIFO or for a
// device (O_NONBLOCK); only a regular file is then kept, and only then
// truncated, so that nothing else is changed.
File File::CreateForWriting(const std::string& path, int* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno;
    return File();
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    return File();
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return File();
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = errno;
    return File();
  }
  int truncated;
  do {
    truncated = ::ftruncate(fd, 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) {
    *error = errno;
    return File();
  }
  return file;
}

long File::ReadOnce(uint8_t* buffer, size_t size, int* error) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return static_cast<long>(n);
}

namespace {

// Regular files of at least this size are read by several threads, each a
// piece of at least kPieceBytes: copying megabytes out of the page
// cache, and the page faults of the fresh buffer, then take a fraction of
// the time.
constexpr size_t kParallelReadBytes = size_t{2} << 20;
constexpr size_t kPieceBytes = size_t{1} << 20;

// Reads [offset, offset + size) into buffer with pread, resuming after
// short reads; false when the file ends early or a read fails.
bool ReadAt(int fd, uint8_t* buffer, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// The first `size` bytes from the current position, in parallel pieces;
// the position then follows them. False (position unchanged) when any piece
// could not be read whole, as when the file shrinks meanwhile.
bool ReadPieces(int fd, uint8_t* buffer, size_t size) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return false;
  const size_t pieces = std::min<size_t>(size / kPieceBytes, LogicalProcessorCount());
  std::atomic<bool> whole{true};
  ParallelFor(pieces, 0, [&](size_t i) {
    const size_t begin = size * i / pieces;
    const size_t end = size * (i + 1) / pieces;
    if (!ReadAt(fd, buffer + begin, end - begin, start + static_cast<off_t>(begin))) whole = false;
  });
  return whole && ::lseek(fd, start + static_cast<off_t>(size), SEEK_SET) >= 0;
}

// Makes `out` an empty vector able to hold `capacity` bytes without moving,
// with its pages already brought in, each piece's share on a thread of the
// pieces (one system call each) rather than a fault per page on this thread
// while the buffer is cleared. Where the system cannot, the clearing faults
// them in as before.
void ReserveFaultedIn(std::vector<uint8_t>& out, size_t capacity) {
  std::vector<uint8_t>().swap(out);
  out.reserve(capacity);
  uint8_t* const data = out.data();
  const size_t pieces = std::max<size_t>(
      1, std::min<size_t>(capacity / kPieceBytes, LogicalProcessorCount()));
  ParallelFor(pieces, 0, [&](size_t i) {
    const size_t begin = capacity * i / pieces;
    const size_t end = capacity * (i + 1) / pieces;
    FaultInPages(data + begin, end - begin);
  });
}

}  // namespace

bool File::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
  if (offset > static_cast<uint64_t>(INT64_MAX) - size) return false;
  return r1k::ReadAt(fd_, buffer, size, static_cast<off_t>(offset));
}

bool File::RegularSize(uint64_t& size) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::Rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }

bool File::ReadToEnd(std::vector<uint8_t>& out) {
  struct stat st {};
  size_t capacity = 1 << 16;
  size_t expected = 0;  // the bytes from here to the end, as far as known
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && position >= 0 && st.st_size > position) {
    expected = static_cast<size_t>(st.st_size - position);
    capacity = expected + 1;  // +1 sees the end at once
  }
  try {
    if (expected >= kParallelReadBytes) ReserveFaultedIn(out, capacity);
    AssignZeros(out, capacity);
  } catch (...) {
    return false;
  }
  size_t used = 0;
  if (expected >= kParallelReadBytes && ReadPieces(fd_, out.data(), expected)) used = expected;
  for (;;) {
    if (used == out.size()) {
      try {
        out.resize(out.size() * 2);
      } catch (...) {
        return false;
      }
    }
    const ssize_t n = ::read(fd_, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return true;
}

bool File::WriteAll(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string ErrorReason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace r1k
