// The operator's side of the MML round trip: a command typed into an open interactive SSH shell
// of the gateway, timed from the keystroke to the prompt after the command's output.
//
// It exists because the benchmark's Python client (paramiko) spent about 0.5 ms of its own CPU
// per command decrypting and reading the 22 KB answer, and that time was counted as the
// gateway's; under load its 50 threads also shared the two cores, and one interpreter lock,
// with the gateway. This client does the same thing in C++ with libssh, as cheaply as a client
// can, so that what is left of the round trip is the gateway's.
//
//   mml_shell_client HOST PORT USER PASSWORD PROMPT COMMAND ROUNDS
//   mml_shell_client HOST PORT USER PASSWORD PROMPT COMMAND ROUNDS turns
//   mml_shell_client HOST PORT USER PASSWORD PROMPT COMMAND ROUNDS THREADS SECONDS
//
// The first form opens one shell, waits for the first PROMPT, types COMMAND once (not timed) and
// then ROUNDS times more, and prints {"rounds": N, "round_trip_us": [...]}: the microseconds of
// every timed command.
//
// The second form does the same in turns on the one shell, which stays open: for every line on
// standard input it types COMMAND ROUNDS times and prints that line of JSON; it ends at the end of
// its input. So a benchmark can interleave an open shell's commands with other work without
// logging in again for each turn.
//
// The third form opens THREADS shells one after the other, then has each type COMMAND again and
// again from a thread of its own; the count starts once every shell has had ROUNDS answers and
// runs for SECONDS. It prints {"threads": N,
// "seconds": S, "commands": C, "commands_per_s": X}.
//
// Every answer must hold the marker below and end with PROMPT, and every wait has a deadline
// (kTimeout); any failure ends the program with a message and exit status 1, so a wrong or cut
// answer (or a prompt matched too early) never passes for a fast one.
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/net/deadline.h"
#include "lib/text/safe_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kTimeout{20};
// The end line of the benchmark's answer: without it the command did not do the work measured.
constexpr std::string_view kMarker = "(Number of results = 100)";

struct Settings {
  std::string host, user, password, prompt, command;
  int port = 0;
};

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "mml_shell_client: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One interactive shell on its own SSH session. Not thread safe: one thread per shell.
class Shell {
 public:
  explicit Shell(const Settings& s) : s_(s), session_(ssh_new()) {
    if (!session_) Die("ssh_new failed");
    long timeout = kTimeout.count();
    int nodelay = 1;
    bool process_config = false;  // ~/.ssh/config must not change what is measured
    // TCP_NODELAY as OpenSSH's client sets it for interactive sessions: otherwise a keystroke
    // can wait behind an unacknowledged window adjustment for the peer's delayed ACK (40 ms).
    // The algorithms are those the benchmark pins for every SSH comparison.
    if (ssh_options_set(session_, SSH_OPTIONS_HOST, s.host.c_str()) != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_PORT, &s.port) != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_USER, s.user.c_str()) != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout) != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_NODELAY, &nodelay) != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_KEY_EXCHANGE, "curve25519-sha256") != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_HOSTKEYS, "ssh-ed25519") != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_CIPHERS_C_S, "chacha20-poly1305@openssh.com") != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_CIPHERS_S_C, "chacha20-poly1305@openssh.com") != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &process_config) != 0) {
      Fail("options");
    }
    if (ssh_connect(session_) != SSH_OK) Fail("connect");
    // The host key is not checked: a benchmark on the loopback interface against a gateway this
    // run started itself, with a key made for the run.
    if (ssh_userauth_password(session_, nullptr, s.password.c_str()) != SSH_AUTH_SUCCESS) {
      Fail("password login");
    }
    channel_ = ssh_channel_new(session_);
    if (!channel_) Fail("new channel");
    // The terminal paramiko's invoke_shell asks for, so both clients get the same output.
    if (ssh_channel_open_session(channel_) != SSH_OK ||
        ssh_channel_request_pty_size(channel_, "vt100", 80, 24) != SSH_OK ||
        ssh_channel_request_shell(channel_) != SSH_OK) {
      Fail("shell");
    }
    ReadUntilPrompt();
  }

  ~Shell() {
    if (channel_) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Types the command and returns everything up to and including the next prompt.
  const std::string& Type() {
    const std::string line = s_.command + "\r";
    if (ssh_channel_write(channel_, line.data(), line.size()) != static_cast<int>(line.size())) {
      Fail("write");
    }
    return ReadUntilPrompt();
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    Die(what + " (" + s_.host + ":" + std::to_string(s_.port) + "): " + ssh_get_error(session_));
  }

  // Reads until the prompt shows up in what came since the last one. Only new bytes (plus the
  // prompt's length before them) are searched, so a long answer costs one pass.
  const std::string& ReadUntilPrompt() {
    data_.clear();
    const mmlgw::net::Deadline deadline = mmlgw::net::Deadline::In(kTimeout);
    char buffer[64 * 1024];
    for (;;) {
      const int left = deadline.MillisecondsLeft();
      if (left == 0) {
        Die("no prompt within " + std::to_string(kTimeout.count()) + " s; last bytes: " + Tail());
      }
      const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, left);
      if (n == SSH_ERROR) Fail("read");
      if (n == 0 && ssh_channel_is_eof(channel_)) Die("channel closed; last bytes: " + Tail());
      if (n <= 0) continue;
      const size_t from = data_.size() > s_.prompt.size() ? data_.size() - s_.prompt.size() : 0;
      data_.append(buffer, static_cast<size_t>(n));
      if (data_.find(s_.prompt, from) != std::string::npos) return data_;
    }
  }

  // The end of what was read, for failure messages.
  std::string Tail() const {
    return text::LogLineSafe(
        std::string_view(data_).substr(data_.size() > 300 ? data_.size() - 300 : 0));
  }

  const Settings& s_;
  ssh_session session_;
  ssh_channel channel_ = nullptr;
  std::string data_;
};

void CheckAnswer(const std::string& answer, std::string_view prompt) {
  if (answer.find(kMarker) == std::string_view::npos || !answer.ends_with(prompt)) {
    const std::string begins = text::LogLineSafe(std::string_view(answer).substr(0, 600));
    Die("the answer lacks \"" + std::string(kMarker) + "\" or the prompt at its end: " + begins);
  }
}

void TimedRounds(Shell& shell, const Settings& s, int rounds) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const std::string& answer = shell.Type();
    times.push_back(Micros(Clock::now() - start));
    CheckAnswer(answer, s.prompt);
  }
  std::string list;
  for (double t : times) list += (list.empty() ? "" : ", ") + std::to_string(std::lround(t));
  std::printf("{\"rounds\": %d, \"round_trip_us\": [%s]}\n", rounds, list.c_str());
  std::fflush(stdout);
}

void RoundTrips(const Settings& s, int rounds, bool turns) {
  Shell shell(s);
  CheckAnswer(shell.Type(), s.prompt);  // the warm-up: not timed
  if (!turns) {
    TimedRounds(shell, s, rounds);
    return;
  }
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) TimedRounds(shell, s, rounds);
}

void Throughput(const Settings& s, int warmup, int threads, int seconds) {
  std::atomic<long> done{0};
  std::atomic<int> warm{0};
  std::atomic<bool> stop{false};
  // The shells log in one after the other: the gateway caps the logins in progress from one
  // host, and an operator's clients would not all arrive in the same millisecond either.
  std::vector<std::unique_ptr<Shell>> shells;
  for (int t = 0; t < threads; ++t) shells.push_back(std::make_unique<Shell>(s));
  std::vector<std::thread> workers;
  for (auto& shell : shells) {
    workers.emplace_back([&, sh = shell.get()] {
      for (int i = 0; i < warmup; ++i) CheckAnswer(sh->Type(), s.prompt);
      warm.fetch_add(1);
      while (!stop.load()) {
        CheckAnswer(sh->Type(), s.prompt);
        done.fetch_add(1);
      }
    });
  }
  // The count starts once every shell has had its warm-up answers; each read has a deadline of
  // its own, and this one covers a shell that never gets going.
  const mmlgw::net::Deadline deadline = mmlgw::net::Deadline::In(kTimeout * warmup);
  while (warm.load() < threads) {
    if (deadline.Passed()) Die("the shells did not all have their warm-up answers in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const long first = done.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long counted = done.load() - first;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (std::thread& w : workers) w.join();
  std::printf("{\"threads\": %d, \"seconds\": %.3f, \"commands\": %ld, \"commands_per_s\": %.1f}\n",
              threads, elapsed, counted, static_cast<double>(counted) / elapsed);
}

int Positive(const char* text, const char* name) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 1 || value > 1'000'000) {
    Die(std::string(name) + " must be a whole number from 1 to 1000000, not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const bool turns = argc == 9 && std::string_view(argv[8]) == "turns";
  if (argc != 8 && !turns && argc != 10) {
    Die("usage: mml_shell_client HOST PORT USER PASSWORD PROMPT COMMAND ROUNDS "
        "[turns | THREADS SECONDS]");
  }
  Settings s{argv[1], argv[3], argv[4], argv[5], argv[6]};
  s.port = Positive(argv[2], "PORT");
  if (s.prompt.empty()) Die("PROMPT must not be empty");
  const int rounds = Positive(argv[7], "ROUNDS");
  if (ssh_init() != SSH_OK) Die("ssh_init failed");
  if (argc != 10) {
    RoundTrips(s, rounds, turns);
  } else {
    Throughput(s, rounds, Positive(argv[8], "THREADS"), Positive(argv[9], "SECONDS"));
  }
  std::fflush(stdout);
  ssh_finalize();
  return 0;
}
