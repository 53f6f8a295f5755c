#include "mmlgw/snmp/host_stats.h"

namespace mmlgw::snmpservice {

std::vector<ServedObject> HostStatisticsObjects() { return {}; }

}  // namespace mmlgw::snmpservice
