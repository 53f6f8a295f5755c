// Test-only: runs the Telnet service alone, configured from the telnetServer and database
// sections of a gateway configuration file, so that the end-to-end tests can reach it without
// the rest of the gateway. Not installed.
//
//   telnet_probe CONFIG.yaml
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "lib/dborm/dborm.h"
#include "mmlgw/config/config.h"
#include "mmlgw/telnet/telnet.h"

int main(int argc, char** argv) {
  using namespace mmlgw;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONFIG.yaml\n", argv[0]);
    return 2;
  }
  auto loaded = config::ReadConfig(argv[1]);
  if (!loaded) {
    std::printf("%s\n", loaded.error().message.c_str());
    return loaded.error().exitCode;
  }
  const config::DbConfig& db = loaded->database;
  if (auto opened = dborm::InitDbClient(db.type, db.user, db.password, db.host, db.port, db.name,
                                        db.connParam);
      !opened) {
    std::printf("dborm.initDbClient err: %s\n", opened.error().c_str());
    return 1;
  }
  const config::TelnetServerConfig& c = loaded->telnetServer;
  telnet::TelnetHandler handler;
  handler.ListenAddr = c.listenAddr;
  handler.ListenPort = c.listenPort;
  handler.UserName = c.userName;
  handler.Password = c.password;
  handler.AuthType = c.authType;
  handler.MaxConnNum = c.maxConnNum;
  handler.TagNE = c.tagNE;
  handler.ListenHost = fmt::format("{}:{}", c.listenAddr, c.listenPort);
  handler.StartTelnetServer();
  // Like the gateway, the process lives on without the Telnet service.
  std::puts("telnet_probe: Telnet service ended");
  std::fflush(stdout);
  for (;;) pause();
}
