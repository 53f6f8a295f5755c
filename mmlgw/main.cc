// mmlgw: the operator command gateway. Start-up runs in a fixed order on one thread; then the
// Telnet service and the SNMP tasks run beside the SSH accept loop, which is the main loop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "lib/global/version.h"
#include "lib/log/log.h"
#include "mmlgw/audit/audit.h"
#include "mmlgw/config/config.h"
#include "mmlgw/config/options.h"
#include "mmlgw/engine/engine.h"
#include "mmlgw/logmml/logmml.h"
#include "mmlgw/monitoring/monitoring.h"
#include "mmlgw/snmp/snmp_service.h"
#include "mmlgw/ssh/ssh_connection.h"
#include "mmlgw/ssh/ssh_server.h"
#include "mmlgw/stop.h"
#include "mmlgw/telnet/telnet.h"

namespace mmlgw {
namespace {

// Handles -v and -h, then loads the configuration into `cfg`; returns an exit code when the
// process must end here.
std::optional<int> LoadSettings(int argc, char** argv, config::YamlConfig& cfg) {
  auto options = config::ParseOptions(std::span<char* const>(argv + 1, argc - 1));
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), config::UsageText(argv[0]).c_str());
    return 2;
  }
  if (options->version) {
    std::fputs(config::VersionText().c_str(), stdout);
    return 0;
  }
  if (options->help) {
    std::fputs(config::UsageText(argv[0]).c_str(), stderr);
    return 0;
  }
  auto loaded = config::ReadConfig(options->configPath);
  if (!loaded) {
    std::printf("%s\n", loaded.error().message.c_str());
    return loaded.error().exitCode;
  }
  cfg = std::move(*loaded);
  return std::nullopt;
}

// Owned by Run() until its server thread starts; from then on it lives as long as the process.
std::unique_ptr<telnet::TelnetHandler> MakeTelnet(const config::TelnetServerConfig& c,
                                                  const dborm::Client& database,
                                                  std::shared_ptr<audit::AuditTrail> trail) {
  auto handler = std::make_unique<telnet::TelnetHandler>();
  handler->ListenAddr = c.listenAddr;
  handler->ListenPort = c.listenPort;
  handler->UserName = c.userName;
  handler->Password = c.password;
  handler->AuthType = c.authType;
  handler->MaxConnNum = c.maxConnNum;
  handler->MaxStartups = c.maxStartups;
  handler->MaxStartupsPerHost = c.maxStartupsPerHost;
  handler->TagNE = c.tagNE;
  handler->ListenHost = fmt::format("{}:{}", c.listenAddr, c.listenPort);
  handler->Audit = std::move(trail);
  handler->Database = &database;
  handler->loginGraceTime = config::MillisecondsOr(c.loginGraceTime, telnet::kLoginGraceTime);
  return handler;
}

// The endpoint is an extra: when it cannot listen the gateway serves operators without it.
std::unique_ptr<monitoring::Monitoring> StartMonitoring(const config::MetricsConfig& c,
                                                       telnet::TelnetHandler* telnet) {
  if (c.listenPort == 0) return nullptr;
  auto started = monitoring::Monitoring::Start(
      c.listenAddr, c.listenPort,
      {.sshSessions = [] { return Sessions().count(); },
       .telnetSessions = [telnet] { return telnet->sessions.count(); }});
  if (!started) {
    log::Error("Failed to listen for metrics:", started.error());
    return nullptr;
  }
  log::Infof("Metrics and health served on {}:{}", c.listenAddr, c.listenPort);
  return std::move(*started);
}

void StartSnmp(const config::SnmpServerConfig& c) {
  auto* service = new snmpservice::SNMPService(c);  // shared by both tasks for the process life
  std::thread([service] { service->StartSNMPServer(); }).detach();
  std::thread([service] { service->StartTrapServer(); }).detach();
}

int Run(int argc, char** argv) {
  // Before any thread starts, so that only the stop's watcher takes the signals.
  stop::BlockSignals();
  config::YamlConfig cfg;
  if (auto exit_code = LoadSettings(argc, argv, cfg)) return *exit_code;

  log::InitLogger(cfg.logger.file, cfg.logger.duration, cfg.logger.count, "zafel:mmlgw",
                  static_cast<log::LogLevel>(config::LogLevelOf(cfg.logger.level)));
  std::printf("ZAFEL mmlgw version: %s\n", std::string(global::Version).c_str());
  std::fflush(stdout);
  log::Info("========================= ZAFEL mmlgw startup =========================");
  log::Infof("ZAFEL mmlgw version: {} {} {}", global::Version, global::BuildTime,
             global::ToolVersion);

  // After the logger: at trace level the database client echoes its statements.
  auto built = engine::BuildEngine(cfg);
  if (!built) {
    std::printf("dborm.initDbClient err: %s\n", built.error().c_str());
    return 1;
  }
  // Used by every task until the process ends, and never destroyed under them. Held by a
  // static pointer so that it stays reachable: a leak checker then sees it kept, not lost.
  static const engine::Engine* const kEngine = built->release();
  const engine::Engine& mml = *kEngine;

  logmml::InitMmlLogger(cfg.logmml.file, cfg.logmml.duration, cfg.logmml.count, "zafel",
                        static_cast<logmml::MmlLevel>(config::LogMmlLevelOf(cfg.logmml.level)));

  auto trail = audit::OpenAuditTrail(cfg.audit.file, cfg.audit.duration, cfg.audit.count);

  std::unique_ptr<telnet::TelnetHandler> telnet = MakeTelnet(cfg.telnetServer, mml.database(), trail);
  // Before anything that counts starts.
  std::unique_ptr<monitoring::Monitoring> monitor = StartMonitoring(cfg.metrics, telnet.get());

  auto server = SshServer::Create(cfg, mml.commands(), mml.database(), trail);
  if (!server) return server.error();

  std::thread([handler = telnet.release()] { handler->StartTelnetServer(); }).detach();
  StartSnmp(cfg.snmpServer);
  SshServer* ssh = server->get();
  monitoring::Health* health = monitor ? &monitor->health() : nullptr;
  stop::WatchSignals([ssh, health] {
    if (health) health->SetSshListening(false);
    ssh->StopAccepting();
    if (!Sessions().WaitForNone(std::chrono::steady_clock::now() + stop::kGoodbyeTime)) {
      log::Error("Stopping with SSH sessions still open:", Sessions().count());
    }
  });
  if (monitor) {
    health->SetSshListening(true);
    monitor->Run([&database = mml.database()] { return database.Ping(); },
                 config::MillisecondsOr(cfg.metrics.probeInterval,
                                        monitoring::kProbeInterval));
  }
  const int code = ssh->AcceptLoop();
  if (health) health->SetSshListening(false);
  // The Telnet and SNMP threads still run: static destructors must not run under them.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace
}  // namespace mmlgw

int main(int argc, char** argv) { return mmlgw::Run(argc, argv); }
