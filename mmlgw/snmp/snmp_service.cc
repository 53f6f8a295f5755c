#include "mmlgw/snmp/snmp_service.h"

#include <fmt/format.h>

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
      ListenHost(fmt::format("{}:{}", c.listenAddr, c.listenPort)),
      TrapHost(fmt::format("{}:{}", c.listenAddr, c.trapPort)),
      Communities(c.community) {}

}  // namespace mmlgw::snmpservice
