/*
 * Drives Agent with encoded datagrams and no socket. The fixture serves a few objects backed by
 * number_ and text_, and Ask encodes a request, passes it to Handle and decodes the reply, so the
 * codec is exercised along with the agent. Tests of writing look at number_ and text_ directly to
 * see what was really stored. The version 3 and random tests build agents of their own, because
 * they need a user whose keys belong to a particular engine id.
 */
#include "lib/snmp/agent.h"

#include <gtest/gtest.h>

#include <random>

namespace snmp {
namespace {

const Oid kBase = {1, 3, 6, 1, 4, 1, 99999};

// Sub({1, 1, 0}) is 1.3.6.1.4.1.99999.1.1.0.
Oid Sub(std::initializer_list<uint32_t> tail) {
  Oid oid = kBase;
  oid.insert(oid.end(), tail);
  return oid;
}

// The get and set actions capture the fixture and work on its members. GoogleTest builds a new
// fixture for each test, so a value stored by one test is not seen by the next.
class AgentTest : public testing::Test {
 protected:
  AgentTest() {
    std::vector<AgentObject> objects;
    // Deliberately out of order, with a duplicate that must lose.
    objects.push_back({Sub({1, 2, 0}), Type::kInteger, [this] { return Value::Integer(number_); },
                       [this](const Value& v) { number_ = v.integer; }});
    objects.push_back({Sub({1, 1, 0}), Type::kOctetString,
                       [this] { return Value::OctetString(text_); },
                       [this](const Value& v) { text_ = v.bytes; }});
    // Differs from the object before it in both type and value, so a read of "HLR-0" proves which
    // of the two was kept.
    objects.push_back({Sub({1, 1, 0}), Type::kInteger, [] { return Value::Integer(-1); }, {}});
    objects.push_back({Sub({1, 3, 0}),
                       Type::kTimeTicks,
                       [] { return Value::Unsigned(Type::kTimeTicks, 500); },
                       {}});
    // The highest identifier served: for version 1, which cannot see it, the view ends at 1.3.0.
    objects.push_back({Sub({1, 4, 0}),
                       Type::kCounter64,
                       [] { return Value::Unsigned(Type::kCounter64, 1ull << 40); },
                       {}});
    // Sorts ahead of all the others, so a walk from kBase has to step over it first.
    objects.push_back({Sub({1, 0}), Type::kOctetString, {}, {}});  // no get action
    AgentConfig config;
    config.communities = {"one", "two"};
    // "two" is in both lists, to show that the right to write wins.
    config.read_only_communities = {"reader", "two"};
    agent_ = std::make_unique<Agent>(std::move(config), std::move(objects));
  }

  // An empty result means the agent stayed silent. `a` and `b` fill the error fields, which a
  // GetBulk request uses for non-repeaters and repetitions.
  std::optional<Pdu> Ask(Version version, PduType type, std::vector<VarBind> varbinds,
                         std::string community = "one", int32_t a = 0, int32_t b = 0) {
    CommunityMessage message;
    message.version = version;
    message.community = std::move(community);
    message.pdu.type = type;
    message.pdu.request_id = 9;
    message.pdu.error_status = a;
    message.pdu.error_index = b;
    message.pdu.varbinds = std::move(varbinds);
    // value() throws when the request cannot be encoded, so a broken request fails the test and is
    // not mistaken for a dropped one.
    auto reply = agent_->Handle(EncodeCommunityMessage(message).value());
    if (!reply) return std::nullopt;
    auto decoded = DecodeCommunityMessage(*reply);
    EXPECT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->version, version);
    EXPECT_EQ(decoded->pdu.request_id, 9);
    return decoded->pdu;
  }

  static VarBind Null(Oid oid) { return {std::move(oid), Value::Null()}; }

  int64_t number_ = 0;
  std::string text_ = "HLR-0";
  // Declared after the members its actions use, so it is destroyed before them.
  std::unique_ptr<Agent> agent_;
};

TEST_F(AgentTest, CommunitiesDecideAccess) {
  EXPECT_TRUE(Ask(Version::kV2c, PduType::kGetRequest, {Null(Sub({1, 1, 0}))}, "one"));
  EXPECT_TRUE(Ask(Version::kV1, PduType::kGetRequest, {Null(Sub({1, 1, 0}))}, "two"));
  EXPECT_FALSE(Ask(Version::kV2c, PduType::kGetRequest, {Null(Sub({1, 1, 0}))}, "three"));
  EXPECT_FALSE(Ask(Version::kV2c, PduType::kGetRequest, {Null(Sub({1, 1, 0}))}, ""));
  // No version can be read from this, so it is dropped before any community is looked at.
  EXPECT_FALSE(agent_->Handle("garbage"));
}

TEST_F(AgentTest, ReadOnlyCommunitiesReadButNeverWrite) {
  for (Version version : {Version::kV1, Version::kV2c}) {
    auto got = Ask(version, PduType::kGetRequest, {Null(Sub({1, 1, 0}))}, "reader");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->varbinds[0].value.bytes, "HLR-0");
    auto next = Ask(version, PduType::kGetNextRequest, {Null(Sub({1, 1, 0}))}, "reader");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->varbinds[0].oid, Sub({1, 2, 0}));
  }
  struct Case {
    Version version;
    int32_t status;
  } cases[] = {{Version::kV1, kNoSuchName}, {Version::kV2c, kNoAccess}};
  for (const Case& c : cases) {
    // Both bindings would be accepted from a writing community, so only the community can be the
    // reason for the refusal.
    std::vector<VarBind> bindings = {{Sub({1, 2, 0}), Value::Integer(5)},
                                     {Sub({1, 1, 0}), Value::OctetString("changed")}};
    auto refused = Ask(c.version, PduType::kSetRequest, bindings, "reader");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error_status, c.status);
    // The index names the first binding, although neither was stored.
    EXPECT_EQ(refused->error_index, 1);
    ASSERT_EQ(refused->varbinds.size(), 2u);
    EXPECT_EQ(refused->varbinds[1].value.bytes, "changed");  // the bindings as they came
    EXPECT_EQ(number_, 0);
    EXPECT_EQ(text_, "HLR-0");
  }
  // A community in both lists keeps its full access.
  auto stored =
      Ask(Version::kV2c, PduType::kSetRequest, {{Sub({1, 2, 0}), Value::Integer(5)}}, "two");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->error_status, 0);
  EXPECT_EQ(number_, 5);
  // Communities are compared byte for byte, so a different case is an unknown community.
  EXPECT_FALSE(Ask(Version::kV2c, PduType::kGetRequest, {Null(Sub({1, 1, 0}))}, "Reader"));
}

TEST_F(AgentTest, GetAnswersExactIdentifiersAndExceptionsByVersion) {
  // One served name, one unserved instance under the served parent 1.1, and one name whose parent
  // 1.6 is not served at all.
  auto pdu = Ask(Version::kV2c, PduType::kGetRequest,
                 {Null(Sub({1, 1, 0})), Null(Sub({1, 1, 5})), Null(Sub({1, 6, 0}))});
  ASSERT_TRUE(pdu);
  EXPECT_EQ(pdu->error_status, kNoError);
  EXPECT_EQ(pdu->varbinds[0].value.bytes, "HLR-0");  // the first of the duplicates won
  EXPECT_EQ(pdu->varbinds[1].value.type, Type::kNoSuchInstance);
  EXPECT_EQ(pdu->varbinds[2].value.type, Type::kNoSuchObject);

  pdu = Ask(Version::kV1, PduType::kGetRequest, {Null(Sub({1, 1, 0})), Null(Sub({1, 6, 0}))});
  ASSERT_TRUE(pdu);
  EXPECT_EQ(pdu->error_status, kNoSuchName);
  // Counted from 1: the first binding was fine, yet the whole version 1 answer becomes an error.
  EXPECT_EQ(pdu->error_index, 2);
  EXPECT_EQ(pdu->varbinds[1].value.type, Type::kNull);  // as it came
  // Counter64 is invisible to version 1.
  pdu = Ask(Version::kV1, PduType::kGetRequest, {Null(Sub({1, 4, 0}))});
  EXPECT_EQ(pdu->error_status, kNoSuchName);
}

TEST_F(AgentTest, GetNextWalksInNumericOrderSkippingUnreadable) {
  std::vector<Oid> walked;
  // kBase is not an object itself; being a prefix, it sorts before everything served.
  Oid cursor = kBase;
  while (true) {
    auto pdu = Ask(Version::kV2c, PduType::kGetNextRequest, {Null(cursor)});
    ASSERT_TRUE(pdu);
    // The loop ends only because each answer is strictly greater than the cursor; an agent that
    // repeated a name would keep it running forever.
    if (pdu->varbinds[0].value.type == Type::kEndOfMibView) break;
    cursor = pdu->varbinds[0].oid;
    walked.push_back(cursor);
  }
  EXPECT_EQ(walked,
            (std::vector<Oid>{Sub({1, 1, 0}), Sub({1, 2, 0}), Sub({1, 3, 0}), Sub({1, 4, 0})}));
  // Version 1 skips the Counter64 and ends with noSuchName.
  auto pdu = Ask(Version::kV1, PduType::kGetNextRequest, {Null(Sub({1, 3, 0}))});
  // Only the Counter64 at 1.4.0 follows 1.3.0, so version 1 has nothing left to return.
  EXPECT_EQ(pdu->error_status, kNoSuchName);
  EXPECT_EQ(pdu->error_index, 1);
}

TEST_F(AgentTest, GetBulkHonoursNonRepeatersAndRepetitions) {
  // One non-repeater and three repetitions of the other two names. The rows after the first
  // binding are (1.1.0, 1.3.0), (1.2.0, 1.4.0) and (1.3.0, end), interleaved row by row, which
  // makes 1 + 2 * 3 = 7 bindings.
  auto pdu = Ask(Version::kV2c, PduType::kGetBulkRequest,
                 {Null(Sub({1, 1, 0})), Null(kBase), Null(Sub({1, 3}))}, "one", 1, 3);
  ASSERT_TRUE(pdu);
  ASSERT_EQ(pdu->varbinds.size(), 1u + 2 * 3);
  EXPECT_EQ(pdu->varbinds[0].oid, Sub({1, 2, 0}));  // non-repeater
  EXPECT_EQ(pdu->varbinds[1].oid, Sub({1, 1, 0}));
  EXPECT_EQ(pdu->varbinds[2].oid, Sub({1, 3, 0}));
  EXPECT_EQ(pdu->varbinds[3].oid, Sub({1, 2, 0}));
  EXPECT_EQ(pdu->varbinds[4].oid, Sub({1, 4, 0}));
  // The second column has run out, but the first still had 1.3.0 to give, so the row is completed
  // with the end marker.
  EXPECT_EQ(pdu->varbinds[6].value.type, Type::kEndOfMibView);
  // Version 1 has no GetBulk, so the request is dropped, not refused with an error.
  EXPECT_FALSE(Ask(Version::kV1, PduType::kGetBulkRequest, {Null(kBase)}, "one", 0, 5));
}

TEST_F(AgentTest, SetChecksEveryBindingBeforeStoring) {
  // In the first two cases a valid binding precedes a read-only one, so storing while checking
  // would show up as a changed text_. The others fail on their only binding, and each fault
  // appears in both versions because the status codes differ.
  struct Case {
    Version version;
    std::vector<VarBind> varbinds;
    int32_t status;
    int32_t index;
  } cases[] = {
      {Version::kV2c,
       {{Sub({1, 1, 0}), Value::OctetString("x")},
        {Sub({1, 3, 0}), Value::Unsigned(Type::kTimeTicks, 1)}},
       kNotWritable,
       2},
      {Version::kV1,
       {{Sub({1, 1, 0}), Value::OctetString("x")},
        {Sub({1, 3, 0}), Value::Unsigned(Type::kTimeTicks, 1)}},
       kReadOnly,
       2},
      {Version::kV2c, {{Sub({1, 1, 0}), Value::Integer(5)}}, kWrongType, 1},
      {Version::kV1, {{Sub({1, 1, 0}), Value::Integer(5)}}, kBadValue, 1},
      {Version::kV2c, {{Sub({1, 9, 0}), Value::Integer(5)}}, kNotWritable, 1},
      {Version::kV1, {{Sub({1, 9, 0}), Value::Integer(5)}}, kNoSuchName, 1},
  };
  for (const Case& c : cases) {
    auto pdu = Ask(c.version, PduType::kSetRequest, c.varbinds);
    ASSERT_TRUE(pdu);
    EXPECT_EQ(pdu->error_status, c.status);
    EXPECT_EQ(pdu->error_index, c.index);
    EXPECT_EQ(pdu->varbinds.size(), c.varbinds.size());
    EXPECT_EQ(text_, "HLR-0");
  }
  // Both bindings are valid, so both are stored. The embedded NUL shows that strings are carried
  // by length and not cut at a terminator.
  auto pdu = Ask(Version::kV2c, PduType::kSetRequest,
                 {{Sub({1, 1, 0}), Value::OctetString(std::string("a\0b", 3))},
                  {Sub({1, 2, 0}), Value::Integer(3)}});
  ASSERT_TRUE(pdu);
  EXPECT_EQ(pdu->error_status, kNoError);
  EXPECT_EQ(text_, std::string("a\0b", 3));
  EXPECT_EQ(number_, 3);
  EXPECT_EQ(pdu->varbinds[1].value.integer, 3);
}

TEST_F(AgentTest, V3ServesOnlyTheUserAtItsLevel) {
  LocalEngine engine{"\x80\x00\x4f\xb8\x05host", 1};
  // The keys are localised to the engine id, so the user must be made with the same id the agent
  // is given.
  auto user = MakeUser("admin", AuthProtocol::kSha, "authpass1", PrivProtocol::kAes128, "privpass1",
                       engine.engine_id);
  ASSERT_TRUE(user.has_value());
  AgentConfig config;
  config.user = *user;
  config.engine = engine;
  config.engine_time = [] { return 500u; };
  Agent agent(
      std::move(config),
      {{Sub({1, 1, 0}), Type::kOctetString, [] { return Value::OctetString("HLR-0"); }, {}}});
  V3Message request;
  request.msg_id = 3;
  request.flags = kFlagAuth | kFlagPriv | kFlagReportable;
  // Same boots value as the agent and a time of 490 against its 500: a manager clock 10 seconds
  // behind must still be accepted.
  request.usm = {engine.engine_id, 1, 490, "admin", "", ""};
  request.scoped.context_engine_id = engine.engine_id;
  request.scoped.pdu.type = PduType::kGetRequest;
  request.scoped.pdu.request_id = 11;
  request.scoped.pdu.varbinds.push_back(Null(Sub({1, 1, 0})));
  auto reply = agent.Handle(EncodeV3(request, &*user).value());
  ASSERT_TRUE(reply);
  UsmCounters counters;
  LocalEngine manager_view = engine;  // decode as the manager would: same keys, no window check
  auto decoded = DecodeV3Message(*reply);
  ASSERT_TRUE(decoded.has_value());
  // The reply keeps the level of the request but not its reportable flag.
  EXPECT_EQ(decoded->flags, kFlagAuth | kFlagPriv);
  // Authentication is checked over the reply as received. The bindings can be read only after
  // decryption has filled in the scoped PDU.
  EXPECT_TRUE(VerifyAuthentication(*reply, *decoded, *user));
  ASSERT_TRUE(DecryptScopedPdu(*decoded, *user).has_value());
  EXPECT_EQ(decoded->scoped.pdu.varbinds[0].value.bytes, "HLR-0");
  // The agent's own clock, not the 490 the request carried.
  EXPECT_EQ(decoded->usm.engine_time, 500u);

  request.flags = kFlagAuth | kFlagReportable;  // authNoPriv: below the user's level
  EXPECT_FALSE(agent.Handle(EncodeV3(request, &*user).value()));
  // The flags go back to the full level, so that the name is now the only thing wrong.
  request.usm.user_name = "other";
  request.flags = kFlagAuth | kFlagPriv | kFlagReportable;
  EXPECT_FALSE(agent.Handle(EncodeV3(request, &*user).value()));
  (void)counters;
  (void)manager_view;
}

// Random and mutated requests of every version never crash the agent, and whatever it answers
// decodes.
TEST_F(AgentTest, RandomRequestsNeverCrashTheAgent) {
  LocalEngine engine{"\x80\x00\x4f\xb8\x05host", 1};
  // Uses the other pair of protocols, so that MD5 and DES get the random input where the test
  // above covers SHA and AES.
  auto user = MakeUser("admin", AuthProtocol::kMd5, "authpass1", PrivProtocol::kDes, "privpass1",
                       engine.engine_id);
  AgentConfig config;
  config.communities = {"one"};
  config.user = *user;
  config.engine = engine;
  config.engine_time = [] { return 100u; };
  Agent agent(std::move(config), {{Sub({1, 1, 0}), Type::kOctetString,
                                   [] { return Value::OctetString("x"); }, [](const Value&) {}}});
  std::vector<std::string> seeds;
  // Four request types in three versions, plus the discovery request, give 13 seeds. Starting from
  // well-formed messages lets many mutations get past the outer decoding.
  for (PduType type : {PduType::kGetRequest, PduType::kGetNextRequest, PduType::kGetBulkRequest,
                       PduType::kSetRequest}) {
    CommunityMessage m{Version::kV2c, "one", {}};
    m.pdu.type = type;
    // For GetBulk this asks for 1000 repetitions; the single object served makes the walk end long
    // before that.
    m.pdu.error_index = 1000;
    m.pdu.varbinds.push_back({Sub({1, 1, 0}), Value::OctetString("y")});
    seeds.push_back(EncodeCommunityMessage(m).value());
    m.version = Version::kV1;
    seeds.push_back(EncodeCommunityMessage(m).value());
    V3Message v3;
    v3.flags = kFlagAuth | kFlagPriv | kFlagReportable;
    v3.usm = {engine.engine_id, 1, 100, "admin", "", ""};
    v3.scoped.pdu = m.pdu;
    seeds.push_back(EncodeV3(v3, &*user).value());
  }
  seeds.push_back(EncodeDiscoveryRequest(1, 1).value());
  // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
  std::mt19937 rng(777);
  for (int round = 0; round < 100000; ++round) {
    std::string data = seeds[rng() % seeds.size()];
    int flips = 1 + static_cast<int>(rng() % 3);
    // A flip may write the value already there, so some rounds send an intact request.
    for (int f = 0; f < flips; ++f) data[rng() % data.size()] = static_cast<char>(rng());
    // About one round in eight also cuts the datagram short, down to any length from 0 to one byte
    // less than it had.
    if (rng() % 8 == 0) data.resize(rng() % data.size());
    if (auto reply = agent.Handle(data)) {
      auto version = PeekVersion(*reply);
      ASSERT_TRUE(version.has_value());
    }
  }
}

}  // namespace
}  // namespace snmp
