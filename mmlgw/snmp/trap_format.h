// The lines the notification receiver prints for each variable binding.
#pragma once

#include <string>

#include "lib/snmp/value.h"

namespace mmlgw::snmpservice {

// "OID: .1.3.6.1..., string: 6869" for an OCTET STRING binding: its bytes as lower-case hex.
std::string OctetStringLine(const snmp::VarBind& binding);

// "{Value:1765820000 Name:.1.3.6.1.2.1.1.3.0 Type:TimeTicks}": the binding as a record with
// its fields named, the value in its plain form.
std::string BindingRecord(const snmp::VarBind& binding);

// The plain form of a value: numbers in decimal, an identifier in dotted decimal with a leading
// dot, an IpAddress as a.b.c.d, texts and opaque data as their bytes, "<nil>" where there is no
// value (NULL and the exceptions).
std::string PlainValue(const snmp::Value& value);

}  // namespace mmlgw::snmpservice
