// Reading a whole file, and writing all of a text to a descriptor: the two loops that every part
// keeping a file of its own needs. Both go on after EINTR and after short counts; a failure says
// which step failed and its errno, so that each caller words its message as it always has.
//
// Plain functions on descriptors; any thread may call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mmlgw::file {

struct ReadError {
  enum class Step { kOpen, kRead };
  Step step;
  int err;  // errno
};

// What the file at `path` holds from its start, at most `maxBytes` of it. A directory opens and
// then fails to read (EISDIR); the text may be empty.
std::expected<std::string, ReadError> ReadWholeFile(const std::string& path,
                                                    size_t maxBytes = SIZE_MAX);

// Writes all of `bytes` at the descriptor's offset. False, with errno set, when a write fails or
// takes nothing; what went out before then stays written.
bool WriteAll(int fd, std::string_view bytes);

// The same from `offset` on (pwrite), leaving the descriptor's offset where it was.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

// The same on a socket, without SIGPIPE when the peer has gone (EPIPE then).
bool SendAll(int fd, std::string_view bytes);

}  // namespace mmlgw::file
