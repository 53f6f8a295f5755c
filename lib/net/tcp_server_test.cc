#include "lib/net/tcp_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/net/peer_address.h"

namespace mmlgw::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the hooks saw, for the test's thread to wait on. Shared with the hooks, whose threads may
// still be on their way out when a test ends.
class Seen {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  void Hold(Accepted connection) {
    std::lock_guard lock(mu_);
    held_.push_back(std::move(connection));
    events_.push_back("served " + AddressText(held_.back().peer));
    changed_.notify_all();
  }
  // Closes the held connections and gives their places back.
  void ReleaseHeld() {
    std::lock_guard lock(mu_);
    for (Accepted& c : held_) ::close(c.fd);
    held_.clear();
  }
  // The events once there are `count`, or what there is after 10 s.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }
  ~Seen() { ReleaseHeld(); }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Accepted> held_;
};

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

std::string LocalAddress(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return AddressText(address);
}

// What the server sent before it closed the connection; "timeout" if it did not close it.
std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) return "timeout";
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// Runs the server on a thread of its own; Stop() and the join come with the fixture's end.
class TcpServerTest : public testing::Test {
 protected:
  void Start(AdmissionOptions caps, TcpServerHooks hooks) {
    server_ = std::make_unique<TcpServer>(
        TcpServerOptions{.hostPort = "127.0.0.1:0", .admission = caps}, std::move(hooks));
    auto started = server_->Start();
    ASSERT_TRUE(started) << started.error();
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  void TearDown() override {
    if (server_) {
      server_->Stop();
      if (serving_.valid()) serving_.wait();
    }
    // Places held by the test go back while the server's admission still exists.
    seen_->ReleaseHeld();
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<TcpServer> server_;
  std::future<std::expected<void, AcceptFailure>> serving_;
};

TEST_F(TcpServerTest, StopWakesTheWaitingAccept) {
  Start({}, {.serve = [seen = seen_](Accepted c) { seen->Hold(std::move(c)); }});
  // One connection through first: the loop is past its start and back in the accept.
  const int client = Connect(server_->port());
  ASSERT_EQ(seen_->WaitFor(1).size(), 1u);
  server_->Stop();
  ASSERT_EQ(serving_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(serving_.get().has_value());
  ::close(client);
}

TEST(TcpServerStopTest, StopBeforeServeEndsItAtOnce) {
  TcpServer server({.hostPort = "127.0.0.1:0"}, {.serve = [](Accepted c) { ::close(c.fd); }});
  server.Stop();
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(server.Serve().has_value());
}

struct RefusalCase {
  const char* name;
  AdmissionOptions caps;
  Admission::Refusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TcpServerRefusalTest : public TcpServerTest,
                             public testing::WithParamInterface<RefusalCase> {};

TEST_P(TcpServerRefusalTest, TurnsAwayBeyondTheCapsUntilAPlaceIsGivenBack) {
  const RefusalCase& c = GetParam();
  Start(c.caps,
        {.serve = [seen = seen_](Accepted a) { seen->Hold(std::move(a)); },
         .refused =
             [seen = seen_](const sockaddr_storage& peer, Admission::Refusal why) {
               seen->Add(fmt::format("refused {}: {}", AddressText(peer), RefusalText(why)));
             }});
  const int first = Connect(server_->port());
  // The connection's thread gets the peer from the accept.
  EXPECT_EQ(seen_->WaitFor(1).at(0), "served " + LocalAddress(first));

  const int second = Connect(server_->port());
  const std::string secondAddress = LocalAddress(second);
  EXPECT_EQ(ReadToEnd(second), "");  // closed at once
  EXPECT_EQ(seen_->WaitFor(2).at(1),
            fmt::format("refused {}: {}", secondAddress, RefusalText(c.refusal)));

  // The held place given back, the next client is served.
  seen_->ReleaseHeld();
  EXPECT_EQ(ReadToEnd(first), "");
  const int third = Connect(server_->port());
  EXPECT_EQ(seen_->WaitFor(3).at(2), "served " + LocalAddress(third));
  ::close(third);
}

INSTANTIATE_TEST_SUITE_P(Caps, TcpServerRefusalTest,
                         testing::Values(RefusalCase{"InAll",
                                                     {.maxStartups = 1, .maxStartupsPerHost = 0},
                                                     Admission::Refusal::kTooManyStartups},
                                         RefusalCase{"PerHost",
                                                     {.maxStartups = 0, .maxStartupsPerHost = 1},
                                                     Admission::Refusal::kTooManyFromHost}),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

TEST_F(TcpServerTest, ScreenTurnsAwayBeforeAdmission) {
  std::atomic<bool> full{true};
  Start({.maxStartups = 1, .maxStartupsPerHost = 1},
        {.serve = [seen = seen_](Accepted a) { seen->Hold(std::move(a)); },
         .screen =
             [&full](int fd) {
               if (!full) return true;
               (void)::send(fd, "full\r\n", 6, MSG_NOSIGNAL);
               return false;
             },
         .refused = [seen = seen_](const sockaddr_storage&,
                                   Admission::Refusal) { seen->Add("refused"); }});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadToEnd(Connect(server_->port())), "full\r\n");
  // Those turned away took no place: the one place is still free.
  full = false;
  const int client = Connect(server_->port());
  EXPECT_EQ(seen_->WaitFor(1), std::vector<std::string>{"served " + LocalAddress(client)});
  ::close(client);
}

// Runs `body` in a child process, where the descriptor limit may be lowered without harm to
// the tests, and returns what it returned.
std::string InChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string out = body();
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

// The lowest descriptor number free now: the one the next accept would take.
int LowestFreeFd() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

void SetDescriptorLimit(rlim_t soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string Describe(const AcceptFailure& f) {
  return fmt::format("{}{} {}ms", f.error == EMFILE ? "EMFILE" : std::to_string(f.error),
                     f.transient ? "" : " (not transient)", f.pause.count());
}

TEST(TcpServerBackOffTest, DoublesUpToASecondAndStopEndsThePause) {
  const std::string out = InChild([] {
    std::string log;
    std::mutex mu;
    std::condition_variable capped;
    bool atCap = false;
    int failures = 0;
    const auto countFailure = [&](const AcceptFailure& f) {
      std::lock_guard lock(mu);
      log += Describe(f) + "\n";
      if (++failures == 9) {
        atCap = true;
        capped.notify_all();
      }
      return true;
    };
    TcpServer server({.hostPort = "127.0.0.1:0"},
                     {.serve = [](Accepted c) { ::close(c.fd); }, .acceptFailed = countFailure});
    if (!server.Start()) return std::string("no listener");
    const int waiting = Connect(server.port());  // queued, never accepted
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
      std::unique_lock lock(mu);
      capped.wait(lock, [&] { return atCap; });
      stoppedAt = Clock::now();
      server.Stop();
    });
    SetDescriptorLimit(LowestFreeFd());
    const auto served = server.Serve();
    const auto afterStop = Clock::now() - stoppedAt;
    {
      std::lock_guard lock(mu);  // the stopper ends also when the cap was never reached
      atCap = true;
      capped.notify_all();
    }
    stopper.join();
    ::close(waiting);
    return log + (served ? "stopped" : "failed") +
           (afterStop < 500ms ? " during the pause" : " after the pause");
  });
  EXPECT_EQ(out,
            "EMFILE 5ms\nEMFILE 10ms\nEMFILE 20ms\nEMFILE 40ms\nEMFILE 80ms\nEMFILE 160ms\n"
            "EMFILE 320ms\nEMFILE 640ms\nEMFILE 1000ms\nstopped during the pause");
}

TEST(TcpServerBackOffTest, AnAcceptedConnectionStartsItAgain) {
  const std::string out = InChild([] {
    std::string log;
    int failures = 0;
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    const int later = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // its number taken now
    TcpServer* self = nullptr;
    TcpServer server(
        {.hostPort = "127.0.0.1:0"},
        {.serve = [](Accepted c) { ::close(c.fd); },
         // Runs between a good accept and the next: another client waits, and the descriptor
         // the loop is about to close is again the last one allowed.
         .screen =
             [&](int fd) {
               sockaddr_in address{};
               address.sin_family = AF_INET;
               address.sin_port = htons(self->port());
               address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
               if (::connect(later, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                 log += "no second client\n";
               }
               log += "accepted\n";
               SetDescriptorLimit(static_cast<rlim_t>(fd));
               return false;
             },
         .acceptFailed =
             [&](const AcceptFailure& f) {
               log += Describe(f) + "\n";
               ++failures;
               if (failures == 3) SetDescriptorLimit(before.rlim_cur);
               return failures < 5;
             }});
    self = &server;
    if (!server.Start()) return std::string("no listener");
    const int first = Connect(server.port());
    SetDescriptorLimit(LowestFreeFd());
    const auto served = server.Serve();
    ::close(first);
    ::close(later);
    return log + (served ? "stopped" : "ended with " + Describe(served.error()));
  });
  EXPECT_EQ(out,
            "EMFILE 5ms\nEMFILE 10ms\nEMFILE 20ms\naccepted\nEMFILE 5ms\nEMFILE 10ms\n"
            "ended with EMFILE 10ms");
}

}  // namespace
}  // namespace mmlgw::net
