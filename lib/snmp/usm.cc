/*
 * Implements the SNMPv3 user-based security model on top of OpenSSL. Pass phrases become master
 * keys in MakeUserKeys, and LocalizeUser binds these to one engine ID. EncodeV3 encrypts the
 * scoped PDU, frames the message and then signs the whole datagram; VerifyAuthentication and
 * DecryptScopedPdu undo this in reverse order. ProcessInbound is the agent's side: it runs the
 * checks in a fixed order and accepts, drops or answers with a report, counting each refusal after
 * decoding. The fetched algorithms and the salt counter are shared by the whole process.
 */
#include "lib/snmp/usm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/snmp/ber.h"

namespace snmp {

namespace {

std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

// Both the length of the authentication field in the message and the part of the HMAC that is
// kept, so the field can be overwritten in place.
constexpr size_t kAuthParamsLength = 12;  // HMAC-MD5-96 and HMAC-SHA-96 keep 96 bits
constexpr size_t kPasswordToKeyBytes = 1048576;

// Algorithms fetched once, after both providers are loaded. Fetched objects are immutable and
// may be shared between threads.
struct Algorithms {
  EVP_MD* md5 = nullptr;
  EVP_MD* sha1 = nullptr;
  EVP_MAC* hmac = nullptr;
  EVP_CIPHER* des_cbc = nullptr;
  EVP_CIPHER* aes128_cfb = nullptr;
  EVP_CIPHER* aes192_cfb = nullptr;
  EVP_CIPHER* aes256_cfb = nullptr;
  // Held for the process life: a provider stays active while a handle to it exists.
  OSSL_PROVIDER* default_provider = nullptr;
  OSSL_PROVIDER* legacy_provider = nullptr;
};

// The static initialiser runs once even when several threads arrive together. The object is never
// deleted, so it remains usable while other statics are destroyed at exit. A failed fetch leaves a
// null pointer, which Hash, Hmac96 and RunCipher turn into errors.
const Algorithms& Algo() {
  static const Algorithms* algorithms = [] {
    // Loading "legacy" alone would leave only it active, so "default" is loaded explicitly, and
    // first: other threads (SSH handshakes) draw random numbers meanwhile and must never find
    // the default provider missing.
    auto* a = new Algorithms;
    a->default_provider = OSSL_PROVIDER_load(nullptr, "default");
    a->legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    a->md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    a->sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    a->hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    a->des_cbc = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    a->aes128_cfb = EVP_CIPHER_fetch(nullptr, "AES-128-CFB", nullptr);
    a->aes192_cfb = EVP_CIPHER_fetch(nullptr, "AES-192-CFB", nullptr);
    a->aes256_cfb = EVP_CIPHER_fetch(nullptr, "AES-256-CFB", nullptr);
    return a;
  }();
  return *algorithms;
}

const EVP_MD* DigestOf(AuthProtocol auth) {
  switch (auth) {
    case AuthProtocol::kMd5:
      return Algo().md5;
    case AuthProtocol::kSha:
      return Algo().sha1;
    case AuthProtocol::kNone:
      return nullptr;
  }
  return nullptr;
}

// Every value other than kSha maps to MD5, including kNone. Hmac96 therefore tests DigestOf first,
// which is null for kNone.
const char* DigestName(AuthProtocol auth) { return auth == AuthProtocol::kSha ? "SHA1" : "MD5"; }

std::expected<std::string, std::string> Hash(AuthProtocol auth, std::string_view data) {
  const EVP_MD* md = DigestOf(auth);
  if (md == nullptr) return Fail("no digest for this authentication protocol");
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) {
    return Fail("digest failed");
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

// HMAC-MD5-96 / HMAC-SHA-96: the first 12 bytes of the HMAC.
std::expected<std::string, std::string> Hmac96(AuthProtocol auth, std::string_view key,
                                               std::string_view data) {
  // Checked before the context is created because everything below relies on a fetched HMAC and a
  // known digest.
  if (Algo().hmac == nullptr || DigestOf(auth) == nullptr) return Fail("HMAC not available");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(Algo().hmac),
                                                                &EVP_MAC_CTX_free);
  if (!ctx) return Fail("HMAC context");
  // OSSL_PARAM_construct_utf8_string takes a pointer to non-const characters, so the name is
  // copied to a local buffer. That buffer has to outlive EVP_MAC_init. The length 0 tells OpenSSL
  // to measure the string itself.
  char digest_name[8];
  std::snprintf(digest_name, sizeof digest_name, "%s", DigestName(auth));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                   params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1 || length < kAuthParamsLength) {
    return Fail("HMAC failed");
  }
  // MD5 gives 16 bytes and SHA-1 gives 20; the rest after the first 12 is discarded.
  return std::string(reinterpret_cast<char*>(out), kAuthParamsLength);
}

// key_length counts the bytes the cipher itself reads. For DES that is 8, while the localised key
// has to supply 16, as PrivKeyLength says.
struct CipherSpec {
  const EVP_CIPHER* cipher = nullptr;
  size_t key_length = 0;
};

CipherSpec CipherOf(PrivProtocol priv) {
  switch (priv) {
    case PrivProtocol::kDes:
      return {Algo().des_cbc, 8};
    case PrivProtocol::kAes128:
      return {Algo().aes128_cfb, 16};
    case PrivProtocol::kAes192:
      return {Algo().aes192_cfb, 24};
    case PrivProtocol::kAes256:
      return {Algo().aes256_cfb, 32};
    case PrivProtocol::kNone:
      return {};
  }
  return {};
}

// Bytes of localised privacy key the protocol consumes (DES: key and pre-IV).
size_t PrivKeyLength(PrivProtocol priv) {
  return priv == PrivProtocol::kDes ? 16 : CipherOf(priv).key_length;
}

// Runs one whole buffer through the cipher, encrypting or decrypting. The key may be longer than
// needed: a 20-byte SHA-1 key serves AES-128, which reads its first 16 bytes.
std::expected<std::string, std::string> RunCipher(PrivProtocol priv, std::string_view key,
                                                  const unsigned char* iv, std::string_view input,
                                                  bool encrypt) {
  CipherSpec cipher_spec = CipherOf(priv);
  if (cipher_spec.cipher == nullptr) return Fail("cipher not available");
  if (key.size() < cipher_spec.key_length) return Fail("privacy key too short");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) return Fail("cipher context");
  if (EVP_CipherInit_ex2(ctx.get(), cipher_spec.cipher,
                         reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0,
                         nullptr) != 1) {
    return Fail("cipher init failed");
  }
  // With padding off the output is as long as the input. DES in CBC mode then fails on a partial
  // block, so EncodeV3 fills up the last block and DecryptScopedPdu checks the size beforehand.
  // CFB takes any length.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block of 16 bytes covers what EVP_CipherUpdate may write beyond the input size. The
  // resize below cuts the string to the bytes produced.
  std::string out(input.size() + 16, '\0');
  int length = 0;
  int final_length = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), out_bytes, &length,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out_bytes + length, &final_length) != 1) {
    return Fail("cipher failed");
  }
  out.resize(static_cast<size_t>(length + final_length));
  return out;
}

// Writes the most significant byte first, as the IV and salt layouts require, whatever the byte
// order of the machine: 0x01020304 becomes 01 02 03 04.
void PutUint32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// A salt must never repeat under one key: a counter started at a random value.
uint64_t NextSalt() {
  static std::atomic<uint64_t> counter = [] {
    uint64_t start = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&start), sizeof start);
    return start;
  }();
  // The atomic increment gives concurrent callers different values. The counter belongs to the
  // process, not to a user or key, so all senders draw from one sequence.
  return counter.fetch_add(1);
}

// The IV of a message: DES pre-IV XOR salt (RFC 3414 8.1.1.1); AES boots, time, salt
// (RFC 3826 3.1.2.1).
std::expected<void, std::string> MakeIv(const UsmUser& user, const UsmSecurityParameters& usm,
                                        unsigned char iv[16]) {
  // The salt travels in the privacy parameters. When receiving, this length comes from the
  // network, so it has to be checked before 8 bytes are read.
  if (usm.priv_params.size() != 8) return Fail("privacy parameters must be 8 bytes");
  const auto* salt = reinterpret_cast<const unsigned char*>(usm.priv_params.data());
  if (user.priv == PrivProtocol::kDes) {
    if (user.priv_key.size() < 16) return Fail("privacy key too short");
    // The first 8 bytes of the DES key material are the key and the next 8 the pre-IV. Only iv[0]
    // to iv[7] are set, which is the whole IV for a cipher with 8-byte blocks.
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(user.priv_key[8 + i]) ^ salt[i];
  } else {
    // Boots and time are those in the message, so sender and receiver build the same 16 bytes: 4
    // of boots, 4 of time and 8 of salt.
    PutUint32(iv, usm.engine_boots);
    PutUint32(iv + 4, usm.engine_time);
    std::memcpy(iv + 8, salt, 8);
  }
  return {};
}

}  // namespace

// Matches whole words with exact case and has no error result: whatever is neither "SHA" nor
// "NoAuth" selects MD5, the empty word included.
AuthProtocol AuthProtocolFromWord(std::string_view word) {
  if (word == "SHA") return AuthProtocol::kSha;
  if (word == "NoAuth") return AuthProtocol::kNone;
  return AuthProtocol::kMd5;
}

// Works like the function above with DES as the fallback. The word for 128-bit AES is plain "AES";
// "AES128" is not recognised and gives DES.
PrivProtocol PrivProtocolFromWord(std::string_view word) {
  if (word == "AES") return PrivProtocol::kAes128;
  if (word == "AES192") return PrivProtocol::kAes192;
  if (word == "AES256") return PrivProtocol::kAes256;
  if (word == "NoPriv") return PrivProtocol::kNone;
  return PrivProtocol::kDes;
}

// Repeats the pass phrase to exactly 1048576 bytes and hashes the result. An 11-byte phrase fits
// 95325 times, which makes 1048575 bytes, and its first byte fills the last place. An empty phrase
// has to be refused up front because the loop would never grow the stream.
std::expected<std::string, std::string> PasswordToKey(AuthProtocol auth, std::string_view pass) {
  if (pass.empty()) return Fail("empty pass phrase");
  if (DigestOf(auth) == nullptr) return Fail("no authentication protocol");
  std::string stream;
  stream.reserve(kPasswordToKeyBytes);
  while (stream.size() + pass.size() <= kPasswordToKeyBytes) stream.append(pass);
  stream.append(pass.substr(0, kPasswordToKeyBytes - stream.size()));
  auto key = Hash(auth, stream);
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  OPENSSL_cleanse(stream.data(), stream.size());
  return key;
}

// Hashes key, engine ID and key again, so a key taken from one engine does not work at another.
// With SHA-1 and a 13-byte engine ID the input is 20 + 13 + 20 = 53 bytes.
std::expected<std::string, std::string> LocalizeKey(AuthProtocol auth, std::string_view ku,
                                                    std::string_view engine_id) {
  std::string input;
  input.reserve(ku.size() * 2 + engine_id.size());
  input.append(ku).append(engine_id).append(ku);
  auto key = Hash(auth, input);
  OPENSSL_cleanse(input.data(), input.size());
  return key;
}

// Appends the hash of everything collected so far until the key is long enough, then cuts it. For
// AES-256 with SHA-1, 20 bytes grow to 40 and are cut to 32. Both ends have to extend keys in the
// same way or decryption yields garbage.
std::expected<std::string, std::string> ExtendKey(AuthProtocol auth, std::string_view kul,
                                                  size_t length) {
  std::string key(kul);
  while (key.size() < length) {
    auto more = Hash(auth, key);
    if (!more) return more;
    key += *more;
  }
  key.resize(length);
  return key;
}

// Authentication is tested first because SNMPv3 has no level with privacy alone: a user without it
// counts as noAuthNoPriv whatever its privacy protocol.
SecurityLevel UsmUser::Level() const {
  if (auth == AuthProtocol::kNone) return SecurityLevel::kNoAuthNoPriv;
  if (priv == PrivProtocol::kNone) return SecurityLevel::kAuthNoPriv;
  return SecurityLevel::kAuthPriv;
}

// Does the expensive part, hashing a megabyte for each pass phrase, without needing an engine ID.
// The result can be kept and localised for several engines.
std::expected<UserKeys, std::string> MakeUserKeys(std::string_view name, AuthProtocol auth,
                                                  std::string_view auth_pass, PrivProtocol priv,
                                                  std::string_view priv_pass) {
  UserKeys keys;
  keys.name = std::string(name);
  keys.auth = auth;
  // Privacy is dropped without authentication, since its key is derived with the authentication
  // hash. The privacy pass phrase is then not looked at.
  keys.priv = auth == AuthProtocol::kNone ? PrivProtocol::kNone : priv;
  if (keys.auth == AuthProtocol::kNone) return keys;
  auto ku = PasswordToKey(auth, auth_pass);
  if (!ku) return Fail("authentication key: " + ku.error());
  keys.auth_ku = std::move(*ku);
  if (keys.priv == PrivProtocol::kNone) return keys;
  // The privacy key is made with the authentication protocol's hash (RFC 3414 2.6).
  auto pku = PasswordToKey(auth, priv_pass);
  if (!pku) return Fail("privacy key: " + pku.error());
  keys.priv_ku = std::move(*pku);
  return keys;
}

// Costs only a few short hashes, as the master keys are ready. Keys stay empty for the protocols
// the user does not have.
std::expected<UsmUser, std::string> LocalizeUser(const UserKeys& keys, std::string_view engine_id) {
  UsmUser user;
  user.name = keys.name;
  user.auth = keys.auth;
  user.priv = keys.priv;
  if (user.auth == AuthProtocol::kNone) return user;
  auto kul = LocalizeKey(user.auth, keys.auth_ku, engine_id);
  if (!kul) return std::unexpected(kul.error());
  user.auth_key = std::move(*kul);
  if (user.priv == PrivProtocol::kNone) return user;
  auto pkul = LocalizeKey(user.auth, keys.priv_ku, engine_id);
  if (!pkul) return std::unexpected(pkul.error());
  // The maximum keeps ExtendKey from cutting a hash that is already long enough: AES-128 needs 16
  // bytes, but a 20-byte SHA-1 key stays at 20. AES-192 with MD5 grows from 16 to 24.
  auto extended = ExtendKey(user.auth, *pkul, std::max(PrivKeyLength(user.priv), pkul->size()));
  if (!extended) return std::unexpected(extended.error());
  user.priv_key = std::move(*extended);
  return user;
}

std::expected<UsmUser, std::string> MakeUser(std::string_view name, AuthProtocol auth,
                                             std::string_view auth_pass, PrivProtocol priv,
                                             std::string_view priv_pass,
                                             std::string_view engine_id) {
  auto keys = MakeUserKeys(name, auth, auth_pass, priv, priv_pass);
  if (!keys) return std::unexpected(keys.error());
  return LocalizeUser(*keys, engine_id);
}

// Takes the message by value because it fills in the security parameters on its own copy. The
// level comes from the message flags, not from the user, who may be null at noAuthNoPriv. Boots,
// time and engine ID have to be set by the caller, since they enter the IV and the digest.
std::expected<std::string, std::string> EncodeV3(V3Message message, const UsmUser* user) {
  auto level = LevelOfFlags(message.flags);
  if (!level) return std::unexpected(level.error());
  if (*level != SecurityLevel::kNoAuthNoPriv &&
      (user == nullptr || user->auth == AuthProtocol::kNone)) {
    return Fail("authentication requested without an authentication key");
  }
  auto scoped = EncodeScopedPdu(message.scoped);
  if (!scoped) return std::unexpected(scoped.error());

  std::string msg_data;
  if (*level == SecurityLevel::kAuthPriv) {
    if (user->priv == PrivProtocol::kNone) return Fail("privacy requested without a privacy key");
    unsigned char salt[8];
    uint64_t counter = NextSalt();
    if (user->priv == PrivProtocol::kDes) {
      // The DES salt combines the boots count with the low half of the counter, while the AES salt
      // uses all 64 counter bits, because the AES IV already contains the boots count.
      PutUint32(salt, message.usm.engine_boots);
      PutUint32(salt + 4, static_cast<uint32_t>(counter));
      // Rounds the length up to whole 8-byte blocks: 45 becomes 48 and 48 stays. The zero bytes
      // are encrypted too and come back after decryption as trailing data behind the scoped PDU.
      scoped->resize((scoped->size() + 7) / 8 * 8, '\0');
    } else {
      PutUint32(salt, static_cast<uint32_t>(counter >> 32));
      PutUint32(salt + 4, static_cast<uint32_t>(counter));
    }
    // Has to precede MakeIv, which reads the salt from these parameters. The receiver gets it from
    // the same field.
    message.usm.priv_params.assign(reinterpret_cast<char*>(salt), 8);
    unsigned char iv[16];
    if (auto r = MakeIv(*user, message.usm, iv); !r) return std::unexpected(r.error());
    auto encrypted = RunCipher(user->priv, user->priv_key, iv, *scoped, true);
    if (!encrypted) return std::unexpected(encrypted.error());
    ber::AppendOctets(msg_data, *encrypted);
  } else {
    // Clears any value the caller left, so an unencrypted message does not carry a salt.
    message.usm.priv_params.clear();
    msg_data = std::move(*scoped);
  }

  if (*level == SecurityLevel::kNoAuthNoPriv) {
    message.usm.auth_params.clear();
    return EncodeV3Frame(message, msg_data).datagram;
  }
  // The digest covers the whole datagram including its own field, which counts as 12 zero bytes.
  // The frame is therefore encoded with zeros first, and the digest is written over them. As the
  // length is equal, no BER length changes.
  message.usm.auth_params.assign(kAuthParamsLength, '\0');
  EncodedV3 encoded = EncodeV3Frame(message, msg_data);
  auto mac = Hmac96(user->auth, user->auth_key, encoded.datagram);
  if (!mac) return std::unexpected(mac.error());
  encoded.datagram.replace(encoded.auth_params_offset, kAuthParamsLength, *mac);
  return std::move(encoded.datagram);
}

bool VerifyAuthentication(std::string_view datagram, const V3Message& message,
                          const UsmUser& user) {
  // The test for npos has to come before the addition, which would wrap round: npos + 12 is 11 and
  // would pass the size check.
  if (user.auth == AuthProtocol::kNone || message.auth_params_offset == std::string::npos ||
      message.auth_params_offset + kAuthParamsLength > datagram.size()) {
    return false;
  }
  std::string zeroed(datagram);
  // Restores the datagram as it was when the sender computed the digest. The received digest is
  // still available in message.usm.auth_params.
  zeroed.replace(message.auth_params_offset, kAuthParamsLength, kAuthParamsLength, '\0');
  auto mac = Hmac96(user.auth, user.auth_key, zeroed);
  return mac && message.usm.auth_params.size() == kAuthParamsLength &&
         CRYPTO_memcmp(mac->data(), message.usm.auth_params.data(), kAuthParamsLength) == 0;
}

// Replaces message.scoped only when everything succeeded. Decryption does not notice a wrong key
// by itself; the garbage it gives is normally caught when the scoped PDU is decoded. Callers
// verify the digest first.
std::expected<void, std::string> DecryptScopedPdu(V3Message& message, const UsmUser& user) {
  if (user.priv == PrivProtocol::kNone) return Fail("user has no privacy protocol");
  if (user.priv == PrivProtocol::kDes && message.encrypted_pdu.size() % 8 != 0) {
    return Fail("encrypted data is not a whole number of blocks");
  }
  unsigned char iv[16];
  if (auto r = MakeIv(user, message.usm, iv); !r) return r;
  auto plain = RunCipher(user.priv, user.priv_key, iv, message.encrypted_pdu, false);
  if (!plain) return std::unexpected(plain.error());
  auto scoped = DecodeScopedPdu(*plain);
  if (!scoped) return Fail("decrypted data: " + scoped.error());
  message.scoped = std::move(*scoped);
  return {};
}

Oid UsmStatOid(UsmStat stat) {
  // The enumerator's number is the arc that selects the counter, and the final 0 marks the single
  // instance of a scalar.
  return {1, 3, 6, 1, 6, 3, 15, 1, 1, static_cast<uint32_t>(stat), 0};
}

bool InTimeWindow(const UsmSecurityParameters& params, const LocalEngine& engine,
                  uint32_t engine_time) {
  // The boots counts have to be equal, so a message from before a restart fails however close its
  // time is. At the maximum 0x7fffffff the engine accepts nothing in authenticated traffic.
  if (engine.boots == 0x7fffffff || params.engine_boots != engine.boots) return false;
  // The 64-bit subtraction keeps the sign: 10 - 20 gives -10, where unsigned 32-bit arithmetic
  // would give 4294967286. With the engine at 1000, times from 850 to 1150 are inside.
  int64_t diff = int64_t{params.engine_time} - int64_t{engine_time};
  return diff >= -150 && diff <= 150;
}

namespace {

InboundResult Dropped(UsmStat stat, UsmCounters& counters) {
  // The UsmStat value doubles as index into the counters and as OID arc, so the array has to be
  // large enough for the highest one.
  ++counters.values[static_cast<int>(stat)];
  InboundResult result;
  result.kind = InboundResult::Kind::kDropped;
  result.stat = static_cast<int>(stat);
  return result;
}

// A report carrying one usmStats counter, at `level` with `user`'s keys when authenticated.
InboundResult Report(const V3Message& request, UsmStat stat, SecurityLevel level,
                     const LocalEngine& engine, uint32_t engine_time, const UsmUser* user,
                     UsmCounters& counters) {
  // Counting comes first so that the report shows the new value: the first unknown engine ID is
  // reported as 1. The count stays even if encoding the report fails.
  uint32_t count = ++counters.values[static_cast<int>(stat)];
  V3Message report;
  report.msg_id = request.msg_id;
  report.flags =
      FlagsOfLevel(level == SecurityLevel::kAuthPriv ? SecurityLevel::kAuthNoPriv : level);
  report.usm.engine_id = engine.engine_id;
  report.usm.engine_boots = engine.boots;
  report.usm.engine_time = engine_time;
  report.usm.user_name = request.usm.user_name;
  report.scoped.context_engine_id = engine.engine_id;
  report.scoped.context_name = request.scoped.context_name;
  report.scoped.pdu.type = PduType::kReport;
  // For an encrypted request the scoped PDU has not been decrypted at this point, so the ID is
  // whatever DecodeV3Message left there.
  report.scoped.pdu.request_id = request.scoped.pdu.request_id;
  report.scoped.pdu.varbinds.push_back(
      {UsmStatOid(stat), Value::Unsigned(Type::kCounter32, count)});
  InboundResult result;
  auto datagram = EncodeV3(std::move(report), user);
  if (!datagram) {
    result.kind = InboundResult::Kind::kDropped;
  } else {
    result.kind = InboundResult::Kind::kReport;
    result.report = std::move(*datagram);
  }
  result.stat = static_cast<int>(stat);
  return result;
}

}  // namespace

// Each check depends on the one before it: keys fit one engine ID, the digest needs the right
// user, boots and time mean something only once the digest covers them, and decryption comes last.
// Only an unknown engine ID or a missed time window can produce a report, and only if the sender
// set the reportable flag; other failures are dropped and counted.
InboundResult ProcessInbound(std::string_view datagram, const LocalEngine& engine,
                             uint32_t engine_time, const UsmUser& user, UsmCounters& counters) {
  auto decoded = DecodeV3Message(datagram);
  // Undecodable input gives a default result and touches no counter.
  if (!decoded) return InboundResult{};
  V3Message& message = *decoded;
  // Dereferenced without a test, so this relies on DecodeV3Message refusing flags that
  // LevelOfFlags does not accept.
  SecurityLevel level = *LevelOfFlags(message.flags);
  bool reportable = (message.flags & kFlagReportable) != 0;

  if (message.usm.engine_id != engine.engine_id) {
    if (!reportable) return Dropped(UsmStat::kUnknownEngineIDs, counters);
    // This is how discovery works: a sender who does not know the engine ID learns it, with boots
    // and time, from the report. It goes out without authentication because the sender has no key
    // localised to this engine yet.
    return Report(message, UsmStat::kUnknownEngineIDs, SecurityLevel::kNoAuthNoPriv, engine,
                  engine_time, nullptr, counters);
  }
  if (message.usm.user_name != user.name) return Dropped(UsmStat::kUnknownUserNames, counters);
  // The level has to match exactly. A user with keys is refused at a lower level too, so leaving
  // out the digest does not get a message past the checks below.
  if (level != user.Level()) return Dropped(UsmStat::kUnsupportedSecLevels, counters);
  if (level != SecurityLevel::kNoAuthNoPriv) {
    if (!VerifyAuthentication(datagram, message, user)) {
      return Dropped(UsmStat::kWrongDigests, counters);
    }
    if (!InTimeWindow(message.usm, engine, engine_time)) {
      if (!reportable) return Dropped(UsmStat::kNotInTimeWindows, counters);
      // This report is authenticated, so the sender can rely on the boots and time in it when
      // adjusting its clock and trying again.
      return Report(message, UsmStat::kNotInTimeWindows, SecurityLevel::kAuthNoPriv, engine,
                    engine_time, &user, counters);
    }
  }
  if (level == SecurityLevel::kAuthPriv) {
    if (!DecryptScopedPdu(message, user)) return Dropped(UsmStat::kDecryptionErrors, counters);
  }
  InboundResult result;
  result.kind = InboundResult::Kind::kAccepted;
  result.level = level;
  result.message = std::move(message);
  return result;
}

}  // namespace snmp
