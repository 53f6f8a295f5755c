// SNMP values and object identifiers.
#pragma once

#include <cstdint>
#include <string>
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
  int64_t integer = 0;    // kInteger
  uint64_t number = 0;    // kCounter32, kGauge32, kTimeTicks, kCounter64
  std::string bytes;      // kOctetString, kOpaque, kIpAddress (4 bytes)
  Oid oid;                // kObjectIdentifier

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
};

}  // namespace snmp
