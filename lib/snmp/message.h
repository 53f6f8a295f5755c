// SNMP messages: the community-based forms of versions 1 and 2c (RFC 1157, RFC 1901) and the
// version 3 form of RFC 3412 with USM security parameters (RFC 3414).
//
// Contract: decoding is strict (exact structure, no trailing bytes after the message; a
// decrypted scoped PDU may be followed by padding). DecodeV3Message does no security
// processing: it returns the fields as they stand and, for an encrypted message, the ciphertext
// in `encrypted_pdu`; usm.h verifies, decrypts and encodes with keys. All functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/snmp/pdu.h"

namespace snmp {

enum class Version : int32_t { kV1 = 0, kV2c = 1, kV3 = 3 };

// The version field of any SNMP message, without decoding the rest.
std::expected<Version, std::string> PeekVersion(std::string_view datagram);

struct CommunityMessage {
  Version version = Version::kV2c;
  std::string community;
  Pdu pdu;
};

std::expected<std::string, std::string> EncodeCommunityMessage(const CommunityMessage& message);
std::expected<CommunityMessage, std::string> DecodeCommunityMessage(std::string_view datagram);

// msgFlags bits.
inline constexpr uint8_t kFlagAuth = 0x01;
inline constexpr uint8_t kFlagPriv = 0x02;
inline constexpr uint8_t kFlagReportable = 0x04;

inline constexpr int32_t kUsmSecurityModel = 3;

enum class SecurityLevel { kNoAuthNoPriv, kAuthNoPriv, kAuthPriv };

struct UsmSecurityParameters {
  std::string engine_id;  // msgAuthoritativeEngineID
  uint32_t engine_boots = 0;
  uint32_t engine_time = 0;
  std::string user_name;
  std::string auth_params;  // 12 bytes when authenticated
  std::string priv_params;  // 8 bytes (salt) when encrypted
};

struct ScopedPdu {
  std::string context_engine_id;
  std::string context_name;
  Pdu pdu;
};

struct V3Message {
  int32_t msg_id = 0;
  int32_t max_size = 65507;
  uint8_t flags = 0;
  int32_t security_model = kUsmSecurityModel;
  UsmSecurityParameters usm;
  ScopedPdu scoped;           // the plaintext scoped PDU (after decryption, when encrypted)
  std::string encrypted_pdu;  // decoding only: the ciphertext when the priv flag is set
  // Decoding only: offset of the 12 authentication-parameter bytes in the datagram, or
  // std::string::npos when the field is not 12 bytes long.
  size_t auth_params_offset = std::string::npos;
};

// The level that msgFlags claim; fails for priv without auth.
std::expected<SecurityLevel, std::string> LevelOfFlags(uint8_t flags);
uint8_t FlagsOfLevel(SecurityLevel level);

std::expected<V3Message, std::string> DecodeV3Message(std::string_view datagram);
// Decodes a plaintext scoped PDU; bytes after it (cipher padding) are ignored.
std::expected<ScopedPdu, std::string> DecodeScopedPdu(std::string_view bytes);
std::expected<std::string, std::string> EncodeScopedPdu(const ScopedPdu& scoped);

// Encodes a version 3 message whose msgData is `msg_data` (a plaintext scoped PDU TLV, or the
// encryptedPDU OCTET STRING TLV). Returns the datagram and the offset of the 12
// authentication-parameter bytes in it (npos when usm.auth_params is not 12 bytes).
struct EncodedV3 {
  std::string datagram;
  size_t auth_params_offset = std::string::npos;
};
EncodedV3 EncodeV3Frame(const V3Message& message, std::string_view msg_data);

// The engine discovery request of RFC 3414 section 4: a reportable noAuthNoPriv GetRequest with
// no bindings, empty engine ID and user name.
std::expected<std::string, std::string> EncodeDiscoveryRequest(int32_t msg_id, int32_t request_id);

}  // namespace snmp
