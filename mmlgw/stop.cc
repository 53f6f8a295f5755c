#include "mmlgw/stop.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "lib/log/log.h"

namespace mmlgw::stop {
namespace {

std::atomic<bool> requested{false};

int StopFd() {
  // Created on first use, which is before the first thread starts (BlockSignals).
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  StopFd();
}

void WatchSignals(std::function<void()> onStop) {
  std::thread([onStop = std::move(onStop)] {
    const sigset_t set = StopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    log::Infof("Stopping on signal {}", signal);
    requested = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(StopFd(), &one, sizeof one);
    onStop();
    log::Info("========================= ZAFEL mmlgw stopped =========================");
    std::fflush(nullptr);
    // Other threads are still running: static destructors must not run under them.
    _exit(0);
  }).detach();
}

bool Requested() { return requested.load(); }

int Fd() { return StopFd(); }

}  // namespace mmlgw::stop
