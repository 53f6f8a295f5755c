// The SNMP agent core (decoder, USM, PDU handling, encoder) on random datagrams of every version.
//
// Input: a mode byte, then
//   mode 0: a whole datagram as it would arrive on the UDP port (v1, v2c, v3 or anything);
//   mode 1: a scoped PDU, sent as a correctly authenticated and encrypted v3 message of the
//           agent's user, so the bytes reach decryption, the scoped-PDU decoder and the agent;
//   mode 2: the same at authNoPriv, mode 3 at noAuthNoPriv (refused by the user's level).
// Every answer to a community message must decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/snmp/agent.h"

namespace {

const std::string kEngineId("\x80\x00\x1f\x88\x04mmlgw-fuzz", 15);
constexpr uint32_t kEngineTime = 1000;

const snmp::UsmUser& User() {
  static const snmp::UsmUser user =
      snmp::MakeUser("fuzzuser", snmp::AuthProtocol::kSha, "authpass12",
                     snmp::PrivProtocol::kAes128, "privpass12", kEngineId)
          .value();
  return user;
}

snmp::Agent& TheAgent() {
  static snmp::Agent* agent = [] {
    const snmp::Oid base = {1, 3, 6, 1, 4, 1, 99999};
    auto sub = [&](std::initializer_list<uint32_t> tail) {
      snmp::Oid oid = base;
      oid.insert(oid.end(), tail);
      return oid;
    };
    static int64_t number = 0;
    static std::string text = "text";
    std::vector<snmp::AgentObject> objects;
    objects.push_back({sub({1, 1, 0}), snmp::Type::kOctetString,
                       [] { return snmp::Value::OctetString(text); },
                       [](const snmp::Value& v) { text = v.bytes.substr(0, 64); }});
    objects.push_back({sub({1, 2, 0}), snmp::Type::kInteger,
                       [] { return snmp::Value::Integer(number); },
                       [](const snmp::Value& v) { number = v.integer; }});
    objects.push_back({sub({1, 3, 0}), snmp::Type::kTimeTicks,
                       [] { return snmp::Value::Unsigned(snmp::Type::kTimeTicks, 500); }, {}});
    objects.push_back({sub({1, 4, 0}), snmp::Type::kCounter64,
                       [] { return snmp::Value::Unsigned(snmp::Type::kCounter64, 1ull << 40); },
                       {}});
    objects.push_back({sub({1, 5, 0}), snmp::Type::kObjectIdentifier,
                       [base] { return snmp::Value::ObjectId(base); }, {}});
    objects.push_back({sub({2, 0}), snmp::Type::kOctetString, {}, {}});
    snmp::AgentConfig config;
    config.communities = {"public", "private"};
    config.user = User();
    config.engine.engine_id = kEngineId;
    config.engine.boots = 1;
    config.engine_time = [] { return kEngineTime; };
    config.max_response_size = 1500;
    return new snmp::Agent(std::move(config), std::move(objects));
  }();
  return *agent;
}

void CheckCommunityReply(std::string_view request, const std::string& reply) {
  auto version = snmp::PeekVersion(request);
  if (!version || *version == snmp::Version::kV3) return;
  if (!snmp::DecodeCommunityMessage(reply)) std::abort();
}

std::string AsV3(uint8_t mode, std::string_view scoped_bytes) {
  auto scoped = snmp::DecodeScopedPdu(scoped_bytes);
  if (!scoped) return std::string(scoped_bytes);  // still worth a try as a raw datagram
  snmp::V3Message message;
  message.msg_id = 7;
  message.flags = snmp::kFlagReportable |
                  (mode == 1 ? snmp::kFlagAuth | snmp::kFlagPriv
                             : mode == 2 ? snmp::kFlagAuth : 0);
  message.usm.engine_id = kEngineId;
  message.usm.engine_boots = 1;
  message.usm.engine_time = kEngineTime;
  message.usm.user_name = User().name;
  message.scoped = std::move(*scoped);
  auto encoded = snmp::EncodeV3(std::move(message), &User());
  return encoded ? *encoded : std::string(scoped_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string datagram = mode == 0 ? std::string(rest) : AsV3(mode, rest);
  if (auto reply = TheAgent().Handle(datagram)) CheckCommunityReply(datagram, *reply);
  return 0;
}
