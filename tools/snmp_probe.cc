// Test-only program: runs the SNMP agent and the notification service of a configuration file
// without the rest of the gateway, so that their end-to-end tests need no SSH or database.
//
//   snmp_probe CONFIG.yaml
#include <cstdio>
#include <thread>

#include "mmlgw/config/config.h"
#include "mmlgw/snmp/snmp_service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: snmp_probe CONFIG.yaml\n");
    return 2;
  }
  auto config = mmlgw::config::ReadConfig(argv[1]);
  if (!config) {
    std::printf("%s\n", config.error().message.c_str());
    return config.error().exitCode;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  static mmlgw::snmpservice::SNMPService service(config->snmpServer);
  std::thread agent([] { service.StartSNMPServer(); });
  std::thread traps([] { service.StartTrapServer(); });
  agent.join();
  traps.join();
  return 0;
}
