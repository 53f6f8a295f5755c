// BER encoding and decoding of the SNMP subset of ASN.1 (X.690, definite lengths only).
//
// Contract: the writer functions append one complete TLV to `out`. The Reader never reads past
// the bytes it was given, accepts only single-byte tags and definite lengths of at most four
// length bytes, and checks every length against the bytes that remain before using it, so a
// length field can never make it read or allocate more than the input holds. It keeps no state
// beyond a view of the input: nesting is followed only as deep as the caller enters sequences,
// and SNMP's structure is fixed, so no input can cause recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/snmp/value.h"

namespace snmp::ber {

inline constexpr uint8_t kSequence = 0x30;

// Writers.
void AppendLength(std::string& out, size_t length);
void AppendHeader(std::string& out, uint8_t tag, size_t length);
void AppendInteger(std::string& out, int64_t value, uint8_t tag = 0x02);
void AppendUnsigned(std::string& out, uint64_t value, uint8_t tag);
void AppendOctets(std::string& out, std::string_view bytes, uint8_t tag = 0x04);
void AppendNull(std::string& out, uint8_t tag = 0x05);
// Fails for an identifier of fewer than two arcs, a first arc above 2, or a second arc of 40
// or more under a first arc 0 or 1.
std::expected<void, std::string> AppendOid(std::string& out, const Oid& oid);
// Appends the value in the encoding of its type; fails only for an unencodable identifier.
std::expected<void, std::string> AppendValue(std::string& out, const Value& value);
// `content` wrapped as one TLV with `tag` (a SEQUENCE by default).
std::string Wrap(std::string_view content, uint8_t tag = kSequence);

// One decoded TLV. `content` is a view into the input given to the first Reader, so its position
// in the original bytes is known (USM patches the authentication parameters in place).
struct Tlv {
  uint8_t tag = 0;
  std::string_view content;
};

class Reader {
 public:
  explicit Reader(std::string_view input) : rest_(input) {}

  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

  // Reads any TLV.
  std::expected<Tlv, std::string> Next();
  // Reads a TLV that must have `tag`, and returns a Reader over its content.
  std::expected<Reader, std::string> Enter(uint8_t tag = kSequence);
  std::expected<int64_t, std::string> ReadInteger(uint8_t tag = 0x02);
  std::expected<std::string_view, std::string> ReadOctets(uint8_t tag = 0x04);
  std::expected<Oid, std::string> ReadOid();
  // Reads one value of any SNMP type, exceptions included.
  std::expected<Value, std::string> ReadValue();

 private:
  std::string_view rest_;
};

// Decodes the content of a primitive TLV.
std::expected<int64_t, std::string> DecodeInteger(std::string_view content);
std::expected<uint64_t, std::string> DecodeUnsigned(std::string_view content, int bits);
std::expected<Oid, std::string> DecodeOid(std::string_view content);
std::expected<Value, std::string> DecodeValue(uint8_t tag, std::string_view content);

}  // namespace snmp::ber
