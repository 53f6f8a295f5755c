#include "mmlgw/snmp/snmp_service.h"

namespace mmlgw::snmpservice {

// Placeholder until the notification service is built.
void SNMPService::StartTrapServer() {}

}  // namespace mmlgw::snmpservice
