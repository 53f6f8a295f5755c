// The SNMP agent and notification service shared record.
#pragma once

#include "mmlgw/config/config.h"

namespace mmlgw::snmpservice {

// Filled from the snmpServer section; shared by the agent task and the trap task.
// (Fields and the managed values are added as the agent is built.)
class SNMPService {
 public:
  explicit SNMPService(const config::SnmpServerConfig& config);
  // Serves SNMP requests for ever; a bind failure ends the process with status 1.
  void StartSNMPServer();
  // Runs the notification sender, event monitor and receiver; see its implementation.
  void StartTrapServer();
};

}  // namespace mmlgw::snmpservice
