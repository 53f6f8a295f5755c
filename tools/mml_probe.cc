// mml_probe: carries out MML command lines through the SSH shell's own session, without SSH.
// Test tool.
//
//   mml_probe -c etc/mmlgw.yaml [--output json] [--authorization TEXT] [--log LEVEL]
//
// Reads the gateway's configuration (database, zafel.httpUri, zafel.connectTimeout,
// zafel.requestTimeout, sshd.mmlHome), then reads lines from standard input until their end or
// "quit", and writes to standard output exactly the text the shell would write for each, with
// line feeds as they are (the shell's terminal turns them into carriage return plus line feed).
// With --log the system log goes to standard error from LEVEL (trace ... fatal) upwards.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/log.h"
#include "mmlgw/config/config.h"
#include "mmlgw/engine/engine.h"
#include "mmlgw/shell/mml_session.h"

namespace mmlgw {
namespace {

class StderrSink final : public log::WriteSyncer {
 public:
  void Write(std::string_view line) override {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  }
  void Sync() override {}
};

// Standard output as the session's terminal; there is no operator who could go away.
class StdoutOutput final : public mmlp::LocalOutput {
 public:
  void Write(std::string_view bytes) override {
    std::cout << bytes;
    std::cout.flush();
  }
  bool WaitReadable(int fd) override {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
  }
};

int Usage() {
  std::cerr << "usage: mml_probe -c CONFIG [--output json|table] [--authorization TEXT] "
               "[--log LEVEL]\n";
  return 2;
}

int Main(int argc, char** argv) {
  std::string configPath;
  std::string outputMode = "table";
  std::string authorization;
  std::string logLevel;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    bool hasValue = i + 1 < args.size();
    if (args[i] == "-c" && hasValue) {
      configPath = args[++i];
    } else if (args[i] == "--output" && hasValue) {
      outputMode = args[++i];
    } else if (args[i] == "--authorization" && hasValue) {
      authorization = args[++i];
    } else if (args[i] == "--log" && hasValue) {
      logLevel = args[++i];
    } else {
      return Usage();
    }
  }
  if (configPath.empty()) return Usage();

  auto config = config::ReadConfig(configPath);
  if (!config) {
    std::cerr << config.error().message << "\n";
    return config.error().exitCode;
  }
  const config::YamlConfig& cfg = *config;

  auto built = engine::BuildEngine(cfg);
  if (!built) {
    std::cerr << "database client: " << built.error() << "\n";
    return 1;
  }
  const engine::Engine& mml = **built;

  // Installed after the database client, so that trace level does not switch on its statement
  // echo, which would mix with the operator's text on standard output.
  static StderrSink sink;
  if (!logLevel.empty()) {
    log::SetLogger(log::NewEmsLogger3(sink, "mml_probe",
                                      static_cast<log::LogLevel>(config::LogLevelOf(logLevel))));
  }

  StdoutOutput output;
  MmlSession session({.user = "probe",
                      .tagNE = cfg.sshd.tagNE,
                      .mmlHome = cfg.sshd.mmlHome,
                      .httpUri = cfg.zafel.httpUri,
                      .userAgent = config::GetDefaultUserAgent(),
                      .authorization = authorization,
                      .output = outputMode},
                     output, mml.commands());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (session.RunLine(line) == MmlSession::Next::kLeave) break;
  }
  return 0;
}

}  // namespace
}  // namespace mmlgw

int main(int argc, char** argv) { return mmlgw::Main(argc, argv); }
