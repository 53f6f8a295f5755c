/*
 * Checks both ends of SNMP notification delivery by passing the datagrams of one side to the
 * decoders or to the other side. Notifier tests encode, connect or send with a fixed user and
 * engine ID. Receiver tests need no socket: they hand datagrams straight to Handle, with the
 * engine time as second argument, and inspect the notification, reply and drop reason it returns.
 * The last two tests run over loopback UDP, one against a live receiver thread and one against a
 * socket that stays silent. User, Settings and kEngineId feed both sides, so keys derived on one
 * match the other.
 */
#include "lib/snmp/notification.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

namespace snmp {
namespace {

// Both the notifier settings and the receiver use this ID. USM keys are localised to an engine ID,
// so the two sides have to agree on it.
const std::string kEngineId = "mmlgw-trap-01";

UserSecrets User(AuthProtocol auth = AuthProtocol::kSha,
                 PrivProtocol priv = PrivProtocol::kAes128) {
  return {.name = "mmlgw",
          .auth = auth,
          .auth_pass = "auth-pass-1",
          .priv = priv,
          .priv_pass = "priv-pass-1"};
}

// The uptime callback returns a constant so that a test can compare the encoded TimeTicks exactly.
// Port 9 serves the tests that need no answer; tests with a real socket pass its port instead.
NotifierSettings Settings(uint16_t port = 9) {
  return {.target_host = "127.0.0.1",
          .target_port = port,
          .user = User(),
          .engine_id = kEngineId,
          .engine_boots = 1,
          .context_name = "v3test",
          .timeout_ms = 1000,
          .sys_uptime = [] { return 1765820000u; }};
}

VarBind Text(Oid oid, std::string text) { return {std::move(oid), Value::OctetString(text)}; }

// Binding to port 0 lets the kernel pick a free port, and getsockname is the way to learn which
// one. Reading the result as sockaddr_in is right only for IPv4, which holds here because the
// callers bind 127.0.0.1.
uint16_t PortOf(const UdpSocket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

TEST(Notifier, EncodesNoAuthNoPrivTrapWithUptimeInFront) {
  Notifier notifier(Settings());
  // One binding goes in and two come out: the notifier puts sysUpTime in front because the list
  // does not begin with it.
  auto datagram = notifier.EncodeTrap({Text({1, 3, 6, 1, 4, 1, 9, 1}, "x")}, kEngineId);
  ASSERT_TRUE(datagram) << datagram.error();
  auto message = DecodeV3Message(*datagram);
  ASSERT_TRUE(message) << message.error();
  // noAuthNoPriv although the user has SHA and AES; unconfirmed, so not reportable.
  EXPECT_EQ(message->flags, 0);
  EXPECT_EQ(message->usm.engine_id, kEngineId);
  EXPECT_EQ(message->usm.engine_boots, 1u);
  EXPECT_EQ(message->usm.user_name, "mmlgw");
  EXPECT_EQ(message->scoped.context_engine_id, kEngineId);
  EXPECT_EQ(message->scoped.context_name, "v3test");
  const Pdu& pdu = message->scoped.pdu;
  EXPECT_EQ(pdu.type, PduType::kSNMPv2Trap);
  // ASSERT rather than EXPECT, because the lines below index both elements and would read past a
  // shorter vector.
  ASSERT_EQ(pdu.varbinds.size(), 2u);
  EXPECT_EQ(pdu.varbinds[0].oid, kSysUpTimeOid);
  EXPECT_EQ(pdu.varbinds[0].value.type, Type::kTimeTicks);
  EXPECT_EQ(pdu.varbinds[0].value.number, 1765820000u);
  EXPECT_EQ(pdu.varbinds[1].value.bytes, "x");

  // Bindings that already start with TimeTicks are sent as they are.
  auto own = notifier.EncodeTrap({{kSysUpTimeOid, Value::Unsigned(Type::kTimeTicks, 5)},
                                  {kSnmpTrapOid, Value::ObjectId({1, 3, 6, 1, 6, 3, 1, 1, 5, 1})}},
                                 kEngineId);
  ASSERT_TRUE(own);
  auto decoded = DecodeV3Message(*own);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->scoped.pdu.varbinds.size(), 2u);
  // The caller's 5 has to survive. A value of 1765820000 or a third binding would mean the
  // notifier had added its own uptime.
  EXPECT_EQ(decoded->scoped.pdu.varbinds[0].value.number, 5u);
}

TEST(Notifier, ConnectChecksTheUser) {
  // Each row changes the user alone, so a false in the last column has to come from the name, a
  // missing authentication pass phrase or a missing privacy pass phrase.
  struct Case {
    std::string name;
    AuthProtocol auth;
    std::string auth_pass;
    PrivProtocol priv;
    std::string priv_pass;
    bool ok;
  } cases[] = {
      {"mmlgw", AuthProtocol::kSha, "a", PrivProtocol::kAes128, "p", true},
      {"", AuthProtocol::kSha, "a", PrivProtocol::kAes128, "p", false},
      {"mmlgw", AuthProtocol::kMd5, "", PrivProtocol::kNone, "", false},
      {"mmlgw", AuthProtocol::kMd5, "a", PrivProtocol::kDes, "", false},
      // Privacy needs its pass phrase even where no authentication is configured.
      {"mmlgw", AuthProtocol::kNone, "", PrivProtocol::kDes, "", false},
      {"mmlgw", AuthProtocol::kNone, "", PrivProtocol::kNone, "", true},
  };
  for (const Case& c : cases) {
    NotifierSettings settings = Settings();
    settings.user = {c.name, c.auth, c.auth_pass, c.priv, c.priv_pass};
    Notifier notifier(settings);
    EXPECT_EQ(notifier.Connect().has_value(), c.ok)
        << c.name << "/" << c.auth_pass << "/" << c.priv_pass;
  }
  NotifierSettings unresolvable = Settings();
  // The top-level domain "invalid" is reserved and does not resolve, so with a valid user the
  // failure has to come from the address lookup.
  unresolvable.target_host = "no-such-host.invalid";
  EXPECT_FALSE(Notifier(unresolvable).Connect());
  EXPECT_FALSE(Notifier(Settings()).SendTrap({}));  // not connected
}

class Receiver : public testing::Test {
 protected:
  // Google Test builds a new fixture object for each test, so the receiver's counters start afresh
  // every time.
  NotificationReceiver receiver_{ReceiverSettings{.user = User(), .engine_id = kEngineId}};
};

TEST_F(Receiver, CommunityTrapsAndInforms) {
  Pdu trap;
  trap.type = PduType::kSNMPv2Trap;
  trap.request_id = 7;
  trap.varbinds = {Text({1, 3, 6, 1, 4, 1, 9}, "hi")};
  // The fixture configures no community, yet this one is accepted and handed on, as are "c" and
  // "public" further down.
  auto datagram = EncodeCommunityMessage({Version::kV2c, "anything", trap});
  ASSERT_TRUE(datagram);
  auto outcome = receiver_.Handle(*datagram, 0);
  ASSERT_TRUE(outcome.notification);
  EXPECT_EQ(outcome.notification->community, "anything");
  EXPECT_EQ(outcome.notification->pdu.varbinds[0].value.bytes, "hi");
  // A trap is unconfirmed, so an accepted one produces no reply.
  EXPECT_FALSE(outcome.reply);

  // Copying the trap keeps request ID 7 and the binding, which the response has to echo. Only the
  // PDU type differs, and that alone makes the receiver reply.
  Pdu inform = trap;
  inform.type = PduType::kInformRequest;
  auto informed = receiver_.Handle(*EncodeCommunityMessage({Version::kV2c, "c", inform}), 0);
  ASSERT_TRUE(informed.notification);
  ASSERT_TRUE(informed.reply);
  auto response = DecodeCommunityMessage(*informed.reply);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->community, "c");
  EXPECT_EQ(response->pdu.type, PduType::kResponse);
  EXPECT_EQ(response->pdu.request_id, 7);
  EXPECT_EQ(response->pdu.error_status, 0);
  ASSERT_EQ(response->pdu.varbinds.size(), 1u);
  EXPECT_EQ(response->pdu.varbinds[0].value.bytes, "hi");

  Pdu v1;
  v1.type = PduType::kTrapV1;
  // The agent address is raw bytes, here 127.0.0.1. Its length 4 is given explicitly because the
  // zero bytes would otherwise end the string early.
  v1.trap = {.enterprise = {1, 3, 6, 1, 4, 1, 9},
             .agent_address = std::string("\x7f\x00\x00\x01", 4),
             .generic_trap = 6,
             .specific_trap = 1,
             .time_stamp = 3};
  v1.varbinds = {{{1, 3, 6, 1, 4, 1, 9, 2}, Value::Integer(5)}};
  auto v1_outcome = receiver_.Handle(*EncodeCommunityMessage({Version::kV1, "public", v1}), 0);
  ASSERT_TRUE(v1_outcome.notification);
  EXPECT_EQ(v1_outcome.notification->version, Version::kV1);
  // The binding is still at index 0: a version 1 trap carries its time stamp in its own field, and
  // the receiver adds no uptime binding.
  EXPECT_EQ(v1_outcome.notification->pdu.varbinds[0].value.integer, 5);
}

TEST_F(Receiver, DropsWhatDoesNotDecode) {
  // The inputs fail at different depths: nothing at all, a complete sequence that ends after its
  // first integer, a first byte that is no sequence tag, and a header declaring 65535 content
  // bytes with none following.
  for (std::string bad : {std::string(), std::string("\x30\x03\x02\x01\x01", 5),
                          std::string("garbage"), std::string("\x30\x82\xff\xff", 4)}) {
    auto outcome = receiver_.Handle(bad, 0);
    EXPECT_FALSE(outcome.notification);
    EXPECT_FALSE(outcome.reply);
    EXPECT_FALSE(outcome.dropped.empty());
  }
}

TEST_F(Receiver, AnswersDiscoveryWithItsEngineId) {
  // Message ID 42 and request ID 43 differ so that a report which swaps them or copies one into
  // both is caught.
  auto request = EncodeDiscoveryRequest(42, 43);
  ASSERT_TRUE(request);
  auto outcome = receiver_.Handle(*request, 77);
  EXPECT_FALSE(outcome.notification);
  ASSERT_TRUE(outcome.reply);
  auto report = DecodeV3Message(*outcome.reply);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->msg_id, 42);
  EXPECT_EQ(report->usm.engine_id, kEngineId);
  EXPECT_EQ(report->usm.engine_boots, 1u);
  // The 77 given to Handle comes back as the engine time. A sender takes it, with the boots count,
  // as its view of the receiver's clock.
  EXPECT_EQ(report->usm.engine_time, 77u);
  EXPECT_EQ(report->scoped.pdu.type, PduType::kReport);
  EXPECT_EQ(report->scoped.pdu.request_id, 43);
  ASSERT_EQ(report->scoped.pdu.varbinds.size(), 1u);
  EXPECT_EQ(report->scoped.pdu.varbinds[0].oid, UsmStatOid(UsmStat::kUnknownEngineIDs));
  EXPECT_EQ(report->scoped.pdu.varbinds[0].value.type, Type::kCounter32);
  EXPECT_EQ(receiver_.unknown_engine_ids(), 1u);
}

// A version 3 message from `user` at `level`, keys localised to `engine_id`.
std::string V3Datagram(const UserSecrets& secrets, SecurityLevel level, PduType type,
                       const std::string& engine_id) {
  // The functions of this helper use EXPECT because ASSERT needs a function returning void. A
  // failed encoding yields an empty string, which the receiver then drops.
  auto user = MakeUser(secrets.name, secrets.auth, secrets.auth_pass, secrets.priv,
                       secrets.priv_pass, engine_id);
  EXPECT_TRUE(user) << user.error();
  V3Message message;
  message.msg_id = 1234;
  // An inform expects an answer and therefore carries the reportable flag; a trap does not.
  message.flags = FlagsOfLevel(level) | (type == PduType::kInformRequest ? kFlagReportable : 0);
  message.usm.engine_id = engine_id;
  // Boots 3 and time 99 differ from what the receiver reports about itself (boots 1 and the time
  // passed to Handle), so a reply that copies the sender's values can be told from a correct one.
  message.usm.engine_boots = 3;
  message.usm.engine_time = 99;
  message.usm.user_name = secrets.name;
  message.scoped.context_engine_id = engine_id;
  message.scoped.pdu.type = type;
  message.scoped.pdu.request_id = 55;
  message.scoped.pdu.varbinds = {{kSysUpTimeOid, Value::Unsigned(Type::kTimeTicks, 1)},
                                 Text({1, 3, 6, 1, 4, 1, 9, 3}, "secret text")};
  // Without authentication no key is needed and EncodeV3 accepts a null user.
  auto encoded = EncodeV3(message, level == SecurityLevel::kNoAuthNoPriv ? nullptr : &*user);
  EXPECT_TRUE(encoded) << encoded.error();
  return encoded.value_or("");
}

TEST_F(Receiver, TakesVersion3OnlyFromTheUserItsKeysVerify) {
  // The ID contains a zero byte, so its length is passed explicitly: 5 leading bytes plus 12
  // letters make 17.
  const std::string sender_engine("\x80\x00\x1f\x88\x04senderengine", 17);
  // The two rows with wrong credentials keep the right user name and send at authNoPriv, so the
  // digest is what has to give them away. The level may be lower than the configured user allows:
  // noAuthNoPriv is expected to be taken as well.
  struct Case {
    const char* what;
    UserSecrets user;
    SecurityLevel level;
    std::string engine;
    bool taken;
  } cases[] = {
      {"authPriv, sender's engine", User(), SecurityLevel::kAuthPriv, sender_engine, true},
      {"authPriv, our engine", User(), SecurityLevel::kAuthPriv, kEngineId, true},
      {"authNoPriv", User(), SecurityLevel::kAuthNoPriv, sender_engine, true},
      {"noAuthNoPriv", User(), SecurityLevel::kNoAuthNoPriv, sender_engine, true},
      {"other user", UserSecrets{"intruder", AuthProtocol::kNone, "", PrivProtocol::kNone, ""},
       SecurityLevel::kNoAuthNoPriv, sender_engine, false},
      {"wrong auth pass",
       UserSecrets{"mmlgw", AuthProtocol::kSha, "wrong-pass", PrivProtocol::kNone, ""},
       SecurityLevel::kAuthNoPriv, sender_engine, false},
      {"wrong auth protocol",
       UserSecrets{"mmlgw", AuthProtocol::kMd5, "auth-pass-1", PrivProtocol::kNone, ""},
       SecurityLevel::kAuthNoPriv, sender_engine, false},
  };
  for (const Case& c : cases) {
    auto outcome = receiver_.Handle(V3Datagram(c.user, c.level, PduType::kSNMPv2Trap, c.engine), 0);
    EXPECT_EQ(outcome.notification.has_value(), c.taken) << c.what << ": " << outcome.dropped;
    EXPECT_FALSE(outcome.reply) << c.what;
    if (outcome.notification) {
      // Finding the text readable also proves decryption in the authPriv rows.
      EXPECT_EQ(outcome.notification->pdu.varbinds[1].value.bytes, "secret text") << c.what;
    }
  }
}

TEST_F(Receiver, AnswersVersion3InformAtItsLevel) {
  auto outcome = receiver_.Handle(
      V3Datagram(User(), SecurityLevel::kAuthPriv, PduType::kInformRequest, kEngineId), 500);
  ASSERT_TRUE(outcome.notification) << outcome.dropped;
  ASSERT_TRUE(outcome.reply);
  auto response = DecodeV3Message(*outcome.reply);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->msg_id, 1234);
  // The response keeps the security level of the inform but must not carry its reportable flag.
  EXPECT_EQ(response->flags, FlagsOfLevel(SecurityLevel::kAuthPriv));
  // This is the receiver's own time 500, not the 99 in the inform.
  EXPECT_EQ(response->usm.engine_time, 500u);
  auto user = MakeUser("mmlgw", AuthProtocol::kSha, "auth-pass-1", PrivProtocol::kAes128,
                       "priv-pass-1", kEngineId);
  ASSERT_TRUE(user);
  // Verification needs the raw reply as well as the decoded message, since the digest covers the
  // datagram's bytes. The scoped PDU can be read only after the decryption that follows.
  EXPECT_TRUE(VerifyAuthentication(*outcome.reply, *response, *user));
  ASSERT_TRUE(DecryptScopedPdu(*response, *user));
  EXPECT_EQ(response->scoped.pdu.type, PduType::kResponse);
  EXPECT_EQ(response->scoped.pdu.request_id, 55);
  ASSERT_EQ(response->scoped.pdu.varbinds.size(), 2u);
  EXPECT_EQ(response->scoped.pdu.varbinds[1].value.bytes, "secret text");
}

// Without an engine ID the notifier learns the receiver's by discovery, then sends with it.
TEST(NotifierAndReceiver, DiscoveryThenTrap) {
  auto socket = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(socket) << socket.error();
  NotificationReceiver receiver(ReceiverSettings{.user = User(), .engine_id = kEngineId});
  std::vector<Notification> received;
  std::thread serve([&] {
    // Two rounds are needed: the first datagram is the discovery request, answered with a report,
    // and the second is the trap. The 5000 ms limit ends the thread if either fails to arrive, so
    // join cannot wait for ever.
    for (int i = 0; i < 2; ++i) {
      auto datagram = socket->Receive(4096, 5000);
      if (!datagram) return;
      auto outcome = receiver.Handle(datagram->data, 1);
      if (outcome.notification) received.push_back(*outcome.notification);
      if (outcome.reply) socket->SendTo(*outcome.reply, datagram->from);
    }
  });
  NotifierSettings settings = Settings(PortOf(*socket));
  // An empty engine ID is what makes the notifier run discovery before it sends.
  settings.engine_id.clear();
  Notifier notifier(settings);
  ASSERT_TRUE(notifier.Connect());
  auto sent = notifier.SendTrap({Text({1, 3, 6, 1, 4, 1, 9, 4}, "after discovery")});
  // The thread fills received without a lock, so the vector may be read only after the join.
  serve.join();
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].user_name, "mmlgw");
  // Index 0 holds the uptime binding that the notifier put in front.
  EXPECT_EQ(received[0].pdu.varbinds[1].value.bytes, "after discovery");
}

TEST(NotifierAndReceiver, DiscoveryTimesOut) {
  // The socket stays bound but is never read. With the port closed, the kernel could answer with
  // an ICMP error, and the send would fail for another reason than the time-out tested here.
  auto silent = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(silent);
  NotifierSettings settings = Settings(PortOf(*silent));
  settings.engine_id.clear();
  settings.timeout_ms = 200;
  Notifier notifier(settings);
  ASSERT_TRUE(notifier.Connect());
  auto sent = notifier.SendTrap({Text({1, 3, 6, 1}, "lost")});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("timeout"), std::string::npos) << sent.error();
}

}  // namespace
}  // namespace snmp
