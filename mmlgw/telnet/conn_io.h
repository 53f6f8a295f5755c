// Buffered reading and writing on one connected TCP socket, for one connection's thread.
//
// Errors are sticky, as on a stream: once a read or a write has failed, every later one fails
// with the same error.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/net/deadline.h"

namespace mmlgw::telnet {

inline constexpr size_t kConnBufferSize = 4096;

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues `bytes`, sending the buffer whenever it fills. A failure shows at the next Flush.
  void Write(std::string_view bytes);
  // Sends everything queued; returns the error of this or any earlier send.
  std::expected<void, std::string> Flush();

 private:
  std::expected<void, std::string> SendAll(std::string_view bytes);

  int fd_;
  std::array<char, kConnBufferSize> buffer_;
  size_t used_ = 0;
  std::optional<std::string> error_;
};

class Reader {
 public:
  // Whatever is queued in `writer` is sent before each wait for input, so the peer always sees
  // all output before the server waits for its answer.
  Reader(int fd, Writer& writer) : fd_(fd), writer_(writer) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // From now on a wait for input that would last beyond `deadline` fails instead; nullopt
  // waits for ever.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_.reset();
    if (deadline) deadline_.emplace(*deadline);
  }

  // The next byte; an error at the end of the stream, on a failure, or past the deadline.
  std::expected<unsigned char, std::string> ReadByte();

  // Bytes up to and including the first line feed. On an error the bytes read so far come back
  // with it.
  std::string ReadLine(std::string* error = nullptr);

 private:
  std::expected<void, std::string> Fill();

  int fd_;
  Writer& writer_;
  std::optional<net::Deadline> deadline_;
  std::array<char, kConnBufferSize> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::optional<std::string> error_;
};


}  // namespace mmlgw::telnet
