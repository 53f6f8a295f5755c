// The Telnet login service: a listener with a connection limit and four built-in words.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace mmlgw::telnet {

struct TelnetHandler {
  std::string ListenAddr;
  uint16_t ListenPort = 0;
  std::string UserName;
  std::string Password;
  std::string AuthType;  // "local", "zafel" or "radius"; anything else refuses every login
  int64_t MaxConnNum = 0;
  std::string TagNE;
  std::string ListenHost;  // ListenAddr ":" ListenPort

  // Listens on ListenHost and serves connections for ever; returns only when the listener
  // cannot be opened (after printing the reason on standard output).
  void StartTelnetServer();

  int64_t connCount = 0;
  std::mutex mu;
};

}  // namespace mmlgw::telnet
