// SNMP PDUs (RFC 3416, and the version 1 Trap-PDU of RFC 1157) and their BER form.
//
// Contract: EncodePdu produces the complete PDU TLV; DecodePdu takes exactly one PDU TLV and
// rejects trailing bytes inside it, unknown PDU tags, and malformed bindings. For GetBulk the
// error-status and error-index fields carry non-repeaters and max-repetitions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/snmp/value.h"

namespace snmp {

enum class PduType : uint8_t {
  kGetRequest = 0xA0,
  kGetNextRequest = 0xA1,
  kResponse = 0xA2,
  kSetRequest = 0xA3,
  kTrapV1 = 0xA4,
  kGetBulkRequest = 0xA5,
  kInformRequest = 0xA6,
  kSNMPv2Trap = 0xA7,
  kReport = 0xA8,
};

// Error-status values (RFC 3416).
enum ErrorStatus : int32_t {
  kNoError = 0,
  kTooBig = 1,
  kNoSuchName = 2,
  kBadValue = 3,
  kReadOnly = 4,
  kGenErr = 5,
  kNoAccess = 6,
  kWrongType = 7,
  kWrongLength = 8,
  kWrongEncoding = 9,
  kWrongValue = 10,
  kNoCreation = 11,
  kInconsistentValue = 12,
  kResourceUnavailable = 13,
  kCommitFailed = 14,
  kUndoFailed = 15,
  kAuthorizationError = 16,
  kNotWritable = 17,
  kInconsistentName = 18,
};

// Fields of the version 1 Trap-PDU.
struct TrapV1Fields {
  Oid enterprise;
  std::string agent_address;  // 4 bytes
  int64_t generic_trap = 0;
  int64_t specific_trap = 0;
  uint32_t time_stamp = 0;
};

struct Pdu {
  PduType type = PduType::kGetRequest;
  int32_t request_id = 0;
  int32_t error_status = 0;  // GetBulk: non-repeaters
  int32_t error_index = 0;   // GetBulk: max-repetitions
  std::vector<VarBind> varbinds;
  TrapV1Fields trap;  // kTrapV1 only; its request_id, error fields are unused
};

std::expected<std::string, std::string> EncodePdu(const Pdu& pdu);
std::expected<Pdu, std::string> DecodePdu(std::string_view tlv);

std::string_view PduTypeName(PduType type);

}  // namespace snmp
