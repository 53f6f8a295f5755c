/*
 * Turns dotted text into arcs and back, compares arcs and names types; a failed parse is returned
 * as a message.
 */
#include "lib/snmp/value.h"

#include <charconv>

namespace snmp {

std::expected<Oid, std::string> ParseOid(std::string_view text) {
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("empty object identifier");
  Oid oid;
  // Each pass reads the arc before the first dot. A trailing dot leaves an empty arc for the next
  // pass, so "1.3." is rejected.
  while (true) {
    size_t dot = text.find('.');
    std::string_view arc = text.substr(0, dot);
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(arc.data(), arc.data() + arc.size(), value);
    // from_chars stops at the first character that is not a digit: "3x" gives 3 with the x left
    // over, which only the end check catches. A value above 4294967295 sets ec.
    if (arc.empty() || ec != std::errc() || end != arc.data() + arc.size()) {
      return std::unexpected("bad object identifier: " + std::string(text));
    }
    oid.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return oid;
}

std::string OidToString(const Oid& oid) {
  std::string text;
  for (uint32_t arc : oid) {
    text.push_back('.');
    text += std::to_string(arc);
  }
  return text;
}

bool OidHasPrefix(const Oid& oid, const Oid& prefix) {
  // The size test comes first because std::equal reads prefix.size() arcs from oid.
  return prefix.size() <= oid.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kInteger:
      return "Integer";
    case Type::kOctetString:
      return "OctetString";
    case Type::kNull:
      return "Null";
    case Type::kObjectIdentifier:
      return "ObjectIdentifier";
    case Type::kIpAddress:
      return "IPAddress";
    case Type::kCounter32:
      return "Counter32";
    case Type::kGauge32:
      return "Gauge32";
    case Type::kTimeTicks:
      return "TimeTicks";
    case Type::kOpaque:
      return "Opaque";
    case Type::kCounter64:
      return "Counter64";
    case Type::kNoSuchObject:
      return "NoSuchObject";
    case Type::kNoSuchInstance:
      return "NoSuchInstance";
    case Type::kEndOfMibView:
      return "EndOfMibView";
  }
  return "Unknown";
}

}  // namespace snmp
