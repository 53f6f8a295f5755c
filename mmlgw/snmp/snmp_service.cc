#include "mmlgw/snmp/snmp_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "mmlgw/snmp/engine_state.h"
#include "mmlgw/snmp/stderr_log.h"

namespace mmlgw::snmpservice {

SNMPService::SNMPService(const config::SnmpServerConfig& c)
    : ListenAddr(c.listenAddr),
      ListenPort(c.listenPort),
      UserName(c.userName),
      AuthPass(c.authPass),
      AuthProto(c.authProto),
      PrivPass(c.privPass),
      PrivProto(c.privProto),
      EngineID(c.engineID),
      TrapPort(c.trapPort),
      TrapListen(c.trapListen),
      TrapBool(c.trapBool),
      TrapTick(c.trapTick),
      TimeOut(c.timeOut),
      TrapTarget(c.trapTarget),
      StateFile(c.stateFile),
      MonitorPeriod(c.monitorPeriod),
      ListenHost(fmt::format("{}:{}", c.listenAddr, c.listenPort)),
      TrapHost(fmt::format("{}:{}", c.listenAddr, c.trapPort)),
      Communities(c.community),
      ReadOnlyCommunities(c.roCommunity) {}

void SNMPService::StartEngine() const {
  // Callers that arrive during the first run wait for it, so the plain members it fills can be
  // read afterwards without a lock. A second run would count one start twice.
  std::call_once(engine_started_, [this] {
    EngineBoots boots = NextEngineBoots(StateFile);
    if (!boots.warning.empty()) stderrlog::Print(boots.warning);
    engine_boots_ = boots.boots;
    engine_start_ = std::chrono::steady_clock::now();
  });
}

uint32_t SNMPService::EngineBootsOfThisStart() const {
  StartEngine();
  return engine_boots_;
}

uint32_t SNMPService::EngineTimeNow() const {
  StartEngine();
  // The steady clock ignores changes to the wall clock, so engine time never runs backwards.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  engine_start_)
                     .count();
  // Engine time stops at 2^31 - 1, the highest value it may take.
  return static_cast<uint32_t>(std::min<int64_t>(seconds, 0x7fffffff));
}

}  // namespace mmlgw::snmpservice
