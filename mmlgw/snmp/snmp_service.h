// The SNMP record shared by the agent task and the notification task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mmlgw/config/config.h"
#include "mmlgw/snmp/served_object.h"

namespace snmp {
class Notifier;
struct Notification;
}  // namespace snmp

namespace mmlgw::snmpservice {

class SNMPService {
 public:
  explicit SNMPService(const config::SnmpServerConfig& config);

  // The agent: serves requests for ever; a bind failure ends the process with status 1.
  void StartSNMPServer();
  // The private objects and the host statistics, each identifier once.
  std::vector<ServedObject> handleOIDs();

  // The notification service: periodic sender, event monitor and receiver.
  void StartTrapServer();

  // This start's engine boots, shared by the agent and the notification side: the first call
  // (from either task) reads and advances the state file and logs its warning, if any.
  uint32_t EngineBootsOfThisStart() const;
  // Whole seconds since that first call.
  uint32_t EngineTimeNow() const;

  // Settings, fixed once constructed.
  std::string ListenAddr;
  uint16_t ListenPort = 0;
  std::string UserName;
  std::string AuthPass;
  std::string AuthProto;
  std::string PrivPass;
  std::string PrivProto;
  std::string EngineID;
  uint16_t TrapPort = 0;
  bool TrapListen = false;
  bool TrapBool = false;
  uint16_t TrapTick = 0;
  int64_t TimeOut = 0;
  std::string TrapTarget;
  std::string StateFile;
  // snmpServer.monitorPeriod in milliseconds; 0 or less: the fixed period of the monitor.
  std::chrono::milliseconds MonitorPeriod{0};
  std::string ListenHost;  // ListenAddr ":" ListenPort
  std::string TrapHost;    // ListenAddr ":" TrapPort
  std::vector<std::string> Communities;
  std::vector<std::string> ReadOnlyCommunities;

  // Managed values. The five texts belong to the agent task alone; SysService is also read and
  // reset (by compare-and-set) by the notification monitor.
  std::string SysName = "HLR-0";
  std::string SysDescr = "HLR server(sysNO=0)";
  std::string SysLocation = "Rome";
  std::string SysContact;
  std::string SysStatus = "Normal";
  std::atomic<int64_t> SysService{0};

  // The notification service's activities (traps.cc); each sender has a client of its own.
  void SendPeriodicTraps(snmp::Notifier& client);
  void monitorNetwork(snmp::Notifier& client);
  // "LINK_DOWN", "LINK_UP", "AUTH_FAILURE" or "NORMAL", from SysService.
  std::string checkServiceStatus() const;
  void sendLinkDownTrap(snmp::Notifier& client, int index, const std::string& text);
  void sendLinkUpTrap(snmp::Notifier& client, int index, const std::string& text);
  void sendAuthFailureTrap(snmp::Notifier& client, const std::string& user,
                           const std::string& text);
  // Prints one received message; `from` is the sender's IP address without port.
  void MyTrapHandler(const snmp::Notification& packet, const std::string& from);

 private:
  void StartEngine() const;

  mutable std::once_flag engine_started_;
  mutable uint32_t engine_boots_ = 1;
  mutable std::chrono::steady_clock::time_point engine_start_;
};

}  // namespace mmlgw::snmpservice
