/*
 * Reads a file into a string through a bounded buffer, and writes a text out completely through
 * one shared retry loop. WriteAll, WriteAllAt and SendAll differ only in the system call they hand
 * to WriteAllWith, which keeps the unwritten rest and calls again until nothing is left.
 */
#include "lib/file/file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mmlgw::file {
namespace {

// `write` writes from the front of what it is given and returns what write(2) would.
template <class Write>
bool WriteAllWith(std::string_view bytes, Write write) {
  while (!bytes.empty()) {
    const ssize_t n = write(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, ReadError> ReadWholeFile(const std::string& path, size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadError{ReadError::Step::kOpen, errno});
  std::string text;
  char buffer[65536];
  while (text.size() < maxBytes) {
    // The request shrinks to what the limit still allows: with maxBytes 70000, a full first read
    // leaves 4464 to ask for.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - text.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{ReadError::Step::kRead, err});
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool WriteAll(int fd, std::string_view bytes) {
  return WriteAllWith(
      bytes, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  return WriteAllWith(bytes, [fd, &offset](std::string_view rest) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), offset);
    // Moves in step with the prefix WriteAllWith drops; an interrupted call returns -1 and must
    // not move it.
    if (n > 0) offset += n;
    return n;
  });
}

bool SendAll(int fd, std::string_view bytes) {
  return WriteAllWith(bytes, [fd](std::string_view rest) {
    return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  });
}

}  // namespace mmlgw::file
