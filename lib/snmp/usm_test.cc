/*
 * Checks the USM key derivation, protocol words and message processing, partly against published
 * vectors and partly by feeding the library's own output back into it. The key tests compare hex
 * dumps with the RFC vectors, compare two routes to the same key, and rebuild the Blumenthal
 * extension by hand. The message tests build a request, encode it with a user's keys and pass the
 * bytes to ProcessInbound as the authoritative engine would. Engine time is a plain argument
 * there, so the tests pick the clock and need no waiting.
 */
#include "lib/snmp/usm.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace snmp {
namespace {

// Iterating as unsigned char matters: a byte such as 0x9f held in a signed char would be negative,
// and c >> 4 would index before the table. Here it gives 9 and 15, hence "9f".
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Twelve bytes, eleven zeros and a 2. The count constructor is needed because a string built from
// a bare literal would end at the first zero byte.
const std::string kRfcEngine = std::string(11, '\0') + '\x02';

// RFC 3414 appendix A.3.
TEST(UsmTest, PasswordToKeyAndLocalisationVectors) {
  struct Case {
    AuthProtocol auth;
    const char* ku;
    const char* kul;
  } cases[] = {
      {AuthProtocol::kMd5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
      {AuthProtocol::kSha, "9fb5cc0381497b3793528939ff788d5d79145211",
       "66601d078ded15c201cd9c0d751b652881f35eba"},
  };
  for (const Case& c : cases) {
    auto ku = PasswordToKey(c.auth, "maplesyrup");
    ASSERT_TRUE(ku.has_value());
    EXPECT_EQ(Hex(*ku), c.ku);
    auto kul = LocalizeKey(c.auth, *ku, kRfcEngine);
    ASSERT_TRUE(kul.has_value());
    EXPECT_EQ(Hex(*kul), c.kul);
  }
  EXPECT_FALSE(PasswordToKey(AuthProtocol::kMd5, "").has_value());
  EXPECT_FALSE(PasswordToKey(AuthProtocol::kNone, "maplesyrup").has_value());
}

// Keys made once from the pass phrases give, for each engine, what MakeUser gives.
TEST(UsmTest, KeysMadeOnceLocaliseToEachEngine) {
  // SHA-1 yields 20 bytes but AES-256 needs 32, so this pair also exercises the extension of the
  // privacy key.
  auto keys = MakeUserKeys("u", AuthProtocol::kSha, "maplesyrup", PrivProtocol::kAes256,
                           "other-privacy-phrase");
  ASSERT_TRUE(keys.has_value()) << keys.error();
  auto rfc = LocalizeUser(*keys, kRfcEngine);
  ASSERT_TRUE(rfc.has_value());
  EXPECT_EQ(Hex(rfc->auth_key), "66601d078ded15c201cd9c0d751b652881f35eba");
  // The explicit length 11 (five bytes plus "peer-b") keeps the zero byte in second place from
  // ending the string.
  for (std::string engine : {kRfcEngine, std::string("\x80\x00\x1f\x88\x04peer-b", 11)}) {
    for (PrivProtocol priv :
         {PrivProtocol::kDes, PrivProtocol::kAes128, PrivProtocol::kAes256, PrivProtocol::kNone}) {
      // Only the protocol changes while the Ku values stay, so one privacy Ku has to serve each
      // protocol. With kNone the Ku is still present, yet the result must equal that of a user
      // made without privacy.
      keys->priv = priv;
      auto once = LocalizeUser(*keys, engine);
      auto direct =
          MakeUser("u", AuthProtocol::kSha, "maplesyrup", priv, "other-privacy-phrase", engine);
      ASSERT_TRUE(once && direct);
      EXPECT_EQ(once->auth_key, direct->auth_key);
      EXPECT_EQ(once->priv_key, direct->priv_key);
      EXPECT_EQ(once->priv, priv);
    }
  }
  // The expected text is built from PasswordToKey's own error, so only the prefix naming the
  // failing key is fixed here.
  EXPECT_EQ(MakeUserKeys("u", AuthProtocol::kSha, "maplesyrup", PrivProtocol::kAes128, "").error(),
            "privacy key: " + PasswordToKey(AuthProtocol::kSha, "").error());
  // Privacy is dropped when there is no authentication, even though a privacy pass phrase is
  // given.
  EXPECT_EQ(MakeUserKeys("u", AuthProtocol::kNone, "", PrivProtocol::kAes128, "x")->priv,
            PrivProtocol::kNone);
}

std::string Md5(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

// Starting from 16 bytes, the first round gives 32 and the second 48, cut to 40. That length needs
// both rounds and a partial last block, and shows that the second hash covers all 32 bytes so far,
// not just the previous digest. Asking for 16 returns the key unchanged.
TEST(UsmTest, BlumenthalExtensionAppendsHashOfTheKeySoFar) {
  std::string kul(16, '\x11');
  auto extended = ExtendKey(AuthProtocol::kMd5, kul, 40);
  ASSERT_TRUE(extended.has_value());
  std::string k2 = kul + Md5(kul);
  std::string k3 = k2 + Md5(k2);
  EXPECT_EQ(*extended, k3.substr(0, 40));
  EXPECT_EQ(ExtendKey(AuthProtocol::kMd5, kul, 16).value(), kul);
}

TEST(UsmTest, ProtocolWordsMapExactly) {
  EXPECT_EQ(AuthProtocolFromWord("SHA"), AuthProtocol::kSha);
  EXPECT_EQ(AuthProtocolFromWord("sha"), AuthProtocol::kMd5);
  EXPECT_EQ(AuthProtocolFromWord(""), AuthProtocol::kMd5);
  EXPECT_EQ(AuthProtocolFromWord("MD5"), AuthProtocol::kMd5);
  EXPECT_EQ(AuthProtocolFromWord("NoAuth"), AuthProtocol::kNone);
  // A word in the wrong case falls back to MD5 and does not switch authentication off.
  EXPECT_EQ(AuthProtocolFromWord("noauth"), AuthProtocol::kMd5);
  EXPECT_EQ(PrivProtocolFromWord(""), PrivProtocol::kDes);
  EXPECT_EQ(PrivProtocolFromWord("DES"), PrivProtocol::kDes);
  EXPECT_EQ(PrivProtocolFromWord("aes"), PrivProtocol::kDes);
  EXPECT_EQ(PrivProtocolFromWord("AES"), PrivProtocol::kAes128);
  EXPECT_EQ(PrivProtocolFromWord("AES192"), PrivProtocol::kAes192);
  EXPECT_EQ(PrivProtocolFromWord("AES256"), PrivProtocol::kAes256);
  EXPECT_EQ(PrivProtocolFromWord("NoPriv"), PrivProtocol::kNone);
}

// The level is separate from the user so that a test can send a request below the user's own
// level. The `time` value is what the receiver compares with its clock.
V3Message Request(const UsmUser& user, SecurityLevel level, const LocalEngine& engine,
                  uint32_t time) {
  V3Message m;
  m.msg_id = 42;
  m.flags = FlagsOfLevel(level) | kFlagReportable;
  m.usm.engine_id = engine.engine_id;
  m.usm.engine_boots = engine.boots;
  m.usm.engine_time = time;
  m.usm.user_name = user.name;
  m.scoped.context_engine_id = engine.engine_id;
  m.scoped.pdu.type = PduType::kGetRequest;
  m.scoped.pdu.request_id = 7;
  m.scoped.pdu.varbinds.push_back({{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::Null()});
  return m;
}

TEST(UsmTest, EveryProtocolPairRoundTripsAndTamperingIsCaught) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x05abcdef"
  // would be read as one oversized escape.
  LocalEngine engine{std::string("\x80\x00\x4f\xb8\x05"
                                 "abcdef",
                                 11),
                     1};
  for (AuthProtocol auth : {AuthProtocol::kNone, AuthProtocol::kMd5, AuthProtocol::kSha}) {
    for (PrivProtocol priv : {PrivProtocol::kNone, PrivProtocol::kDes, PrivProtocol::kAes128,
                              PrivProtocol::kAes192, PrivProtocol::kAes256}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(auth) << "/" << static_cast<int>(priv));
      auto user = MakeUser("u", auth, "authpass1", priv, "privpass1", engine.engine_id);
      ASSERT_TRUE(user.has_value()) << user.error();
      auto bytes = EncodeV3(Request(*user, user->Level(), engine, 1000), &*user);
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      UsmCounters counters;
      // The clock is 10 seconds past the request's 1000, well inside the 150-second window.
      InboundResult in = ProcessInbound(*bytes, engine, 1010, *user, counters);
      ASSERT_EQ(in.kind, InboundResult::Kind::kAccepted) << in.stat;
      EXPECT_EQ(in.level, user->Level());
      EXPECT_EQ(in.message.scoped.pdu.request_id, 7);
      ASSERT_EQ(in.message.scoped.pdu.varbinds.size(), 1u);

      // Without authentication there is no digest to catch tampering and no time window check, so
      // the rest applies only to users with MD5 or SHA.
      if (user->Level() == SecurityLevel::kNoAuthNoPriv) continue;
      // A flipped bit in the last four bytes (encrypted data, or the request's NULL value and
      // its name) fails the digest, or the decoding.
      for (size_t back = 1; back <= 4; ++back) {
        std::string tampered = *bytes;
        tampered[tampered.size() - back] ^= 1;
        EXPECT_EQ(ProcessInbound(tampered, engine, 1010, *user, counters).kind,
                  InboundResult::Kind::kDropped);
      }
      // Only a count above zero is required, because a flip may break decoding before the digest
      // is checked. In an unencrypted request the last byte is the NULL's length, and 0 becoming 1
      // claims a byte that is not there.
      EXPECT_GT(counters.values[static_cast<int>(UsmStat::kWrongDigests)], 0u);
      // Another pass phrase gives another key.
      auto other = MakeUser("u", auth, "otherpass", priv, "privpass1", engine.engine_id);
      EXPECT_EQ(ProcessInbound(*bytes, engine, 1010, *other, counters).kind,
                InboundResult::Kind::kDropped);
      // A lower level than the user's is refused.
      auto plain = EncodeV3(Request(*user, SecurityLevel::kNoAuthNoPriv, engine, 1000), nullptr);
      // Name, engine ID and time are all right here, so the level alone causes the refusal.
      EXPECT_EQ(ProcessInbound(*plain, engine, 1010, *user, counters).stat,
                static_cast<int>(UsmStat::kUnsupportedSecLevels));
      // Out of the time window: an authenticated report that the user can verify.
      InboundResult late = ProcessInbound(*bytes, engine, 2000, *user, counters);
      // The same bytes accepted at 1010 are now 1000 seconds old.
      ASSERT_EQ(late.kind, InboundResult::Kind::kReport);
      auto report = DecodeV3Message(late.report);
      ASSERT_TRUE(report.has_value());
      EXPECT_TRUE(VerifyAuthentication(late.report, *report, *user));
      // The report carries the engine's clock, not the request's 1000, so the manager can
      // resynchronise from it.
      EXPECT_EQ(report->usm.engine_time, 2000u);
      // The varbind is readable straight after decoding, without DecryptScopedPdu, so the report
      // is authenticated but not encrypted even for users with privacy.
      EXPECT_EQ(report->scoped.pdu.varbinds[0].oid, UsmStatOid(UsmStat::kNotInTimeWindows));
    }
  }
}

TEST(UsmTest, DiscoveryGetsUnknownEngineIdReport) {
  LocalEngine engine{"\x80\x00\x4f\xb8\x05xyz", 1};
  auto user = MakeUser("u", AuthProtocol::kSha, "authpass1", PrivProtocol::kAes128, "privpass1",
                       engine.engine_id);
  UsmCounters counters;
  // Message ID 5 and request ID 6 differ so that the checks below would notice the two being
  // swapped in the report.
  InboundResult r =
      ProcessInbound(EncodeDiscoveryRequest(5, 6).value(), engine, 77, *user, counters);
  ASSERT_EQ(r.kind, InboundResult::Kind::kReport);
  auto report = DecodeV3Message(r.report);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->msg_id, 5);
  // No flags are set although the user has SHA and AES: a sender still discovering the engine ID
  // cannot have localised keys to verify or decrypt with.
  EXPECT_EQ(report->flags, 0);
  EXPECT_EQ(report->usm.engine_id, engine.engine_id);
  EXPECT_EQ(report->usm.engine_boots, 1u);
  EXPECT_EQ(report->usm.engine_time, 77u);
  EXPECT_EQ(report->scoped.pdu.type, PduType::kReport);
  EXPECT_EQ(report->scoped.pdu.request_id, 6);
  ASSERT_EQ(report->scoped.pdu.varbinds.size(), 1u);
  EXPECT_EQ(report->scoped.pdu.varbinds[0].oid, UsmStatOid(UsmStat::kUnknownEngineIDs));
  // The counters started at zero, so a value of 1 shows that this message was counted before the
  // report was built.
  EXPECT_EQ(report->scoped.pdu.varbinds[0].value.number, 1u);
}

}  // namespace
}  // namespace snmp
