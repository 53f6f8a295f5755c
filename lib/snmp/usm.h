// The user-based security model (RFC 3414, RFC 3826, and the Blumenthal AES-192/256 key
// extension): keys, authentication, privacy and the usmStats counters.
//
// Contract: every primitive comes from OpenSSL libcrypto through EVP; the first use loads the
// "legacy" and "default" providers (CBC-DES needs the first, and AES and SHA-1 stop working
// without the second once the first is loaded). No function here logs anything, and no error
// text ever contains a pass phrase or a key. Functions are thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/snmp/message.h"

namespace snmp {

enum class AuthProtocol { kNone, kMd5, kSha };
enum class PrivProtocol { kNone, kDes, kAes128, kAes192, kAes256 };

// Protocol words of the configuration file, compared exactly (case included): "SHA" selects
// HMAC-SHA-96, "NoAuth" none, any other word (empty, "MD5", "sha") HMAC-MD5-96; "AES", "AES192",
// "AES256" the AES protocols, "NoPriv" none, any other word (empty, "DES") CBC-DES.
AuthProtocol AuthProtocolFromWord(std::string_view word);
PrivProtocol PrivProtocolFromWord(std::string_view word);

// RFC 3414 A.2: the user's key Ku from a pass phrase (16 bytes MD5, 20 bytes SHA-1).
// Fails for an empty pass phrase or protocol kNone.
std::expected<std::string, std::string> PasswordToKey(AuthProtocol auth, std::string_view pass);
// RFC 3414 2.6: Kul = H(Ku || engineID || Ku).
std::expected<std::string, std::string> LocalizeKey(AuthProtocol auth, std::string_view ku,
                                                    std::string_view engine_id);
// Blumenthal extension: Kul || H(Kul) || H(Kul || H(Kul)) ..., cut to `length` bytes.
std::expected<std::string, std::string> ExtendKey(AuthProtocol auth, std::string_view kul,
                                                  size_t length);

// One user with keys localised to one authoritative engine. Privacy needs authentication: a
// user without an authentication protocol has no privacy either.
struct UsmUser {
  std::string name;
  AuthProtocol auth = AuthProtocol::kNone;
  PrivProtocol priv = PrivProtocol::kNone;
  std::string auth_key;  // localised
  std::string priv_key;  // localised and, for AES-192/256, extended

  SecurityLevel Level() const;
};

// A user's keys Ku, made from its pass phrases once: each takes a megabyte of hashing, while
// localising them to an engine ID is cheap. Fails when a protocol in use has an empty pass
// phrase.
struct UserKeys {
  std::string name;
  AuthProtocol auth = AuthProtocol::kNone;
  PrivProtocol priv = PrivProtocol::kNone;
  std::string auth_ku;
  std::string priv_ku;
};
std::expected<UserKeys, std::string> MakeUserKeys(std::string_view name, AuthProtocol auth,
                                                  std::string_view auth_pass, PrivProtocol priv,
                                                  std::string_view priv_pass);
// The user with both keys localised to `engine_id` (and the privacy key extended as its
// protocol needs).
std::expected<UsmUser, std::string> LocalizeUser(const UserKeys& keys, std::string_view engine_id);

// Builds the user and localises both keys to `engine_id`: MakeUserKeys, then LocalizeUser.
std::expected<UsmUser, std::string> MakeUser(std::string_view name, AuthProtocol auth,
                                             std::string_view auth_pass, PrivProtocol priv,
                                             std::string_view priv_pass,
                                             std::string_view engine_id);

// Encodes `message` at the level given by its flags: encrypts the scoped PDU when the priv flag
// is set (filling usm.priv_params with a fresh salt) and authenticates when the auth flag is
// set. `user` may be null for noAuthNoPriv. usm.engine_boots/engine_time of the message are the
// values used for AES's IV, as the receiver will use them.
std::expected<std::string, std::string> EncodeV3(V3Message message, const UsmUser* user);

// Checks the HMAC of a decoded incoming datagram against the user's key.
bool VerifyAuthentication(std::string_view datagram, const V3Message& message, const UsmUser& user);
// Decrypts message.encrypted_pdu into message.scoped.
std::expected<void, std::string> DecryptScopedPdu(V3Message& message, const UsmUser& user);

// usmStats counters (1.3.6.1.6.3.15.1.1.N.0, Counter32) and the object identifier of each.
enum class UsmStat {
  kUnsupportedSecLevels = 1,
  kNotInTimeWindows = 2,
  kUnknownUserNames = 3,
  kUnknownEngineIDs = 4,
  kWrongDigests = 5,
  kDecryptionErrors = 6,
};
Oid UsmStatOid(UsmStat stat);

// This engine's identity when it is authoritative (an agent; a receiver of informs).
struct LocalEngine {
  std::string engine_id;
  uint32_t boots = 1;
};

// RFC 3414 3.2 step 7 for an authoritative engine: boots equal and time within 150 seconds.
bool InTimeWindow(const UsmSecurityParameters& params, const LocalEngine& engine,
                  uint32_t engine_time);

// Outcome of the inbound security processing of an authoritative engine.
struct InboundResult {
  enum class Kind {
    kAccepted,  // `message.scoped` holds the plaintext request; answer at `level`
    kReport,    // answer with `report` (a complete datagram)
    kDropped,   // no answer; `stat` says why (kParse when undecodable or unsupported)
  };
  Kind kind = Kind::kDropped;
  V3Message message;
  SecurityLevel level = SecurityLevel::kNoAuthNoPriv;
  std::string report;
  int stat = 0;  // UsmStat value, 0 when none
};

struct UsmCounters {
  uint32_t values[7] = {};  // indexed by UsmStat
};

// Processes an incoming version 3 datagram for which `engine` is authoritative and `user` is
// the only user. A message for another engine ID (engine discovery included) is answered by a
// report with usmStatsUnknownEngineIDs, this engine's ID, boots and `engine_time`; an
// authenticated message outside the time window by an authenticated usmStatsNotInTimeWindows
// report (how managers synchronise their clocks); any other failure (unknown user, a level
// other than the user's, a wrong digest, undecryptable data) is dropped and counted.
InboundResult ProcessInbound(std::string_view datagram, const LocalEngine& engine,
                             uint32_t engine_time, const UsmUser& user, UsmCounters& counters);

}  // namespace snmp
