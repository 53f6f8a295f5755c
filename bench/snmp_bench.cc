// Load generator for the SNMP agent benchmark: GET requests over UDP on loopback, a window of
// requests in flight, for a fixed time. The same client drives every agent measured.
//
//   snmp_bench HOST:PORT v2c COMMUNITY OID SECONDS
//   snmp_bench HOST:PORT v3 USER AUTHPASS PRIVPASS OID SECONDS     (HMAC-SHA-96, CFB128-AES-128)
//
// Prints "<requests answered per second>" on standard output; only Responses without error count
// (authenticated and decrypted for v3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/snmp/message.h"
#include "lib/snmp/udp.h"
#include "lib/snmp/usm.h"

namespace {

constexpr int kWindow = 8;

struct Target {
  bool v3 = false;
  std::string community;
  snmp::UsmUser user;
  std::string engine_id;
  uint32_t boots = 0;
  uint32_t time = 0;
  snmp::Oid oid;
};

std::string Request(const Target& t, int32_t id) {
  snmp::Pdu pdu;
  pdu.type = snmp::PduType::kGetRequest;
  pdu.request_id = id;
  pdu.varbinds.push_back({t.oid, snmp::Value::Null()});
  if (!t.v3) {
    return snmp::EncodeCommunityMessage({snmp::Version::kV2c, t.community, pdu}).value();
  }
  snmp::V3Message m;
  m.msg_id = id;
  m.flags = snmp::kFlagAuth | snmp::kFlagPriv | snmp::kFlagReportable;
  m.usm = {t.engine_id, t.boots, t.time, t.user.name, "", ""};
  m.scoped.context_engine_id = t.engine_id;
  m.scoped.pdu = pdu;
  return snmp::EncodeV3(m, &t.user).value();
}

// Whether a reply is a Response without error: a v3 agent may answer with a Report (wrong
// digest, time window), which must not count as a served request.
bool IsAnswer(const Target& t, const std::string& datagram) {
  if (!t.v3) {
    auto m = snmp::DecodeCommunityMessage(datagram);
    return m && m->pdu.type == snmp::PduType::kResponse && m->pdu.error_status == 0;
  }
  auto m = snmp::DecodeV3Message(datagram);
  if (!m || !snmp::VerifyAuthentication(datagram, *m, t.user)) return false;
  if (!snmp::DecryptScopedPdu(*m, t.user)) return false;
  return m->scoped.pdu.type == snmp::PduType::kResponse && m->scoped.pdu.error_status == 0;
}

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "snmp_bench: %s\n", text.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) Die("usage: snmp_bench HOST:PORT v2c|v3 ...");
  std::string mode = argv[2];
  auto hp = snmp::SplitHostPort(argv[1]);
  if (!hp) Die(hp.error());
  auto sock = snmp::UdpSocket::Connect(hp->host, hp->port);
  if (!sock) Die(sock.error());
  Target target;
  int seconds = 0;
  if (mode == "v2c" && argc == 6) {
    target.community = argv[3];
    target.oid = snmp::ParseOid(argv[4]).value();
    seconds = std::atoi(argv[5]);
  } else if (mode == "v3" && argc == 8) {
    target.v3 = true;
    target.oid = snmp::ParseOid(argv[6]).value();
    seconds = std::atoi(argv[7]);
    if (!sock->Send(snmp::EncodeDiscoveryRequest(1, 1).value())) Die("send failed");
    auto reply = sock->Receive(65536, 2000);
    if (!reply) Die("discovery: " + reply.error());
    auto report = snmp::DecodeV3Message(reply->data);
    if (!report) Die("discovery: " + report.error());
    target.engine_id = report->usm.engine_id;
    target.boots = report->usm.engine_boots;
    target.time = report->usm.engine_time;
    auto user = snmp::MakeUser(argv[3], snmp::AuthProtocol::kSha, argv[4],
                               snmp::PrivProtocol::kAes128, argv[5], target.engine_id);
    if (!user) Die(user.error());
    target.user = *user;
  } else {
    Die("bad arguments");
  }

  using Clock = std::chrono::steady_clock;
  int32_t next_id = 100;
  long answered = 0;
  for (int i = 0; i < kWindow; ++i) (void)sock->Send(Request(target, next_id++));
  auto start = Clock::now();
  auto end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    auto reply = sock->Receive(65536, 200);
    if (reply) {
      if (IsAnswer(target, reply->data)) ++answered;
    } else if (reply.error() != "timeout") {
      Die(reply.error());
    }
    // Keep the window full; a lost request is replaced after the time-out.
    (void)sock->Send(Request(target, next_id++));
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.0f\n", answered / elapsed);
  return answered > 0 ? 0 : 1;
}
