/*
 * Exercises the BER layer by itself and then through the message encoders and decoders built on
 * it. The BER tests compare exact bytes in hex, so an encoder and decoder that share a mistake
 * cannot hide it from each other. The message tests instead build a message, encode it, decode it
 * and compare chosen fields, then feed in truncated, deeply nested and randomly altered datagrams.
 * The tests share no state beyond the two hex helpers.
 */
#include "lib/snmp/ber.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/snmp/message.h"

namespace snmp {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index before the start of `digits`.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Takes digits in pairs; an odd last digit is ignored, and an empty string gives an empty result.
// std::stoi throws if a pair does not begin with a hex digit.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The rows sit on the edges where the encoding changes size: 127 fits one byte while 128 needs a
// leading zero, and -129 needs ff 7f. 2.999 covers a first pair whose packed number, 1079, takes
// two bytes.
TEST(BerTest, ValuesEncodeToKnownBytesAndBack) {
  struct Case {
    Value value;
    const char* hex;
  } cases[] = {
      {Value::Integer(0), "020100"},
      {Value::Integer(127), "02017f"},
      {Value::Integer(128), "02020080"},
      {Value::Integer(-1), "0201ff"},
      {Value::Integer(-129), "0202ff7f"},
      {Value::Integer(INT64_MIN), "02088000000000000000"},
      {Value::OctetString("abc"), "0403616263"},
      {Value::OctetString(""), "0400"},
      {Value::Null(), "0500"},
      {Value::ObjectId({1, 3, 6, 1, 4, 1, 32473}), "06082b0601040181fd59"},
      {Value::ObjectId({2, 999}), "06028837"},
      {Value::Unsigned(Type::kCounter32, 0xffffffff), "410500ffffffff"},
      {Value::Unsigned(Type::kGauge32, 5), "420105"},
      {Value::Unsigned(Type::kTimeTicks, 128), "43020080"},
      {Value::Unsigned(Type::kCounter64, UINT64_MAX), "460900ffffffffffffffff"},
      {Value::Exception(Type::kNoSuchObject), "8000"},
      {Value::Exception(Type::kNoSuchInstance), "8100"},
      {Value::Exception(Type::kEndOfMibView), "8200"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(ber::AppendValue(out, c.value).has_value());
    EXPECT_EQ(Hex(out), c.hex);
    ber::Reader reader(out);
    auto back = reader.ReadValue();
    ASSERT_TRUE(back.has_value()) << c.hex << ": " << back.error();
    // Catches a decoder that returns the right value but leaves bytes behind.
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(back->type, c.value.type) << c.hex;
    // Fields the type does not use are compared as well, so decoding must leave them as the
    // factory functions do.
    EXPECT_EQ(back->integer, c.value.integer) << c.hex;
    EXPECT_EQ(back->number, c.value.number) << c.hex;
    EXPECT_EQ(back->bytes, c.value.bytes) << c.hex;
    EXPECT_EQ(back->oid, c.value.oid) << c.hex;
  }
  Value ip;
  ip.type = Type::kIpAddress;
  // The explicit length keeps the zero bytes, which would otherwise end the literal after 7f.
  ip.bytes = std::string("\x7f\0\0\x01", 4);
  std::string out;
  ASSERT_TRUE(ber::AppendValue(out, ip).has_value());
  EXPECT_EQ(Hex(out), "40047f000001");
}

TEST(BerTest, LongLengthsRoundTrip) {
  // 70000 needs three length bytes, so the header checked below is five bytes long: tag, 83, then
  // 01 11 70.
  std::string big(70000, 'x');
  std::string out;
  ber::AppendOctets(out, big);
  EXPECT_EQ(Hex(out.substr(0, 5)), "0483011170");
  ber::Reader reader(out);
  auto back = reader.ReadOctets();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), big.size());
}

// Each row aims at one check in the Reader or the Decode functions. In the row for an arc above 32
// bits, the bytes 8f ff ff ff ff reach exactly 0xffffffff, and the final 7f pushes it over. The
// test asks only for failure, not for a particular message, so `why` is there to name the row.
TEST(BerTest, MalformedInputIsRejected) {
  struct Case {
    const char* hex;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"02", "tag without length"},
      {"0202ff", "truncated content"},
      {"0480", "indefinite length"},
      {"0485ffffffffff", "five length bytes"},
      {"0484ffffffff00", "length far past the data"},
      {"048200", "truncated long length"},
      {"1f0100", "multi-byte tag"},
      {"0200", "empty integer"},
      {"0209010000000000000000", "integer longer than 64 bits"},
      {"0600", "empty object identifier"},
      {"06022b86", "truncated object identifier arc"},
      {"06032b8001", "non-minimal arc"},
      {"06072b8fffffffff7f", "arc above 32 bits"},
      {"0501ff", "null with content"},
      {"4003010203", "short IpAddress"},
      {"4106010000000000", "Counter32 above 32 bits"},
      {"4101ff", "negative counter"},
      {"4a00", "unknown tag"},
  };
  for (const Case& c : cases) {
    // The Reader keeps a view, so the bytes need a named string that outlives it.
    std::string bytes = Unhex(c.hex);
    ber::Reader reader(bytes);
    EXPECT_FALSE(reader.ReadValue().has_value()) << c.why;
  }
}

// Parsing takes the text with or without a leading dot, while printing puts one in front.
// 4294967296 is 2^32, the first number too large for a 32-bit arc.
TEST(BerTest, OidTextRoundTrip) {
  auto oid = ParseOid("1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0");
  ASSERT_TRUE(oid.has_value());
  EXPECT_EQ(OidToString(*oid), ".1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0");
  EXPECT_EQ(ParseOid(".1.3.6").value(), (Oid{1, 3, 6}));
  for (const char* bad : {"", ".", "1..3", "1.3.", "1.a", "1.4294967296", " 1.3"}) {
    EXPECT_FALSE(ParseOid(bad).has_value()) << bad;
  }
  EXPECT_TRUE(OidHasPrefix({1, 3, 6, 1}, {1, 3}));
  // A prefix longer than the identifier does not match, even though the arcs they share are equal.
  EXPECT_FALSE(OidHasPrefix({1, 3}, {1, 3, 6}));
}

TEST(MessageTest, CommunityMessageRoundTrip) {
  CommunityMessage message;
  message.version = Version::kV2c;
  message.community = "public";
  message.pdu.type = PduType::kGetBulkRequest;
  message.pdu.request_id = -5;
  // A GetBulk request carries non-repeaters and max-repetitions in these two positions, so nonzero
  // values are normal in a request here.
  message.pdu.error_status = 1;
  message.pdu.error_index = 10;
  message.pdu.varbinds.push_back({{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::Null()});
  auto bytes = EncodeCommunityMessage(message);
  ASSERT_TRUE(bytes.has_value());
  auto back = DecodeCommunityMessage(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->community, "public");
  EXPECT_EQ(back->pdu.type, PduType::kGetBulkRequest);
  EXPECT_EQ(back->pdu.request_id, -5);
  EXPECT_EQ(back->pdu.error_index, 10);
  ASSERT_EQ(back->pdu.varbinds.size(), 1u);
  EXPECT_EQ(back->pdu.varbinds[0].oid, message.pdu.varbinds[0].oid);

  // Every truncation of a valid message fails cleanly, and so do trailing bytes.
  for (size_t n = 0; n < bytes->size(); ++n) {
    // Starts at 0, so the empty datagram is covered too. A cut message is shorter than its outer
    // length claims.
    EXPECT_FALSE(DecodeCommunityMessage(bytes->substr(0, n)).has_value()) << n;
  }
  // The outer length is still satisfied here, so the message decoder itself has to notice the
  // leftover byte.
  EXPECT_FALSE(DecodeCommunityMessage(*bytes + '\0').has_value());
}

TEST(MessageTest, TrapV1RoundTrip) {
  CommunityMessage message;
  message.version = Version::kV1;
  message.community = "c";
  message.pdu.type = PduType::kTrapV1;
  // Positional initialisation, so it depends on the member order of the trap struct: 17 lands in
  // specific_trap and 12345 in time_stamp.
  message.pdu.trap = {{1, 3, 6, 1, 4, 1, 8072}, std::string("\x7f\0\0\x01", 4), 6, 17, 12345};
  message.pdu.varbinds.push_back({{1, 3, 6, 1, 2, 1, 1, 5, 0}, Value::OctetString("x")});
  auto bytes = EncodeCommunityMessage(message);
  ASSERT_TRUE(bytes.has_value());
  auto back = DecodeCommunityMessage(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->pdu.trap.enterprise, message.pdu.trap.enterprise);
  EXPECT_EQ(back->pdu.trap.specific_trap, 17);
  EXPECT_EQ(back->pdu.trap.time_stamp, 12345u);
}

TEST(MessageTest, DeepNestingIsRejectedWithoutRecursion) {
  // 100000 nested sequences: the decoder only enters the levels SNMP has, so this fails fast.
  std::vector<size_t> sizes{2};  // size of each level, innermost first
  for (int i = 0; i < 100000; ++i) {
    std::string header;
    ber::AppendHeader(header, ber::kSequence, sizes.back());
    sizes.push_back(sizes.back() + header.size());
  }
  std::string data;
  // Headers are written from the outside in, each stating the size of the level below it. This
  // builds the data in one pass, where wrapping level by level would copy the growing string
  // 100000 times.
  for (size_t i = sizes.size() - 1; i > 0; --i)
    ber::AppendHeader(data, ber::kSequence, sizes[i - 1]);
  data += std::string("\x05\x00", 2);
  // Confirms that the nesting is well formed, so the rejections below are not caused by a wrong
  // length.
  ASSERT_EQ(data.size(), sizes.back());
  EXPECT_FALSE(PeekVersion(data).has_value());
  EXPECT_FALSE(DecodeCommunityMessage(data).has_value());
  EXPECT_FALSE(DecodeV3Message(data).has_value());
}

// Sets no authentication or privacy flag, so the scoped PDU travels in the clear and can be read
// back without keys.
TEST(MessageTest, V3PlaintextRoundTrip) {
  V3Message message;
  message.msg_id = 77;
  message.flags = kFlagReportable;
  message.usm.engine_id = "engine";
  message.usm.engine_boots = 1;
  message.usm.engine_time = 99;
  message.usm.user_name = "user";
  message.scoped.context_name = "v3test";
  message.scoped.pdu.type = PduType::kSNMPv2Trap;
  message.scoped.pdu.varbinds.push_back(
      {{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::Unsigned(Type::kTimeTicks, 5)});
  // The scoped PDU is encoded first and handed over as bytes; the frame adds the outer header and
  // security fields around it.
  std::string bytes = EncodeV3Frame(message, EncodeScopedPdu(message.scoped).value()).datagram;
  auto back = DecodeV3Message(bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->msg_id, 77);
  EXPECT_EQ(back->usm.engine_id, "engine");
  EXPECT_EQ(back->usm.engine_time, 99u);
  EXPECT_EQ(back->scoped.context_name, "v3test");
  EXPECT_EQ(back->scoped.pdu.type, PduType::kSNMPv2Trap);
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeV3Message(bytes.substr(0, n)).has_value()) << n;
  }
  // A discovery probe goes out before the engine is known, hence the empty engine ID and the empty
  // varbind list. It must be reportable, since the answer comes as a report.
  auto discovery = EncodeDiscoveryRequest(1, 2);
  ASSERT_TRUE(discovery.has_value());
  auto probe = DecodeV3Message(*discovery);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->flags, kFlagReportable);
  EXPECT_TRUE(probe->usm.engine_id.empty());
  EXPECT_TRUE(probe->scoped.pdu.varbinds.empty());
}

// Random and mutated datagrams must never crash or hang the decoders.
TEST(MessageTest, RandomDatagramsNeverCrashTheDecoder) {
  // The fixed seed makes each run produce the same datagrams, so a failing round can be
  // reproduced.
  std::mt19937 rng(12345);
  CommunityMessage seed;
  seed.community = "public";
  seed.pdu.varbinds.push_back({{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::OctetString("hello")});
  seed.pdu.varbinds.push_back({{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::Unsigned(Type::kTimeTicks, 9)});
  std::string valid = EncodeCommunityMessage(seed).value();
  std::string discovery = EncodeDiscoveryRequest(3, 4).value();
  for (int round = 0; round < 200000; ++round) {
    std::string data;
    switch (round % 3) {
      case 0: {
        data.resize(rng() % 64);
        for (char& c : data) c = static_cast<char>(rng());
        // A sequence tag in front lets random bytes get past the first tag check and into the
        // length and field parsing.
        if (!data.empty()) data[0] = 0x30;
        break;
      }
      case 1:
      case 2: {
        // Starting from a well-formed message takes the altered bytes deeper into the decoders
        // than pure noise would.
        data = round % 3 == 1 ? valid : discovery;
        // Overwrites one to four bytes. Positions may repeat and a byte may receive its old value,
        // so some datagrams stay valid; that is why the results below are discarded instead of
        // being expected to fail.
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) data[rng() % data.size()] = static_cast<char>(rng());
        break;
      }
    }
    (void)PeekVersion(data);
    (void)DecodeCommunityMessage(data);
    (void)DecodeV3Message(data);
    (void)DecodeScopedPdu(data);
  }
}

}  // namespace
}  // namespace snmp
