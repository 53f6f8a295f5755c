// Parts of the agent that need no socket: its own USM engine values, made from this host (the
// engine ID announced to managers and used to localise the user's keys), and the merging of the
// served objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmlgw/snmp/served_object.h"

namespace mmlgw::snmpservice {

// The host's identifier: the first line of /sys/class/dmi/id/product_uuid in lower case, else
// the 32 hex digits of /etc/machine-id, else the first line of
// /proc/sys/kernel/random/boot_id in lower case; empty when none can be read.
std::string HostIdentifier();

// 80 00 4F B8 05 (octets assigned under an enterprise number, RFC 3411), then the identifier
// text with every "-" removed, cut to 27 bytes.
std::string AgentEngineID(std::string_view host_identifier);

// `first` followed by the objects of `more` whose identifier (compared by its numbers, so a
// leading dot makes no difference) is new; each dropped one writes "Duplicate OID found: %s".
std::vector<ServedObject> MergeServedObjects(std::vector<ServedObject> first,
                                             std::vector<ServedObject> more);

}  // namespace mmlgw::snmpservice
