// The notification service: a periodic coldStart heartbeat, event notifications triggered by
// SysService, and a receiver that prints what it is sent.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "lib/snmp/notification.h"
#include "mmlgw/snmp/snmp_service.h"
#include "mmlgw/snmp/stderr_log.h"
#include "mmlgw/snmp/trap_format.h"
#include "mmlgw/snmp/trap_settings.h"

namespace mmlgw::snmpservice {
namespace {

using snmp::Type;
using snmp::Value;
using snmp::VarBind;

constexpr std::chrono::milliseconds kMonitorPeriod = std::chrono::seconds(10);
constexpr int kMonitoredLink = 1;

// Lines of the receiver on standard output carry no prefix; written whole and flushed, so that
// lines of different tasks never mix and a reader of a pipe sees them at once.
void PrintStdout(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

snmp::Oid PrivateOid(const snmp::Oid& tail) {
  snmp::Oid oid = {1, 3, 6, 1, 4, 1, 32473, 2, 3, 3, 3};
  oid.insert(oid.end(), tail.begin(), tail.end());
  return oid;
}

// The event's identifier as snmpTrapOID.0 and, in the first private binding, as text.
// snmpTrapOID.0 must be the second binding of an SNMPv2-Trap (RFC 3416 section 4.2.6, after the
// sysUpTime.0 the client puts in front): receivers such as net-snmp's snmptrapd discard a
// notification without it.
std::vector<VarBind> EventHead(uint32_t event) {
  snmp::Oid oid = PrivateOid({3, event});
  return {{snmp::kSnmpTrapOid, Value::ObjectId(oid)},
          {oid, Value::OctetString(snmp::OidToString(oid))}};
}

std::vector<VarBind> EventBindings(uint32_t event, VarBind second, VarBind third,
                                   int64_t severity) {
  std::vector<VarBind> bindings = EventHead(event);
  bindings.push_back(std::move(second));
  bindings.push_back(std::move(third));
  bindings.push_back({PrivateOid({4}), Value::Integer(severity)});
  return bindings;
}

const char* StatusWord(int64_t service) {
  switch (service) {
    case 1:
      return "LINK_DOWN";
    case 2:
      return "LINK_UP";
    case 3:
      return "AUTH_FAILURE";
    default:
      return "NORMAL";
  }
}

// Opens a fresh connection, sends one event notification, logs the outcome, closes. A connect
// failure loses this notification only, for the same reason as in SendPeriodicTraps.
void SendEvent(snmp::Notifier& client, std::vector<VarBind> bindings, std::string_view name) {
  if (auto connected = client.Connect(); !connected) {
    stderrlog::Printf("Connect() err: {}", connected.error());
    return;
  }
  if (auto sent = client.SendTrap(std::move(bindings)); sent) {
    stderrlog::Printf("{} trap sent successfully", name);
  } else {
    stderrlog::Printf("error sending {} trap: {}", name, sent.error());
  }
  client.Close();
}

}  // namespace

void SNMPService::StartTrapServer() {
  if (TimeOut <= 0) {
    stderrlog::Printf("timeOut {} is no time limit: waiting {} seconds for the notification target",
                      TimeOut, kDefaultTimeOut);
  }
  snmp::NotifierSettings settings = NotifierSettingsOf(*this);
  if (TrapBool) {
    if (TrapTick == 0) {
      stderrlog::Printf("trapTick 0 is no period: sending the periodic trap every {} seconds",
                        kDefaultTrapTick);
    }
    std::thread([this, settings] {
      snmp::Notifier client(settings);
      SendPeriodicTraps(client);
    }).detach();
  }
  std::thread([this, settings] {
    snmp::Notifier client(settings);
    monitorNetwork(client);
  }).detach();
  if (!TrapListen) return;

  auto socket = snmp::UdpSocket::Bind(TrapHost);
  if (!socket) stderrlog::PrintfAndExit("error in listen: {}", socket.error());
  snmp::NotificationReceiver receiver(ReceiverSettingsOf(*this));
  snmp::ServeNotifications(
      *socket, receiver,
      [this](const snmp::Notification& packet, const snmp::Peer& from) {
        MyTrapHandler(packet, from.Ip());
      },
      [](const snmp::Peer& from, const std::string& reason) {
        PrintStdout(
            fmt::format("trap listener: dropped datagram from {}: {}\n", from.Ip(), reason));
      });
}

void SNMPService::SendPeriodicTraps(snmp::Notifier& client) {
  // A misconfigured target stops the heartbeat only: ending the process would drop the
  // operators' SSH sessions.
  if (auto connected = client.Connect(); !connected) {
    stderrlog::Printf("Connect() err: {}", connected.error());
    return;
  }
  const auto period = std::chrono::seconds(PeriodicTrapSeconds(*this));
  auto next = std::chrono::steady_clock::now() + period;
  while (true) {
    std::this_thread::sleep_until(next);
    std::vector<VarBind> bindings = {
        {snmp::kSysUpTimeOid, Value::Unsigned(Type::kTimeTicks, UnixSecondsModulo32())},
        {snmp::kSnmpTrapOid, Value::ObjectId({1, 3, 6, 1, 6, 3, 1, 1, 5, 1})},  // coldStart
    };
    if (auto sent = client.SendTrap(std::move(bindings)); sent) {
      stderrlog::Print("trap sent successfully");
    } else {
      stderrlog::Printf("error sending trap: {}", sent.error());
    }
    // Ticks that fell due during a slow send are skipped, not made up.
    auto now = std::chrono::steady_clock::now();
    while (next <= now) next += period;
  }
}

std::string SNMPService::checkServiceStatus() const { return StatusWord(SysService.load()); }

void SNMPService::monitorNetwork(snmp::Notifier& client) {
  const auto period = MonitorPeriod > std::chrono::milliseconds::zero() ? MonitorPeriod
                                                                       : kMonitorPeriod;
  while (true) {
    int64_t seen = SysService.load();
    std::string status = StatusWord(seen);
    bool sent = true;
    if (status == "LINK_DOWN") {
      sendLinkDownTrap(client, kMonitoredLink, fmt::format("Link(index={}) DOWN", kMonitoredLink));
    } else if (status == "LINK_UP") {
      sendLinkUpTrap(client, kMonitoredLink, fmt::format("Link(index={}) UP", kMonitoredLink));
    } else if (status == "AUTH_FAILURE") {
      sendAuthFailureTrap(client, UserName, "Authentication Failure");
    } else {
      sent = false;
    }
    // A value a manager set while the notification went out is kept for the next look.
    if (sent) SysService.compare_exchange_strong(seen, 0);
    std::this_thread::sleep_for(period);
  }
}

void SNMPService::sendLinkDownTrap(snmp::Notifier& client, int index, const std::string& text) {
  SendEvent(client,
            EventBindings(1, {PrivateOid({3, 1, 1}), Value::Integer(index)},
                          {PrivateOid({3, 1, 2}), Value::OctetString(text)}, 2),
            "LinkDown");
}

void SNMPService::sendLinkUpTrap(snmp::Notifier& client, int index, const std::string& text) {
  SendEvent(client,
            EventBindings(2, {PrivateOid({3, 2, 1}), Value::Integer(index)},
                          {PrivateOid({3, 2, 2}), Value::OctetString(text)}, 5),
            "LinkUp");
}

void SNMPService::sendAuthFailureTrap(snmp::Notifier& client, const std::string& user,
                                      const std::string& text) {
  SendEvent(client,
            EventBindings(3, {PrivateOid({3, 3, 1}), Value::OctetString(user)},
                          {PrivateOid({3, 3, 2}), Value::OctetString(text)}, 4),
            "AuthenticationFailure");
}

void SNMPService::MyTrapHandler(const snmp::Notification& packet, const std::string& from) {
  stderrlog::Printf("got trapdata from {}\n", from);
  for (const VarBind& binding : packet.pdu.varbinds) {
    if (binding.value.type == Type::kOctetString) {
      PrintStdout(OctetStringLine(binding));
    } else {
      stderrlog::Print("trap: " + BindingRecord(binding) + "\n");
    }
  }
}

}  // namespace mmlgw::snmpservice
