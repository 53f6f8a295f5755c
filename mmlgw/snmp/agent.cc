#include "mmlgw/snmp/snmp_service.h"

namespace mmlgw::snmpservice {

// Placeholder until the agent is built.
void SNMPService::StartSNMPServer() {}
std::vector<ServedObject> SNMPService::handleOIDs() { return {}; }

}  // namespace mmlgw::snmpservice
