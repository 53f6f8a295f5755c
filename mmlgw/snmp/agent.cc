/*
 * Runs the gateway's SNMP agent: builds the list of served objects over the service's own fields,
 * sets up the engine identity and the SNMPv3 user, then answers UDP requests one after another.
 * The getters and setters point into the service rather than copying from it, so a get shows the
 * current value and a set changes the service itself. The host's identifier becomes the engine ID,
 * which must be known before the user's keys are made.
 */
#include "lib/snmp/agent.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <set>

#include "lib/snmp/udp.h"
#include "lib/text/ascii_case.h"
#include "lib/text/trim.h"
#include "mmlgw/snmp/agent_engine.h"
#include "mmlgw/snmp/host_stats.h"
#include "mmlgw/snmp/snmp_service.h"
#include "mmlgw/snmp/stderr_log.h"

namespace mmlgw::snmpservice {

namespace {

constexpr size_t kMaxRequestSize = 4096;
constexpr std::string_view kPrivateArc = ".1.3.6.1.4.1.32473.2.3.3.3";

// Missing file, failed read and blank first line all give nullopt, so a caller can simply fall
// through to its next source.
std::optional<std::string> FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const std::string_view trimmed = text::TrimAsciiRight(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A text object: get yields the stored text; set stores an octet string and writes its line.
ServedObject TextObject(std::string oid, std::string* stored, std::string set_line_oid) {
  // Both functions keep the raw pointer, so the string must outlive the object. The log OID is
  // passed separately because its spelling may differ from the served one, as with SysStatus,
  // logged without the leading dot.
  return {std::move(oid), snmp::Type::kOctetString,
          [stored] { return snmp::Value::OctetString(*stored); },
          [stored, set_line_oid](const snmp::Value& value) {
            // A value of another type is dropped without a trace: nothing stored, nothing logged.
            if (value.type != snmp::Type::kOctetString) return;
            *stored = value.bytes;
            stderrlog::Printf("Set request for OID {} with value {}", set_line_oid, *stored);
          }};
}

}  // namespace

std::string HostIdentifier() {
  if (auto uuid = FirstLine("/sys/class/dmi/id/product_uuid")) return text::AsciiLower(*uuid);
  if (auto machine = FirstLine("/etc/machine-id")) return *machine;
  // The kernel makes a new boot_id at each boot, so an engine ID resting on this last resort
  // changes with every restart of the host.
  if (auto boot = FirstLine("/proc/sys/kernel/random/boot_id")) return text::AsciiLower(*boot);
  return "";
}

std::string AgentEngineID(std::string_view host_identifier) {
  // The length is given because the second octet is zero: without it the string would end after
  // the first octet.
  std::string id("\x80\x00\x4f\xb8\x05", 5);
  std::string text;
  for (char c : host_identifier) {
    if (c != '-') text.push_back(c);
  }
  // 5 + 27 = 32 bytes, the longest engine ID SNMP allows. A UUID has 32 digits without its dashes,
  // so its last five are lost; a shorter identifier is kept whole.
  id += text.substr(0, 27);
  return id;
}

std::vector<ServedObject> MergeServedObjects(std::vector<ServedObject> first,
                                             std::vector<ServedObject> more) {
  std::set<snmp::Oid> seen;
  // Objects in `first` are only recorded, never dropped, even when their OID does not parse.
  for (const ServedObject& object : first) {
    if (auto oid = snmp::ParseOid(object.oid)) seen.insert(*oid);
  }
  for (ServedObject& object : more) {
    auto oid = snmp::ParseOid(object.oid);
    if (!oid) continue;
    // The insert also records the new OID, so a repeat within `more` is dropped as well as one
    // already in `first`.
    if (!seen.insert(*oid).second) {
      stderrlog::Printf("Duplicate OID found: {}", object.oid);
      continue;
    }
    first.push_back(std::move(object));
  }
  return first;
}

// The functions built here capture this service or pointers to its fields, so the service must
// outlive the returned list.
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
                       // TimeTicks holds 32 bits, so only the low 32 bits of the time are kept;
                       // the value starts again from 0 in 2106.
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

// Does not return once the socket is bound: the loop at the end holds the calling thread.
void SNMPService::StartSNMPServer() {
  std::vector<snmp::AgentObject> served;
  for (ServedObject& object : handleOIDs()) {
    auto oid = snmp::ParseOid(object.oid);
    if (!oid) continue;
    served.push_back({std::move(*oid), object.type, std::move(object.get), std::move(object.set)});
  }

  snmp::AgentConfig config;
  config.communities = Communities;
  config.read_only_communities = ReadOnlyCommunities;
  // Must come before MakeUser, which takes the engine ID to localise the user's keys.
  config.engine.engine_id = AgentEngineID(HostIdentifier());
  // Before the bind: once the agent answers, its boots are on disk.
  config.engine.boots = EngineBootsOfThisStart();
  // Passed as a function, not a number, because engine time moves on while the agent runs.
  config.engine_time = [this] { return EngineTimeNow(); };
  auto user =
      snmp::MakeUser(UserName, snmp::AuthProtocolFromWord(AuthProto), AuthPass,
                     snmp::PrivProtocolFromWord(PrivProto), PrivPass, config.engine.engine_id);
  // A user that cannot be made does not stop the agent; it starts without one.
  if (user) {
    config.user = std::move(*user);
  } else {
    // The error names the missing pass phrase, never its value.
    stderrlog::Printf("SNMPv3 user {} is not served: {}", UserName, user.error());
  }
  snmp::Agent agent(std::move(config), std::move(served));

  auto socket = snmp::UdpSocket::Bind(ListenHost);
  // The loop dereferences the socket unchecked, so a failed bind must end here.
  if (!socket) stderrlog::PrintfAndExit("Error in listen: {}", socket.error());
  while (true) {
    auto request = socket->Receive(kMaxRequestSize);
    // A failed receive is skipped, so one bad read does not end the service.
    if (!request) continue;
    auto response = agent.Handle(request->data);
    // No response means nothing is sent. A failed send is ignored: UDP promises no delivery, and a
    // manager that hears nothing can ask again.
    if (response) (void)socket->SendTo(*response, request->from);
  }
}

}  // namespace mmlgw::snmpservice
