// SNMP notifications: an originator that sends SNMPv3 SNMPv2-Trap PDUs at noAuthNoPriv, and a
// receiver that decodes notifications of versions 1, 2c and 3, answers informs and engine
// discovery.
//
// Contract: nothing here logs; errors and drop reasons are texts that never hold a pass phrase,
// a key or datagram contents. The receiver owns no socket (like Agent): Handle maps one datagram
// to what to hand on and what to answer; ServeNotifications drives it on a bound socket.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/snmp/lru_cache.h"
#include "lib/snmp/udp.h"
#include "lib/snmp/usm.h"

namespace snmp {

// The one SNMPv3 user of a notification originator or receiver, with pass phrases rather than
// keys: the keys depend on the engine ID they are localised to.
struct UserSecrets {
  std::string name;
  AuthProtocol auth = AuthProtocol::kNone;
  std::string auth_pass;
  PrivProtocol priv = PrivProtocol::kNone;
  std::string priv_pass;
};

struct NotifierSettings {
  std::string target_host;  // empty: the local host; an IPv6 address without brackets
  uint16_t target_port = 162;
  UserSecrets user;  // sent at noAuthNoPriv; the pass phrases are only checked to be present
  // Authoritative and context engine ID; empty: learned from the target by engine discovery.
  std::string engine_id;
  uint32_t engine_boots = 1;
  std::string context_name;
  int timeout_ms = 5000;  // engine discovery wait; there are no retries
  // The value of the sysUpTime.0 binding put in front of bindings that do not start with one.
  std::function<uint32_t()> sys_uptime;
};

class Notifier {
 public:
  explicit Notifier(NotifierSettings settings);

  // Checks the settings (a user name; the pass phrase of each protocol in use) and opens a UDP
  // association to the target, replacing any open one.
  std::expected<void, std::string> Connect();
  void Close();

  // Sends one SNMPv2-Trap with `varbinds`, sysUpTime.0 in front when the first binding is not
  // TimeTicks. Without an engine ID, first learns the target's by discovery (kept until the next
  // Connect). Fails when not connected.
  std::expected<void, std::string> SendTrap(std::vector<VarBind> varbinds);
  std::expected<void, std::string> SendTrapUncounted(std::vector<VarBind> varbinds);

  // The datagram SendTrap would send for `varbinds` with `engine_id`; for tests.
  std::expected<std::string, std::string> EncodeTrap(std::vector<VarBind> varbinds,
                                                     const std::string& engine_id);

 private:
  std::expected<std::string, std::string> Discover();

  NotifierSettings settings_;
  std::optional<UdpSocket> socket_;
  std::string discovered_engine_id_;
  int32_t next_id_;
};

// sysUpTime.0 and snmpTrapOID.0.
extern const Oid kSysUpTimeOid;
extern const Oid kSnmpTrapOid;

// A received notification (or any other PDU a sender directed at the receiver).
struct Notification {
  Version version = Version::kV2c;
  std::string community;  // versions 1 and 2c
  std::string user_name;  // version 3
  SecurityLevel level = SecurityLevel::kNoAuthNoPriv;
  Pdu pdu;
};

struct ReceiverSettings {
  // Version 3 messages are taken only from this user; authentication and privacy are checked
  // with its keys localised to the message's authoritative engine ID.
  UserSecrets user;
  // This engine's identity for informs and for engine discovery reports.
  std::string engine_id;
  uint32_t engine_boots = 1;
};

class NotificationReceiver {
 public:
  explicit NotificationReceiver(ReceiverSettings settings);

  struct Outcome {
    std::optional<Notification> notification;  // to hand on
    std::optional<std::string> reply;          // datagram to send back (report or response)
    std::string dropped;                       // why nothing was handed on, when so
  };
  // `engine_time` is this engine's time in seconds, for reports and inform responses.
  Outcome Handle(std::string_view datagram, uint32_t engine_time);

  uint32_t unknown_engine_ids() const { return unknown_engine_ids_; }

  // Engines whose localised keys are kept: senders choose the engine ID, so a flood of new ones
  // must neither grow memory nor push out the peers in use.
  static constexpr size_t kMaxCachedEngines = 1024;

 private:
  Outcome HandleCommunity(std::string_view datagram);
  Outcome HandleV3(std::string_view datagram, uint32_t engine_time);
  Outcome Report(const V3Message& request, uint32_t engine_time);
  // The user with keys localised to `engine_id`, or an error when its keys cannot be made.
  std::expected<const UsmUser*, std::string> UserFor(const std::string& engine_id);

  ReceiverSettings settings_;
  // Made from the pass phrases at the first authenticated message, then kept (or its error).
  std::optional<std::expected<UserKeys, std::string>> keys_;
  LruCache<std::string, UsmUser> users_by_engine_{kMaxCachedEngines};
  uint32_t unknown_engine_ids_ = 0;
};

// Reads datagrams of up to 4096 bytes from `socket` for ever. Each decoded notification goes to
// `handler` with its sender; a reply (inform response, discovery report) is sent afterwards;
// each dropped datagram is passed to `on_drop` with the reason.
void ServeNotifications(UdpSocket& socket, NotificationReceiver& receiver,
                        const std::function<void(const Notification&, const Peer&)>& handler,
                        const std::function<void(const Peer&, const std::string&)>& on_drop);

}  // namespace snmp
