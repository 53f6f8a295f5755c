/*
 * Turns received variable bindings into printable text. PlainValue picks the member of the value
 * that its type fills, and BindingRecord wraps that text with the name and type.
 */
#include "mmlgw/snmp/trap_format.h"

#include <fmt/format.h>

namespace mmlgw::snmpservice {

namespace {

// The loop variable is unsigned so that byte 0xff prints as "ff"; a signed char would be formatted
// as a negative number.
std::string Hex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

}  // namespace

// Prints the bytes without looking at the type, so the caller must select octet strings.
std::string OctetStringLine(const snmp::VarBind& binding) {
  return fmt::format("OID: {}, string: {}\n", snmp::OidToString(binding.oid),
                     Hex(binding.value.bytes));
}

std::string PlainValue(const snmp::Value& value) {
  using snmp::Type;
  switch (value.type) {
    case Type::kInteger:
      return std::to_string(value.integer);
    case Type::kCounter32:
    case Type::kGauge32:
    case Type::kTimeTicks:
    case Type::kCounter64:
      return std::to_string(value.number);
    case Type::kObjectIdentifier:
      return snmp::OidToString(value.oid);
    case Type::kIpAddress:
      // Only four bytes make a dotted address; any other length is shown as hexadecimal.
      if (value.bytes.size() == 4) {
        auto b = reinterpret_cast<const unsigned char*>(value.bytes.data());
        return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
      }
      return Hex(value.bytes);
    case Type::kOctetString:
      return value.bytes;
    case Type::kOpaque:
      return Hex(value.bytes);
    case Type::kNull:
    case Type::kNoSuchObject:
    case Type::kNoSuchInstance:
    case Type::kEndOfMibView:
      break;
  }
  return "<nil>";
}

std::string BindingRecord(const snmp::VarBind& binding) {
  // Doubled braces print as single ones.
  return fmt::format("{{Value:{} Name:{} Type:{}}}", PlainValue(binding.value),
                     snmp::OidToString(binding.oid), snmp::TypeName(binding.value.type));
}

}  // namespace mmlgw::snmpservice
