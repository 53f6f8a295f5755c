// Where a session channel's two threads meet. libssh allows one thread per session, so the
// connection's thread alone talks to it: it reads what the client sends, writes what the channel
// has to say and answers requests for every channel of the connection. Each admitted session
// channel gets a worker thread of its own that runs the shell, the batch or the host command and
// only ever sees this pipe, through ShellChannel. So sessions of one connection run beside each
// other, and the connection keeps listening while a command blocks its worker: that is how a
// Ctrl-C reaches a command that waits for the API or the database.
//
// Both sides may call from their own thread at any time; every method is safe to call
// concurrently with the other side's. Each side is meant for one thread: the methods under
// "worker side" for the worker, those under "connection side" for the connection's thread.
// Memory is bounded both ways: input beyond kMaxQueuedInput is left in libssh (whose window then
// holds the client back), and a worker writing more than kMaxQueuedOutput ahead of the client
// waits for it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mmlgw/shell/ssh_shell.h"

namespace mmlgw {

class ChannelPipe final : public ShellChannel {
 public:
  static constexpr size_t kMaxQueuedInput = 256 * 1024;
  static constexpr size_t kMaxQueuedOutput = 1024 * 1024;
  static constexpr char kInterruptKey = '\x03';  // Ctrl-C

  // `connectionWake` is written (eventfd style, 8 bytes) whenever the connection's thread has
  // something to do for this pipe; it belongs to the caller. `terminal`: the client asked for a
  // pty, so Ctrl-C interrupts a running command.
  ChannelPipe(int connectionWake, bool terminal, int width, int height);
  ~ChannelPipe() override;
  ChannelPipe(const ChannelPipe&) = delete;
  ChannelPipe& operator=(const ChannelPipe&) = delete;

  // Whether the eventfd the worker waits on could be made; without it the pipe is unusable.
  bool ok() const { return workerWake_ >= 0; }

  // --- worker side (ShellChannel) ---
  std::expected<Input, std::string> Read() override;
  void Write(std::string_view bytes) override;
  bool WaitReadable(int fd) override;
  int Width() const override;
  int Height() const override;
  std::stop_token BeginCommand() override;
  void EndCommand() override;

  // The client's input received so far, without waiting; `ended` once it has ended and nothing
  // is left (a host command's standard input).
  Input TryRead();
  void WriteStderr(std::string_view bytes);
  // Readable whenever something changed for the worker; poll it beside other descriptors, then
  // call Drain before looking at the pipe again.
  int workerWake() const { return workerWake_; }
  void Drain();
  // The command should end: the client closed the channel, or the gateway stops.
  bool ending() const;
  // The worker is done with the channel; `status` is the exit status to send, if any.
  void Finish(std::optional<int> status);

  // --- connection side ---
  // Whether the pipe takes more input now.
  bool WantsInput() const;
  // Input from the client. While a command runs on a terminal, Ctrl-C stops it: the command's
  // stop is requested (on this thread) and the input up to the key is dropped, as a terminal
  // flushes its typeahead on an interrupt. A Ctrl-C inside a bracketed paste is text.
  void PushInput(std::string_view bytes);
  // The client sent EOF: what is queued can still be read, then the input ends.
  void EndInput();
  // The client closed the channel, or the connection is gone: the worker's waits end, its
  // writes are dropped from now on.
  void Close();
  // The gateway stops: the input ends at once (Read says so), a command's wait ends, and what
  // the worker writes still goes out, its goodbye included.
  void Stop();
  void Resize(int width, int height);

  struct Output {
    std::string bytes;
    bool stderrStream = false;
  };
  // Up to `max` bytes of queued output of one stream; nullopt when none is queued.
  std::optional<Output> TakeOutput(size_t max);
  // Gives back the part of the last output that could not be written yet.
  void Unwrite(Output rest);
  // The worker has finished and all its output has been taken.
  bool Finished() const;
  std::optional<int> exitStatus() const;

 private:
  void WakeWorker();
  void WakeConnection();
  // Waits until `ready` holds (checked under the lock).
  template <typename Ready>
  void WaitFor(Ready ready);
  void Queue(std::string_view bytes, bool stderrStream);
  // Where the last Ctrl-C typed outside a bracketed paste is in `bytes` (npos: none); follows
  // the paste markers across calls. Called under the lock.
  size_t LastInterruptKey(std::string_view bytes);

  const int connectionWake_;
  const bool terminal_;
  int workerWake_ = -1;

  mutable std::mutex mu_;
  std::string input_;
  bool inputEnded_ = false;
  bool closed_ = false;
  bool stopping_ = false;
  bool resized_ = false;
  int width_;
  int height_;
  std::deque<Output> output_;
  size_t outputBytes_ = 0;
  bool finished_ = false;
  std::optional<int> exitStatus_;
  std::optional<std::stop_source> command_;  // while a command runs
  bool interrupted_ = false;  // the running command was interrupted; Read says so once
  bool pasting_ = false;      // inside a bracketed paste of the client's terminal
  std::string pasteTail_;     // the last bytes of input, to find paste markers split in two
};

}  // namespace mmlgw
