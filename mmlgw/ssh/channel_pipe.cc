#include "mmlgw/ssh/channel_pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace mmlgw {
namespace {

void Signal(int fd) {
  const uint64_t one = 1;
  // A full counter is still readable, which is all a waiter needs; nothing to handle.
  [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

// Waits until `fd` is readable; EINTR counts as a wake, the caller looks again either way.
void WaitReadableFd(int fd) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, -1);
}

}  // namespace

ChannelPipe::ChannelPipe(int connectionWake, bool terminal, int width, int height)
    : connectionWake_(connectionWake),
      terminal_(terminal),
      workerWake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      width_(width),
      height_(height) {}

ChannelPipe::~ChannelPipe() {
  if (workerWake_ >= 0) close(workerWake_);
}

void ChannelPipe::WakeWorker() { Signal(workerWake_); }
void ChannelPipe::WakeConnection() { Signal(connectionWake_); }

void ChannelPipe::Drain() {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = read(workerWake_, &count, sizeof count);
}

template <typename Ready>
void ChannelPipe::WaitFor(Ready ready) {
  for (;;) {
    // Drained before looking, so a wake that comes after the look leaves the descriptor readable.
    Drain();
    {
      std::lock_guard lock(mu_);
      if (ready()) return;
    }
    WaitReadableFd(workerWake_);
  }
}

std::expected<ShellChannel::Input, std::string> ChannelPipe::Read() {
  Input input;
  bool wasFull = false;
  WaitFor([&] {
    if (interrupted_) {
      interrupted_ = false;
      input.interrupted = true;
      return true;
    }
    if (resized_) {
      resized_ = false;
      return true;
    }
    if (stopping_ && !closed_) {
      input.ended = true;
      input.stopping = true;
      return true;
    }
    if (!input_.empty() && !closed_) {
      wasFull = input_.size() >= kMaxQueuedInput;
      input.bytes = std::move(input_);
      input_.clear();
      return true;
    }
    if (closed_ || inputEnded_) {
      input.ended = true;
      return true;
    }
    return false;
  });
  // The connection stopped reading from libssh while the queue was full.
  if (wasFull) WakeConnection();
  return input;
}

ShellChannel::Input ChannelPipe::TryRead() {
  Input input;
  bool wasFull = false;
  {
    std::lock_guard lock(mu_);
    if (!closed_ && !stopping_) {
      wasFull = input_.size() >= kMaxQueuedInput;
      input.bytes = std::move(input_);
      input_.clear();
    }
    input.ended = input.bytes.empty() && (closed_ || stopping_ || inputEnded_);
    input.stopping = stopping_;
  }
  if (wasFull) WakeConnection();
  return input;
}

void ChannelPipe::Queue(std::string_view bytes, bool stderrStream) {
  if (bytes.empty()) return;
  WaitFor([&] { return closed_ || outputBytes_ < kMaxQueuedOutput; });
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (!output_.empty() && output_.back().stderrStream == stderrStream) {
      output_.back().bytes.append(bytes);
    } else {
      output_.push_back({std::string(bytes), stderrStream});
    }
    outputBytes_ += bytes.size();
  }
  WakeConnection();
}

void ChannelPipe::Write(std::string_view bytes) { Queue(bytes, false); }
void ChannelPipe::WriteStderr(std::string_view bytes) { Queue(bytes, true); }

bool ChannelPipe::WaitReadable(int fd) {
  for (;;) {
    Drain();
    {
      std::lock_guard lock(mu_);
      if (closed_ || stopping_) return false;
      // The caller checks its stop token and ends the command itself.
      if (command_ && command_->stop_requested()) return true;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {workerWake_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return false;
    if (p[0].revents != 0) return !ending();
  }
}

int ChannelPipe::Width() const {
  std::lock_guard lock(mu_);
  return width_;
}

int ChannelPipe::Height() const {
  std::lock_guard lock(mu_);
  return height_;
}

std::stop_token ChannelPipe::BeginCommand() {
  std::lock_guard lock(mu_);
  command_.emplace();
  interrupted_ = false;
  return command_->get_token();
}

void ChannelPipe::EndCommand() {
  std::lock_guard lock(mu_);
  command_.reset();
  interrupted_ = false;
}

bool ChannelPipe::ending() const {
  std::lock_guard lock(mu_);
  return closed_ || stopping_;
}

void ChannelPipe::Finish(std::optional<int> status) {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    exitStatus_ = status;
  }
  WakeConnection();
}

bool ChannelPipe::WantsInput() const {
  std::lock_guard lock(mu_);
  return !closed_ && !inputEnded_ && input_.size() < kMaxQueuedInput;
}

void ChannelPipe::PushInput(std::string_view bytes) {
  std::optional<std::stop_source> interrupt;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    const size_t key = LastInterruptKey(bytes);
    if (terminal_ && command_ && key != std::string_view::npos) {
      input_.clear();
      bytes.remove_prefix(key + 1);
      if (!command_->stop_requested()) {
        interrupt = *command_;
        interrupted_ = true;
      }
    }
    input_.append(bytes);
  }
  // The command's stop callbacks run here, on this thread, outside the pipe's lock.
  if (interrupt) interrupt->request_stop();
  WakeWorker();
}

size_t ChannelPipe::LastInterruptKey(std::string_view bytes) {
  static constexpr std::string_view kPasteStart = "\x1b[200~";
  static constexpr std::string_view kPasteEnd = "\x1b[201~";
  size_t key = std::string_view::npos;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the marker's length is kept: a marker may come split over two pieces of input.
    pasteTail_.push_back(bytes[i]);
    if (pasteTail_.size() > kPasteStart.size()) pasteTail_.erase(0, 1);
    if (pasteTail_ == kPasteStart) pasting_ = true;
    if (pasteTail_ == kPasteEnd) pasting_ = false;
    if (bytes[i] == kInterruptKey && !pasting_) key = i;
  }
  return key;
}

void ChannelPipe::EndInput() {
  {
    std::lock_guard lock(mu_);
    inputEnded_ = true;
  }
  WakeWorker();
}

void ChannelPipe::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    output_.clear();
    outputBytes_ = 0;
  }
  WakeWorker();
}

void ChannelPipe::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  WakeWorker();
}

void ChannelPipe::Resize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    if (width > 0) width_ = width;
    if (height > 0) height_ = height;
    resized_ = true;
  }
  WakeWorker();
}

std::optional<ChannelPipe::Output> ChannelPipe::TakeOutput(size_t max) {
  std::optional<Output> taken;
  bool wasFull;
  {
    std::lock_guard lock(mu_);
    if (output_.empty() || max == 0) return std::nullopt;
    wasFull = outputBytes_ >= kMaxQueuedOutput;
    Output& front = output_.front();
    if (front.bytes.size() <= max) {
      taken = std::move(front);
      output_.pop_front();
    } else {
      taken = Output{front.bytes.substr(0, max), front.stderrStream};
      front.bytes.erase(0, max);
    }
    outputBytes_ -= taken->bytes.size();
  }
  if (wasFull) WakeWorker();
  return taken;
}

void ChannelPipe::Unwrite(Output rest) {
  if (rest.bytes.empty()) return;
  std::lock_guard lock(mu_);
  if (closed_) return;
  outputBytes_ += rest.bytes.size();
  if (!output_.empty() && output_.front().stderrStream == rest.stderrStream) {
    output_.front().bytes.insert(0, rest.bytes);
  } else {
    output_.push_front(std::move(rest));
  }
}

bool ChannelPipe::Finished() const {
  std::lock_guard lock(mu_);
  return finished_ && output_.empty();
}

std::optional<int> ChannelPipe::exitStatus() const {
  std::lock_guard lock(mu_);
  return exitStatus_;
}

}  // namespace mmlgw
