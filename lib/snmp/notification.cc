#include "lib/snmp/notification.h"

#include "lib/metrics/metrics.h"
#include "lib/net/deadline.h"

#include <chrono>
#include <random>
#include <thread>

namespace snmp {

const Oid kSysUpTimeOid = {1, 3, 6, 1, 2, 1, 1, 3, 0};
// EncodeTrap adds only the sysUpTime.0 binding; a binding with this OID has to come from the
// caller.
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

namespace {

constexpr size_t kMaxNotificationSize = 4096;
// No UDP datagram is larger than this, so a discovery reply is not cut short.
constexpr size_t kMaxReplySize = 65535;

// The mask keeps the start between 0 and 2^30 - 1, so the signed counter has at least 2^30 steps
// before it reaches INT32_MAX. A trap takes two of them, a discovery two more.
int32_t RandomId() {
  std::random_device random;
  return static_cast<int32_t>(random() & 0x3fffffff);
}

std::expected<void, std::string> CheckUser(const UserSecrets& user) {
  if (user.name.empty()) return std::unexpected("no user name");
  if (user.priv != PrivProtocol::kNone && user.priv_pass.empty()) {
    return std::unexpected("a privacy protocol without a privacy pass phrase");
  }
  if (user.auth != AuthProtocol::kNone && user.auth_pass.empty()) {
    return std::unexpected("an authentication protocol without an authentication pass phrase");
  }
  return {};
}

// `reason` must not be empty: ServeNotifications reports a drop only when the text is non-empty.
NotificationReceiver::Outcome Dropped(std::string reason) {
  NotificationReceiver::Outcome outcome;
  outcome.dropped = std::move(reason);
  return outcome;
}

// Copies the bindings instead of moving them, because the request's PDU is still handed on as the
// notification afterwards.
Pdu ResponseTo(const Pdu& request) {
  Pdu response;
  response.type = PduType::kResponse;
  response.request_id = request.request_id;
  response.varbinds = request.varbinds;
  return response;
}

}  // namespace

Notifier::Notifier(NotifierSettings settings)
    : settings_(std::move(settings)), next_id_(RandomId()) {}

std::expected<void, std::string> Notifier::Connect() {
  // Closing comes first, so a failed Connect leaves the notifier disconnected, even if it had a
  // working socket before.
  Close();
  if (auto checked = CheckUser(settings_.user); !checked) return checked;
  auto socket = UdpSocket::Connect(settings_.target_host, settings_.target_port);
  if (!socket) return std::unexpected(socket.error());
  socket_.emplace(std::move(*socket));
  return {};
}

void Notifier::Close() {
  socket_.reset();
  // The learned engine ID belongs to the target of the old association and must be learned again
  // for the next one.
  discovered_engine_id_.clear();
}

std::expected<std::string, std::string> Notifier::EncodeTrap(std::vector<VarBind> varbinds,
                                                             const std::string& engine_id) {
  // The empty test protects front(). Only the type of the first binding is looked at, not its OID,
  // so any leading TimeTicks value counts as the uptime.
  if (varbinds.empty() || varbinds.front().value.type != Type::kTimeTicks) {
    uint32_t uptime = settings_.sys_uptime ? settings_.sys_uptime() : 0;
    varbinds.insert(varbinds.begin(),
                    VarBind{kSysUpTimeOid, Value::Unsigned(Type::kTimeTicks, uptime)});
  }
  V3Message message;
  // Message ID and request ID are taken from the same counter, one after the other: starting at
  // 10, the message gets 10 and the PDU 11. The mask keeps both in the non-negative range that
  // DecodeV3Message accepts for a message ID.
  message.msg_id = next_id_++ & 0x7fffffff;
  message.flags = FlagsOfLevel(SecurityLevel::kNoAuthNoPriv);  // unconfirmed: not reportable
  message.usm.engine_id = engine_id;
  message.usm.engine_boots = settings_.engine_boots;
  message.usm.user_name = settings_.user.name;
  message.scoped.context_engine_id = engine_id;
  message.scoped.context_name = settings_.context_name;
  message.scoped.pdu.type = PduType::kSNMPv2Trap;
  message.scoped.pdu.request_id = next_id_++ & 0x7fffffff;
  message.scoped.pdu.varbinds = std::move(varbinds);
  // No keys are needed at noAuthNoPriv, hence the null user.
  return EncodeV3(std::move(message), nullptr);
}

std::expected<void, std::string> Notifier::SendTrap(std::vector<VarBind> varbinds) {
  auto sent = SendTrapUncounted(std::move(varbinds));
  // Counts each call once, including those that fail before anything is sent, such as when not
  // connected.
  mmlgw::metrics::Add("mmlgw_notifications_total", {{"outcome", sent ? "sent" : "failed"}});
  return sent;
}

std::expected<void, std::string> Notifier::SendTrapUncounted(std::vector<VarBind> varbinds) {
  // Must stay ahead of Discover, which uses the socket without testing it.
  if (!socket_) return std::unexpected("not connected");
  std::string engine_id = settings_.engine_id;
  if (engine_id.empty()) {
    if (discovered_engine_id_.empty()) {
      auto discovered = Discover();
      if (!discovered) return std::unexpected(discovered.error());
      // Stored only on success, so after a failed discovery the next trap tries again and may wait
      // the full timeout again.
      discovered_engine_id_ = *discovered;
    }
    engine_id = discovered_engine_id_;
  }
  auto datagram = EncodeTrap(std::move(varbinds), engine_id);
  if (!datagram) return std::unexpected(datagram.error());
  return socket_->Send(*datagram);
}

std::expected<std::string, std::string> Notifier::Discover() {
  int32_t msg_id = next_id_++ & 0x7fffffff;
  auto request = EncodeDiscoveryRequest(msg_id, next_id_++ & 0x7fffffff);
  if (!request) return std::unexpected(request.error());
  if (auto sent = socket_->Send(*request); !sent) {
    return std::unexpected("engine discovery: " + sent.error());
  }
  const auto deadline = mmlgw::net::Deadline::In(std::chrono::milliseconds(settings_.timeout_ms));
  while (true) {
    const int left = deadline.MillisecondsLeft();
    if (left == 0) return std::unexpected("engine discovery: timeout");
    auto reply = socket_->Receive(kMaxReplySize, left);
    if (!reply) return std::unexpected("engine discovery: " + reply.error());
    auto message = DecodeV3Message(reply->data);
    // Anything else arriving on this association is not the answer; keep waiting.
    if (!message || message->msg_id != msg_id || message->usm.engine_id.empty()) continue;
    return message->usm.engine_id;
  }
}

NotificationReceiver::NotificationReceiver(ReceiverSettings settings)
    : settings_(std::move(settings)) {}

NotificationReceiver::Outcome NotificationReceiver::Handle(std::string_view datagram,
                                                           uint32_t engine_time) {
  auto version = PeekVersion(datagram);
  if (!version) return Dropped("undecodable message: " + version.error());
  // The cases cover each Version that PeekVersion can return; the return after the switch only
  // closes the path for other values.
  switch (*version) {
    case Version::kV1:
    case Version::kV2c:
      return HandleCommunity(datagram);
    case Version::kV3:
      return HandleV3(datagram, engine_time);
  }
  return Dropped("unsupported version");
}

NotificationReceiver::Outcome NotificationReceiver::HandleCommunity(std::string_view datagram) {
  auto message = DecodeCommunityMessage(datagram);
  if (!message) return Dropped("undecodable message: " + message.error());
  Outcome outcome;
  // Only a version 2c inform is answered. If the response cannot be encoded, the reply is left out
  // and the notification is still handed on.
  if (message->version == Version::kV2c && message->pdu.type == PduType::kInformRequest) {
    CommunityMessage response{message->version, message->community, ResponseTo(message->pdu)};
    if (auto encoded = EncodeCommunityMessage(response)) outcome.reply = std::move(*encoded);
  }
  // Moves the PDU out of the message, so it must come after the response has been built from it.
  outcome.notification = Notification{.version = message->version,
                                      .community = message->community,
                                      .user_name = {},
                                      .level = SecurityLevel::kNoAuthNoPriv,
                                      .pdu = std::move(message->pdu)};
  return outcome;
}

NotificationReceiver::Outcome NotificationReceiver::HandleV3(std::string_view datagram,
                                                             uint32_t engine_time) {
  auto decoded = DecodeV3Message(datagram);
  if (!decoded) return Dropped("undecodable message: " + decoded.error());
  V3Message& message = *decoded;
  if (message.security_model != kUsmSecurityModel) return Dropped("unsupported security model");
  auto level = LevelOfFlags(message.flags);
  if (!level) return Dropped("invalid flags: " + level.error());

  const std::string& engine_id = message.usm.engine_id;
  // An unconfirmed trap names its sender's engine, so a foreign ID of plausible length, say 12
  // bytes, goes on. An empty one, as in a discovery request, is answered with a report.
  if (engine_id != settings_.engine_id && (engine_id.size() < 5 || engine_id.size() > 32)) {
    return Report(message, engine_time);
  }
  // Has to follow the engine ID test: a discovery request has an empty user name and would be
  // dropped here before it got its report.
  if (message.usm.user_name != settings_.user.name) return Dropped("unknown user name");

  // Stays null at noAuthNoPriv. Otherwise it points into the key cache, where the entry can be
  // evicted by a later insertion; within this call UserFor runs only once, so the pointer holds
  // until the response is encoded.
  const UsmUser* user = nullptr;
  if (*level != SecurityLevel::kNoAuthNoPriv) {
    auto found = UserFor(engine_id);
    if (!found) return Dropped(found.error());
    user = *found;
    bool supported = user->auth != AuthProtocol::kNone &&
                     (*level != SecurityLevel::kAuthPriv || user->priv != PrivProtocol::kNone);
    if (!supported) return Dropped("unsupported security level");
    // The digest covers the datagram as received, so it is checked before decryption and a message
    // with a wrong digest is never decrypted.
    if (!VerifyAuthentication(datagram, message, *user)) return Dropped("wrong digest");
    if (*level == SecurityLevel::kAuthPriv) {
      // The plaintext ends up in message.scoped, which the code below reads; until then its PDU
      // holds only defaults.
      if (auto decrypted = DecryptScopedPdu(message, *user); !decrypted) {
        return Dropped("decryption error: " + decrypted.error());
      }
    }
  }

  Outcome outcome;
  if (message.scoped.pdu.type == PduType::kInformRequest) {
    V3Message response;
    response.msg_id = message.msg_id;
    response.flags = FlagsOfLevel(*level);
    // `user` holds keys localised to this engine ID, so the response has to carry the same one for
    // its digest to match.
    response.usm.engine_id = engine_id;
    response.usm.engine_boots = settings_.engine_boots;
    response.usm.engine_time = engine_time;
    response.usm.user_name = message.usm.user_name;
    response.scoped.context_engine_id = message.scoped.context_engine_id;
    response.scoped.context_name = message.scoped.context_name;
    response.scoped.pdu = ResponseTo(message.scoped.pdu);
    if (auto encoded = EncodeV3(std::move(response), user)) outcome.reply = std::move(*encoded);
  }
  outcome.notification = Notification{.version = Version::kV3,
                                      .community = {},
                                      .user_name = message.usm.user_name,
                                      .level = *level,
                                      .pdu = std::move(message.scoped.pdu)};
  return outcome;
}

// Engine discovery (RFC 3414 section 4): tell the sender this engine's ID, boots and time.
NotificationReceiver::Outcome NotificationReceiver::Report(const V3Message& request,
                                                           uint32_t engine_time) {
  // Raised before the reportable test, so requests that get no report are counted too, and a
  // report's value includes its own request: the first one says 1.
  ++unknown_engine_ids_;
  if (!(request.flags & kFlagReportable)) return Dropped("unknown engine ID");
  V3Message report;
  report.msg_id = request.msg_id;
  report.flags = FlagsOfLevel(SecurityLevel::kNoAuthNoPriv);
  // This is the field Notifier::Discover reads to learn the engine ID.
  report.usm.engine_id = settings_.engine_id;
  report.usm.engine_boots = settings_.engine_boots;
  report.usm.engine_time = engine_time;
  report.usm.user_name = request.usm.user_name;
  report.scoped.context_engine_id = settings_.engine_id;
  report.scoped.pdu.type = PduType::kReport;
  // An encrypted request's identifier cannot be read without keys.
  report.scoped.pdu.request_id = request.encrypted_pdu.empty() ? request.scoped.pdu.request_id : 0;
  report.scoped.pdu.varbinds.push_back({UsmStatOid(UsmStat::kUnknownEngineIDs),
                                        Value::Unsigned(Type::kCounter32, unknown_engine_ids_)});
  auto encoded = EncodeV3(std::move(report), nullptr);
  if (!encoded) return Dropped("report not encodable: " + encoded.error());
  Outcome outcome;
  // Neither a notification nor a drop reason is set, so ServeNotifications sends the report
  // without calling either callback.
  outcome.reply = std::move(*encoded);
  return outcome;
}

// Keys are made in two steps: from the pass phrases, independent of any engine, and then localised
// to one engine. The first result is shared by all engines, the second cached for each engine ID.
// The returned pointer refers to the cache entry and must not be kept beyond the current message.
std::expected<const UsmUser*, std::string> NotificationReceiver::UserFor(
    const std::string& engine_id) {
  if (UsmUser* cached = users_by_engine_.Find(engine_id)) return cached;
  // The outer optional tells whether the derivation was tried, the inner expected whether it
  // worked. An error is kept as well, because the pass phrases do not change and a retry would
  // fail the same way.
  if (!keys_) {
    const UserSecrets& secrets = settings_.user;
    keys_ = MakeUserKeys(secrets.name, secrets.auth, secrets.auth_pass, secrets.priv,
                         secrets.priv_pass);
  }
  if (!*keys_) return std::unexpected("user keys: " + keys_->error());
  auto user = LocalizeUser(**keys_, engine_id);
  if (!user) return std::unexpected("user keys: " + user.error());
  return &users_by_engine_.Insert(engine_id, std::move(*user));
}

void ServeNotifications(UdpSocket& socket, NotificationReceiver& receiver,
                        const std::function<void(const Notification&, const Peer&)>& handler,
                        const std::function<void(const Peer&, const std::string&)>& on_drop) {
  auto start = std::chrono::steady_clock::now();
  while (true) {
    // One byte more than allowed, so that an over-long datagram is seen as such.
    auto datagram = socket.Receive(kMaxNotificationSize + 1);
    if (!datagram) {
      // Errors of an unconnected socket are transient (an interrupted call); do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A datagram of 4096 bytes passes; one of 4097 or more fills the extra byte and is dropped
    // whole instead of being decoded in part.
    if (datagram->data.size() > kMaxNotificationSize) {
      on_drop(datagram->from, "datagram longer than 4096 bytes");
      continue;
    }
    // Whole seconds since this function was entered, so 2.9 s gives 2; the count starts at zero
    // again with each call.
    auto engine_time = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count());
    auto outcome = receiver.Handle(datagram->data, engine_time);
    // The handler runs on this thread and before the reply goes out, so a slow one delays both the
    // inform response and the next Receive.
    if (outcome.notification) handler(*outcome.notification, datagram->from);
    if (outcome.reply) socket.SendTo(*outcome.reply, datagram->from);
    if (!outcome.notification && !outcome.dropped.empty()) on_drop(datagram->from, outcome.dropped);
  }
}

}  // namespace snmp
