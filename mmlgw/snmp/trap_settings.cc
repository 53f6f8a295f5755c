#include "mmlgw/snmp/trap_settings.h"

#include <algorithm>
#include <ctime>

namespace mmlgw::snmpservice {
namespace {

snmp::UserSecrets UserOf(const SNMPService& service) {
  return snmp::UserSecrets{.name = service.UserName,
                           .auth = snmp::AuthProtocolFromWord(service.AuthProto),
                           .auth_pass = service.AuthPass,
                           .priv = snmp::PrivProtocolFromWord(service.PrivProto),
                           .priv_pass = service.PrivPass};
}

}  // namespace

snmp::NotifierSettings NotifierSettingsOf(const SNMPService& service) {
  // An empty target is this host; IPv4 loopback exists everywhere, so a receiver bound to
  // 127.0.0.1 gets the notifications too (the resolver's "local host" may be ::1 first).
  std::string target = service.TrapTarget.empty() ? "127.0.0.1" : service.TrapTarget;
  return snmp::NotifierSettings{.target_host = target,
                                .target_port = service.TrapPort,
                                .user = UserOf(service),
                                .engine_id = service.EngineID,
                                .engine_boots = service.EngineBootsOfThisStart(),
                                .context_name = kTrapContextName,
                                .timeout_ms = NotificationTimeoutSeconds(service) * 1000,
                                .sys_uptime = UnixSecondsModulo32};
}

snmp::ReceiverSettings ReceiverSettingsOf(const SNMPService& service) {
  return snmp::ReceiverSettings{.user = UserOf(service),
                                .engine_id = service.EngineID,
                                .engine_boots = service.EngineBootsOfThisStart()};
}

int NotificationTimeoutSeconds(const SNMPService& service) {
  if (service.TimeOut <= 0) return kDefaultTimeOut;
  // Kept within what a millisecond count of type int holds.
  return static_cast<int>(std::min<int64_t>(service.TimeOut, 2'000'000));
}

uint16_t PeriodicTrapSeconds(const SNMPService& service) {
  return service.TrapTick == 0 ? kDefaultTrapTick : service.TrapTick;
}

uint32_t UnixSecondsModulo32() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace mmlgw::snmpservice
