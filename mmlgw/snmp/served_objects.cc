// The objects the agent serves: the private subtree of this element, then the host statistics.
#include <ctime>

#include "lib/snmp/agent.h"
#include "mmlgw/snmp/agent_engine.h"
#include "mmlgw/snmp/host_stats.h"
#include "mmlgw/snmp/snmp_service.h"
#include "mmlgw/snmp/stderr_log.h"

namespace mmlgw::snmpservice {
namespace {

constexpr std::string_view kPrivateArc = ".1.3.6.1.4.1.32473.2.3.3.3";

// A text object: get yields the stored text; set stores an octet string and writes its line.
ServedObject TextObject(std::string oid, std::string* stored, std::string set_line_oid) {
  return {std::move(oid), snmp::Type::kOctetString,
          [stored] { return snmp::Value::OctetString(*stored); },
          [stored, set_line_oid](const snmp::Value& value) {
            if (value.type != snmp::Type::kOctetString) return;
            *stored = value.bytes;
            stderrlog::Printf("Set request for OID {} with value {}", set_line_oid, *stored);
          }};
}

}  // namespace

std::vector<ServedObject> SNMPService::handleOIDs() {
  const std::string base(kPrivateArc);
  std::vector<ServedObject> objects;
  objects.push_back(TextObject("1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0", &SysName,
                               "1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0"));
  objects.push_back(TextObject(base + ".1.1.2.0", &SysStatus, "1.3.6.1.4.1.32473.2.3.3.3.1.1.2.0"));
  objects.push_back(TextObject(base + ".1.1.3.0", &SysDescr, base + ".1.1.3.0"));
  objects.push_back(TextObject(base + ".1.1.4.0", &SysLocation, base + ".1.1.4.0"));
  objects.push_back(TextObject(base + ".1.1.5.0", &SysContact, base + ".1.1.5.0"));
  // Wall-clock seconds since 1970, not hundredths: the value managers of this element expect.
  objects.push_back({base + ".1.1.7.0",
                     snmp::Type::kTimeTicks,
                     [] {
                       return snmp::Value::Unsigned(
                           snmp::Type::kTimeTicks,
                           static_cast<uint64_t>(std::time(nullptr)) & 0xffffffffu);
                     },
                     {}});
  objects.push_back({base + ".1.1.9.0", snmp::Type::kInteger,
                     [this] { return snmp::Value::Integer(SysService.load()); },
                     [this](const snmp::Value& value) {
                       if (value.type != snmp::Type::kInteger) return;
                       SysService.store(value.integer);
                       stderrlog::Printf("Set request for OID {}.1.1.9.0 with value {}",
                                         kPrivateArc, value.integer);
                     }});
  // The row object .1.1 is not served: a list of values has no encoding as one OCTET STRING.

  return MergeServedObjects(std::move(objects), HostStatisticsObjects());
}

}  // namespace mmlgw::snmpservice
