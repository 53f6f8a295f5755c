// The server loop of every front end: listen, accept, admit, hand each connection to a thread of
// its own, stop. The parts that are the same for SSH, Telnet and the metrics endpoint live here
// once, above all the one rule for accept failures; what differs (what a service says, what it
// does with a connection, whether a failure ends it) comes in as hooks.
//
// Accept failures back off: the first waits 5 ms, each further one in a row twice as long, up to
// 1 s, and a connection accepted starts again at 5 ms. Most failures are a lack of descriptors
// or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) that passes as connections end: retrying at once
// would spin on a full descriptor table, and a long fixed pause would leave clients waiting
// after the burst has gone.
//
// Use: construct, Start() (opens the listener), then Serve() on the thread that is to run the
// loop. Stop() may come from any thread at any time. The hooks run on the thread that called
// Serve(), one at a time, except `serve`, which runs on each connection's own thread, possibly
// many at once. A connection's thread holds the admission and the hooks itself, so it may
// outlive the server (the process ending under it); whatever `serve` uses must be owned by the
// hook or live as long as the process.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "lib/net/admission.h"

namespace mmlgw::net {

// An admitted connection, as its own thread is handed it.
struct Accepted {
  int fd = -1;                 // the thread's from here on: `serve` closes it
  sockaddr_storage peer{};     // the client's address, from the accept itself
  Admission::Startup startup;  // its place among the connections logging in; give it back once
                               // the login has ended, either way
};

// A failed accept, and the wait before the next try if the service goes on.
struct AcceptFailure {
  int error = 0;           // accept4's errno
  bool transient = false;  // out of descriptors or memory: EMFILE, ENFILE, ENOBUFS, ENOMEM
  std::chrono::milliseconds pause{0};
};

struct TcpServerOptions {
  std::string hostPort;  // "host:port" as ListenTcp takes it
  AdmissionOptions admission{};
};

// Only `serve` is required; a hook left empty does nothing, and an empty `acceptFailed` goes on
// after every failure.
struct TcpServerHooks {
  // Runs one admitted connection to its end, on a thread of its own.
  std::function<void(Accepted)> serve{};
  // A look at each new connection before admission. False turns it away: the hook may write to
  // it, and the loop closes it afterwards.
  std::function<bool(int fd)> screen{};
  // Admission had no place for the connection; the loop closes it afterwards.
  std::function<void(const sockaddr_storage& peer, Admission::Refusal why)> refused{};
  // An accept failed. True: try again after `failure.pause`. False: Serve() ends with `failure`.
  std::function<bool(const AcceptFailure& failure)> acceptFailed{};
  // No thread could be started for a connection (a process or cgroup limit); the loop closes it
  // afterwards and goes on. Its startup place has already been given back.
  std::function<void(const std::system_error& error)> noThread{};
};

class TcpServer {
 public:
  // Only takes the settings: nothing is opened yet.
  TcpServer(TcpServerOptions options, TcpServerHooks hooks);
  // Closes the listener. Serve() must have returned, or never have been called.
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Opens the listener; the error is worded as ListenTcp words it. Call once, before Serve().
  std::expected<void, std::string> Start();

  // Accepts connections on the calling thread until Stop() (then it returns a value) or until
  // `acceptFailed` says no (then it returns that failure). Needs a successful Start().
  std::expected<void, AcceptFailure> Serve();

  // Ends Serve() soon, also from the middle of a back-off pause; no connection is taken after
  // it. Any thread may call, any number of times, also before Start() or Serve().
  void Stop();

  // The port listened on (useful when the options asked for port 0); 0 before Start().
  uint16_t port() const;

 private:
  struct Shared;

  bool Stopping();
  // Waits `pause` unless the stop comes first; whether it came.
  bool PauseUnlessStopped(std::chrono::milliseconds pause);
  void HandOff(int fd, const sockaddr_storage& peer);

  const std::string hostPort_;
  const std::shared_ptr<Shared> shared_;  // also held by every connection's thread
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  int listener_ = -1;      // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace mmlgw::net
