#include "mmlgw/telnet/conn_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "lib/file/file_io.h"
#include "lib/text/errno_text.h"

namespace mmlgw::telnet {

void Writer::Write(std::string_view bytes) {
  if (error_) return;
  while (!bytes.empty()) {
    // A full buffer is sent only when more bytes follow, so exactly 4096 bytes written into an
    // empty buffer stay queued.
    if (used_ == buffer_.size() && !Flush()) return;
    const size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

std::expected<void, std::string> Writer::Flush() {
  if (!error_ && used_ > 0) {
    auto sent = SendAll(std::string_view(buffer_.data(), used_));
    // Emptied even after a failed send: part of it may already be out, and the kept error bars
    // another try.
    used_ = 0;
    if (!sent) error_ = sent.error();
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

std::expected<void, std::string> Writer::SendAll(std::string_view bytes) {
  // Without SIGPIPE: a peer that has gone away must end this connection, not the process.
  if (!file::SendAll(fd_, bytes))
    return std::unexpected("write: " + text::ErrnoTextLowerFirst(errno));
  return {};
}

std::expected<void, std::string> Reader::Fill() {
  if (auto flushed = writer_.Flush(); !flushed) return flushed;
  for (;;) {
    if (deadline_) {
      const int left = deadline_->MillisecondsLeft();
      if (left == 0) return std::unexpected("read: i/o timeout");
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&p, 1, left);
      if (ready < 0 && errno != EINTR) {
        return std::unexpected("poll: " + text::ErrnoTextLowerFirst(errno));
      }
      if (ready <= 0) continue;  // interrupted or timed out: the deadline check decides
    }
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("read: " + text::ErrnoTextLowerFirst(errno));
    }
    if (n == 0) return std::unexpected("EOF");
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    return {};
  }
}

std::expected<unsigned char, std::string> Reader::ReadByte() {
  if (begin_ == end_) {
    if (error_) return std::unexpected(*error_);
    if (auto filled = Fill(); !filled) {
      error_ = filled.error();
      return std::unexpected(*error_);
    }
  }
  return static_cast<unsigned char>(buffer_[begin_++]);
}

std::string Reader::ReadLine(std::string* error) {
  std::string line;
  for (;;) {
    auto byte = ReadByte();
    if (!byte) {
      if (error) *error = byte.error();
      return line;
    }
    line.push_back(static_cast<char>(*byte));
    if (*byte == '\n') return line;
  }
}

}  // namespace mmlgw::telnet
