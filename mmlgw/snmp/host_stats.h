// Host statistics served by the SNMP agent: sysUpTime.0, the IF-MIB interface table and the
// UCD-SNMP-MIB memory, load, system statistics and disk groups, read from this host.
#pragma once

#include <vector>

#include "mmlgw/snmp/served_object.h"

namespace mmlgw::snmpservice {

// In the order sysUpTime.0, IF-MIB, memory, systemStats, laTable, dskTable. Interfaces and disks
// are those found when this is called; the values are read at each get.
std::vector<ServedObject> HostStatisticsObjects();

}  // namespace mmlgw::snmpservice
