// The notification service's client and receiver settings, taken from the shared SNMP record.
#pragma once

#include <cstdint>

#include "lib/snmp/notification.h"
#include "mmlgw/snmp/snmp_service.h"

namespace mmlgw::snmpservice {

// The context name of every notification sent.
inline constexpr const char* kTrapContextName = "v3test";
// The heartbeat period used when trapTick is 0, which is no period.
inline constexpr uint16_t kDefaultTrapTick = 60;
// The notification time-out used when timeOut is 0 or less, which is no time at all.
inline constexpr int kDefaultTimeOut = 5;

// Target TrapTarget:TrapPort (an empty TrapTarget: 127.0.0.1); the configured user, sent at
// noAuthNoPriv; EngineID's bytes as they stand as authoritative and context engine ID, this
// start's engine boots; time-out NotificationTimeoutSeconds.
snmp::NotifierSettings NotifierSettingsOf(const SNMPService& service);

// The configured user, and EngineID and this start's engine boots as this engine's identity for
// informs and discovery.
snmp::ReceiverSettings ReceiverSettingsOf(const SNMPService& service);

// TimeOut, or kDefaultTimeOut for 0 or less.
int NotificationTimeoutSeconds(const SNMPService& service);

// TrapTick, or kDefaultTrapTick for 0.
uint16_t PeriodicTrapSeconds(const SNMPService& service);

// The value of sysUpTime.0 in the notifications: the current time in whole seconds since 1970,
// modulo 2^32.
uint32_t UnixSecondsModulo32();

}  // namespace mmlgw::snmpservice
