// mml_probe: carries out MML command lines the way the SSH shell does, without SSH. Test tool.
//
//   mml_probe -c etc/mmlgw.yaml [--output json] [--authorization TEXT] [--log LEVEL]
//
// Reads the gateway's configuration (database, zafel.httpUri, zafel.connectTimeout,
// zafel.requestTimeout, sshd.mmlHome), then reads command lines from standard input and writes
// to standard output exactly the text the shell would write for each (built-in words aside).
// With --log the system log goes to standard error from LEVEL (trace ... fatal) upwards.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/global/version.h"
#include "lib/log/log.h"
#include "lib/mmlp/parser.h"
#include "lib/mmlp/translate.h"
#include "lib/text/trim.h"
#include "mmlgw/config/config.h"

namespace mmlgw {
namespace {

class StderrSink final : public log::WriteSyncer {
 public:
  void Write(std::string_view line) override {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  }
  void Sync() override {}
};

void Write(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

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
  config::SetConfig(*config);
  const config::YamlConfig& cfg = config::GetConfig();

  const config::DbConfig& db = cfg.database;
  if (auto opened = dborm::InitDbClient(db.type, db.user, db.password, db.host, db.port, db.name,
                                        db.connParam);
      !opened) {
    std::cerr << "database client: " << opened.error() << "\n";
    return 1;
  }
  mmlp::SetApiLimits({.connectTimeoutSeconds = cfg.zafel.connectTimeout,
                      .requestTimeoutSeconds = cfg.zafel.requestTimeout,
                      .maxAnswerBytes = cfg.zafel.maxAnswerBytes,
                      .maxJsonOutputBytes = cfg.zafel.maxJsonOutputBytes});

  // Installed after the database client, so that trace level does not switch on its statement
  // echo, which would mix with the operator's text on standard output.
  static StderrSink sink;
  if (!logLevel.empty()) {
    log::SetLogger(log::NewEmsLogger3(sink, "mml_probe",
                                      static_cast<log::LogLevel>(config::LogLevelOf(logLevel))));
  }

  mmlp::MmlVar mmlVar;
  mmlVar.Version = global::Version;
  mmlVar.Output = outputMode;
  mmlVar.MmlHome = cfg.sshd.mmlHome;
  mmlVar.User = "probe";
  mmlVar.Authorization = authorization;
  mmlVar.HttpUri = cfg.zafel.httpUri;
  mmlVar.UserAgent = config::GetDefaultUserAgent();
  mmlVar.TagNE = cfg.sshd.tagNE;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string trimmed(text::TrimAscii(line));
    if (trimmed.empty()) continue;
    std::vector<mmlp::MmlCommand> commands;
    if (auto parsed = mmlp::ParseMMLCommand(trimmed, commands); !parsed) {
      Write("parse command error: " + parsed.error() + "\n");
      continue;
    }
    for (mmlp::MmlCommand& command : commands) {
      auto text = mmlp::TransMml2HttpReq(mmlVar, command);
      if (!text) {
        Write("translate MML command error: " + text.error() + "\n");
        break;
      }
      Write(*text);
    }
  }
  return 0;
}

}  // namespace
}  // namespace mmlgw

int main(int argc, char** argv) { return mmlgw::Main(argc, argv); }
