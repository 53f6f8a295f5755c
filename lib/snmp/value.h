// SNMP values, object identifiers and variable bindings.
//
// Contract: plain data. An Oid is a list of arcs; OIDs order component by component, a prefix
// before its extensions (std::vector's operator<, the order of get-next). ParseOid accepts
// dotted decimal with or without a leading dot and rejects anything else.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace snmp {

// BER tags of the value types of SMIv2, and the three exception values of SNMPv2.
enum class Type : uint8_t {
  kInteger = 0x02,
  kOctetString = 0x04,
  kNull = 0x05,
  kObjectIdentifier = 0x06,
  kIpAddress = 0x40,
  kCounter32 = 0x41,
  kGauge32 = 0x42,
  kTimeTicks = 0x43,
  kOpaque = 0x44,
  kCounter64 = 0x46,
  kNoSuchObject = 0x80,
  kNoSuchInstance = 0x81,
  kEndOfMibView = 0x82,
};

using Oid = std::vector<uint32_t>;

// One value of any type; only the member that belongs to `type` is meaningful.
struct Value {
  Type type = Type::kNull;
  int64_t integer = 0;  // kInteger
  uint64_t number = 0;  // kCounter32, kGauge32, kTimeTicks, kCounter64
  std::string bytes;    // kOctetString, kOpaque, kIpAddress (4 bytes)
  Oid oid;              // kObjectIdentifier

  static Value Integer(int64_t v) {
    Value value;
    value.type = Type::kInteger;
    value.integer = v;
    return value;
  }
  static Value OctetString(std::string v) {
    Value value;
    value.type = Type::kOctetString;
    value.bytes = std::move(v);
    return value;
  }
  static Value Unsigned(Type t, uint64_t v) {
    Value value;
    value.type = t;
    value.number = v;
    return value;
  }
  static Value ObjectId(Oid v) {
    Value value;
    value.type = Type::kObjectIdentifier;
    value.oid = std::move(v);
    return value;
  }
  static Value Null() { return {}; }
  static Value Exception(Type t) {
    Value value;
    value.type = t;
    return value;
  }

  bool IsException() const {
    return type == Type::kNoSuchObject || type == Type::kNoSuchInstance ||
           type == Type::kEndOfMibView;
  }
};

struct VarBind {
  Oid oid;
  Value value;
};

// "1.3.6.1" or ".1.3.6.1" to arcs; each arc must fit 32 bits; at least one arc.
std::expected<Oid, std::string> ParseOid(std::string_view text);
// Dotted decimal with a leading dot: ".1.3.6.1".
std::string OidToString(const Oid& oid);
// True when `prefix` is a prefix of (or equal to) `oid`.
bool OidHasPrefix(const Oid& oid, const Oid& prefix);
// The name of the type: "Integer", "OctetString", "Null", "ObjectIdentifier", "IPAddress",
// "Counter32", "Gauge32", "TimeTicks", "Opaque", "Counter64", "NoSuchObject", "NoSuchInstance",
// "EndOfMibView".
std::string_view TypeName(Type type);

}  // namespace snmp
