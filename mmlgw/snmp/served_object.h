// An object that the SNMP agent serves.
#pragma once

#include <functional>
#include <string>

#include "lib/snmp/value.h"

namespace mmlgw::snmpservice {

struct ServedObject {
  std::string oid;  // dotted decimal, with or without a leading dot
  snmp::Type type = snmp::Type::kNull;
  std::function<snmp::Value()> get;                  // empty: not readable
  std::function<void(const snmp::Value&)> set;       // empty: read-only
};

}  // namespace mmlgw::snmpservice
