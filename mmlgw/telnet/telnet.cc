#include "mmlgw/telnet/telnet.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>

#include "lib/dborm/dborm.h"
#include "lib/global/test_override.h"
#include "lib/net/listen.h"
#include "lib/net/peer_address.h"
#include "lib/term/case.h"
#include "mmlgw/config/password.h"
#include "mmlgw/telnet/conn_io.h"
#include "mmlgw/telnet/session.h"

namespace mmlgw::telnet {
namespace {

// A pause after a failed accept, so that a full descriptor table does not spin the loop.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// Lets the end-to-end tests shorten the login grace time; not a setting for operators.
constexpr const char* kGraceTimeTestVariable = "MMLGW_TEST_TELNET_LOGIN_GRACE_MS";

// The service's messages go to standard output, operands joined by one space.
void Print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Turns away a connection over the limit. Sent without waiting: nothing has been read from the
// new connection, so its send buffer is empty and the line fits.
void RefuseOverLimit(int fd, int64_t limit) {
  const std::string line =
      fmt::format("Connection limit reached (limit={}). Try again later.\r\n", limit);
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

}  // namespace

void TelnetHandler::StartTelnetServer() {
  loginGraceTime = global::TestDuration(kGraceTimeTestVariable, loginGraceTime);
  auto listener = net::ListenTcp(ListenHost);
  if (!listener) {
    Print("Error starting Telnet server: " + listener.error());
    return;
  }
  Print("Telnet server started on " + ListenHost);
  for (;;) {
    auto conn = net::AcceptTcp(*listener, ListenHost);
    if (!conn) {
      Print("Error accepting Telnet connection: " + conn.error());
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    std::unique_lock lock(mu);
    if (connCount >= MaxConnNum) {
      lock.unlock();
      RefuseOverLimit(*conn, MaxConnNum);
      continue;
    }
    ++connCount;
    lock.unlock();
    try {
      std::thread([this, fd = *conn] { handleTelnetConnection(fd); }).detach();
    } catch (const std::system_error& e) {
      Print(fmt::format("Error accepting Telnet connection: {}", e.what()));
      ::close(*conn);
      std::lock_guard relock(mu);
      --connCount;
    }
  }
}

void TelnetHandler::handleTelnetConnection(int fd) {
  // However the connection ends: closed first, then uncounted, so that a slot is free only
  // once its descriptor is.
  struct Release {
    TelnetHandler& handler;
    int fd;
    ~Release() {
      ::close(fd);
      std::lock_guard lock(handler.mu);
      --handler.connCount;
    }
  } release{*this, fd};

  Writer writer(fd);
  Reader reader(fd, writer);
  reader.SetDeadline(std::chrono::steady_clock::now() + loginGraceTime);

  writer.Write(fmt::format("\r\nWelcome to the {} server!\r\n", term::UpperCase(TagNE)));
  writer.Write("Username: ");
  // A read error is left for the password read, which fails the same way.
  const std::string userName(TrimSpace(reader.ReadLine()));

  writer.Write(kWillEcho);
  writer.Write("Password: ");
  auto password = ReadPassword(reader);
  if (!password) return;
  writer.Write(kWontEcho);

  if (!handleTelnetAuth(AuthType, userName, *password)) {
    writer.Write("\r\nAuthentication failed!\r\n");
    (void)writer.Flush();
    return;
  }
  reader.SetDeadline(std::nullopt);  // a logged-in session has no idle limit
  writer.Write(fmt::format("\r\n\r\nLast login: {} from {} \r\n\r\n",
                           FormatRfc1123(std::time(nullptr)), net::PeerAddress(fd)));
  HandleCommands(userName, TagNE, reader, writer);
  (void)writer.Flush();
}

bool TelnetHandler::handleTelnetAuth(const std::string& authType, const std::string& userName,
                                     const std::string& password) const {
  if (authType == "local") {
    return userName == UserName && config::CheckConfiguredPassword(Password, password);
  }
  if (authType == "zafel" || authType == "radius") {
    return dborm::XormExistUser(userName, password);
  }
  return false;
}

}  // namespace mmlgw::telnet
