// The agent's UDP loop: the engine set up from this host and the configured users, then one
// answer per request.
#include "lib/snmp/agent.h"
#include "lib/snmp/udp.h"
#include "mmlgw/snmp/agent_engine.h"
#include "mmlgw/snmp/snmp_service.h"
#include "mmlgw/snmp/stderr_log.h"

namespace mmlgw::snmpservice {
namespace {

constexpr size_t kMaxRequestSize = 4096;

}  // namespace

void SNMPService::StartSNMPServer() {
  std::vector<snmp::AgentObject> served;
  for (ServedObject& object : handleOIDs()) {
    auto oid = snmp::ParseOid(object.oid);
    if (!oid) continue;
    served.push_back({std::move(*oid), object.type, std::move(object.get), std::move(object.set)});
  }

  snmp::AgentConfig config;
  config.communities = Communities;
  config.read_only_communities = ReadOnlyCommunities;
  config.engine.engine_id = AgentEngineID(HostIdentifier());
  // Before the bind: once the agent answers, its boots are on disk.
  config.engine.boots = EngineBootsOfThisStart();
  config.engine_time = [this] { return EngineTimeNow(); };
  auto user =
      snmp::MakeUser(UserName, snmp::AuthProtocolFromWord(AuthProto), AuthPass,
                     snmp::PrivProtocolFromWord(PrivProto), PrivPass, config.engine.engine_id);
  if (user) {
    config.user = std::move(*user);
  } else {
    // The error names the missing pass phrase, never its value.
    stderrlog::Printf("SNMPv3 user {} is not served: {}", UserName, user.error());
  }
  snmp::Agent agent(std::move(config), std::move(served));

  auto socket = snmp::UdpSocket::Bind(ListenHost);
  if (!socket) stderrlog::PrintfAndExit("Error in listen: {}", socket.error());
  while (true) {
    auto request = socket->Receive(kMaxRequestSize);
    if (!request) continue;
    auto response = agent.Handle(request->data);
    if (response) (void)socket->SendTo(*response, request->from);
  }
}

}  // namespace mmlgw::snmpservice
