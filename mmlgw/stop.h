// The gateway's orderly stop on SIGTERM or SIGINT: stop taking connections, say goodbye to every
// open shell (each writes a notice and makes its logout update), then end the process with 0.
//
// The two signals are blocked in every thread and taken by one watching thread, so that no
// thread is interrupted in the middle of a library call. Everything here is process-wide, as
// signals are.
#pragma once

#include <chrono>
#include <functional>

namespace mmlgw::stop {

// Blocks SIGTERM and SIGINT in the calling thread and so in every thread it starts later; call
// before the first thread starts. Children started by the gateway reset their mask.
void BlockSignals();

// Starts the thread that waits for SIGTERM or SIGINT and then calls `onStop` once, on that
// thread. The process ends when `onStop` returns, with exit code 0.
void WatchSignals(std::function<void()> onStop);

// Whether the stop has begun.
bool Requested();

// A descriptor that becomes readable, and stays readable, once the stop has begun: poll loops
// watch it beside their sockets so that a wait for the client ends at once.
int Fd();

// The notice each open shell writes before it closes.
inline constexpr const char* kNotice = "\r\nThe gateway is stopping; this session is closed.\r\n";

// How long the stop waits for shells to close before the process ends anyway.
inline constexpr std::chrono::milliseconds kGoodbyeTime{4500};

}  // namespace mmlgw::stop
