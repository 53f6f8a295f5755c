/*
 * Works out the agent's engine ID from the host and joins lists of served objects, without
 * touching the network. The identifier text read from the host is the input for the engine ID, so
 * the ID stays the same for as long as the source file that answers does.
 */
#include "mmlgw/snmp/agent_engine.h"

#include <fstream>
#include <optional>
#include <set>

#include "lib/snmp/agent.h"
#include "lib/text/ascii_case.h"
#include "lib/text/trim.h"
#include "mmlgw/snmp/stderr_log.h"

namespace mmlgw::snmpservice {
namespace {

std::optional<std::string> FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const std::string_view trimmed = text::TrimAsciiRight(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string HostIdentifier() {
  // The order matters: a later source is read only when those before it give no text.
  if (auto uuid = FirstLine("/sys/class/dmi/id/product_uuid")) return text::AsciiLower(*uuid);
  if (auto machine = FirstLine("/etc/machine-id")) return *machine;
  if (auto boot = FirstLine("/proc/sys/kernel/random/boot_id")) return text::AsciiLower(*boot);
  return "";
}

std::string AgentEngineID(std::string_view host_identifier) {
  // The explicit 5 keeps the zero octet and what follows it.
  std::string id("\x80\x00\x4f\xb8\x05", 5);
  std::string text;
  for (char c : host_identifier) {
    if (c != '-') text.push_back(c);
  }
  id += text.substr(0, 27);
  return id;
}

std::vector<ServedObject> MergeServedObjects(std::vector<ServedObject> first,
                                             std::vector<ServedObject> more) {
  std::set<snmp::Oid> seen;
  for (const ServedObject& object : first) {
    if (auto oid = snmp::ParseOid(object.oid)) seen.insert(*oid);
  }
  for (ServedObject& object : more) {
    auto oid = snmp::ParseOid(object.oid);
    if (!oid) continue;
    // Parsed numbers are compared, so ".1.3" and "1.3" are the same key; the log shows the dropped
    // object's own spelling.
    if (!seen.insert(*oid).second) {
      stderrlog::Printf("Duplicate OID found: {}", object.oid);
      continue;
    }
    first.push_back(std::move(object));
  }
  return first;
}

}  // namespace mmlgw::snmpservice
