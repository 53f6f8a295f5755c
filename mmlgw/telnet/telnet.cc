#include "mmlgw/telnet/telnet.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <expected>
#include <string_view>
#include <system_error>
#include <thread>

#include "lib/dborm/dborm.h"
#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/net/listen.h"
#include "lib/net/peer_address.h"
#include "lib/net/tcp_server.h"
#include "lib/text/time_text.h"
#include "lib/text/trim.h"
#include "lib/text/unicode_case.h"
#include "mmlgw/telnet/conn_io.h"
#include "mmlgw/telnet/session.h"

namespace mmlgw::telnet {
namespace {

// The service's messages go to standard output, operands joined by one space.
void Print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string OverLimitText(int64_t limit) {
  return fmt::format("Connection limit reached (limit={}). Try again later.\r\n", limit);
}

// Tells a connection over the limit why it is turned away. Sent without waiting: nothing has
// been read from the new connection, so its send buffer is empty and the line fits.
void SendOverLimit(int fd, int64_t limit) {
  const std::string line = OverLimitText(limit);
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int CapOf(int64_t setting) { return static_cast<int>(std::clamp<int64_t>(setting, 0, INT_MAX)); }

}  // namespace

void TelnetHandler::StartTelnetServer() {
  // Connections that never log in cost a thread each until the grace time ends: capped, so that
  // a flood cannot exhaust the process, and per address, so that it cannot crowd out operators
  // from elsewhere. The handler lives as long as the process, so its connections may use it.
  net::TcpServer server(
      {.hostPort = ListenHost,
       .admission = {.maxStartups = CapOf(MaxStartups),
                     .maxStartupsPerHost = CapOf(MaxStartupsPerHost)}},
      {.serve =
           [this](net::Accepted connection) {
             handleTelnetConnection(connection.fd, std::move(connection.startup));
           },
       // Checked again when the login succeeds; here it spares a client the login it could not
       // use.
       .screen =
           [this](int fd) {
             if (sessions.count() < MaxConnNum) return true;
             metrics::Add("mmlgw_sessions_refused_total", {{"service", "telnet"}});
             SendOverLimit(fd, MaxConnNum);
             return false;
           },
       .refused = login::NoteRefusals("telnet", "Telnet"),
       // The service goes on whatever the failure.
       .acceptFailed =
           [this](const net::AcceptFailure& failure) {
             Print("Error accepting Telnet connection: " +
                   net::AcceptErrorText(ListenHost, failure.error));
             return true;
           },
       .noThread =
           [](const std::system_error& e) {
             Print(fmt::format("Error accepting Telnet connection: {}", e.what()));
             log::Error("Failed to start the Telnet connection's thread:", e.what());
           }});
  if (auto started = server.Start(); !started) {
    Print("Error starting Telnet server: " + started.error());
    return;
  }
  Print("Telnet server started on " + ListenHost);
  (void)server.Serve();  // never ends: every accept failure is retried, and nothing stops it
}

void TelnetHandler::handleTelnetConnection(int fd, net::Admission::Startup startup) {
  // However the connection ends: closed first, then uncounted, so that a slot is free only
  // once its descriptor is.
  struct Release {
    TelnetHandler& handler;
    int fd;
    net::Admission::Startup& startup;
    bool session = false;
    ~Release() {
      ::close(fd);
      startup.Release();
      if (session) handler.sessions.Release();
    }
  } release{*this, fd, startup};

  audit::Party party{.service = "telnet", .user = "", .peer = net::PeerAddress(fd),
                     .session = audit::NextSession()};
  Writer writer(fd);
  Reader reader(fd, writer);
  Input input(reader);
  reader.SetDeadline(std::chrono::steady_clock::now() + loginGraceTime);

  // The client echoes the user name itself, in its own line mode.
  writer.Write(fmt::format("\r\nWelcome to the {} server!\r\n", text::UpperCase(TagNE)));
  writer.Write("Username: ");
  auto userLine = ReadUserName(input);
  if (!userLine) return;
  const std::string userName(text::TrimUnicodeSpace(*userLine));
  party.user = userName;

  writer.Write(kPasswordNegotiation);
  writer.Write("Password: ");
  auto password = ReadPassword(input);
  if (!password) return;

  // The deadline is set before the check, not a pause after it, so that what the check itself
  // costs (a hash, a database query) does not show in when the refusal comes.
  const auto answerAt = std::chrono::steady_clock::now() + kFailedLoginDelay;
  if (!handleTelnetAuth(AuthType, userName, *password)) {
    metrics::Add("mmlgw_logins_total", {{"service", "telnet"}, {"outcome", "failed"}});
    if (Audit) Audit->Login(party, audit::Outcome::kFailed, "wrong user name or password");
    std::this_thread::sleep_until(answerAt);
    // The echo goes back to the client only when no session follows; a session keeps the
    // server's echo to its end.
    writer.Write(kWontEcho);
    writer.Write("\r\nAuthentication failed!\r\n");
    (void)writer.Flush();
    return;
  }
  // Sessions may have filled the limit while this one was logging in.
  release.session = sessions.TryAdmit(MaxConnNum);
  if (!release.session) {
    metrics::Add("mmlgw_sessions_refused_total", {{"service", "telnet"}});
    metrics::Add("mmlgw_logins_total", {{"service", "telnet"}, {"outcome", "refused"}});
    if (Audit) {
      Audit->Login(party, audit::Outcome::kRefused,
                   fmt::format("connection limit reached (limit={})", MaxConnNum));
    }
    writer.Write(kWontEcho);
    writer.Write("\r\n" + OverLimitText(MaxConnNum));
    (void)writer.Flush();
    return;
  }
  startup.Release();
  metrics::Add("mmlgw_logins_total", {{"service", "telnet"}, {"outcome", "ok"}});
  if (Audit) Audit->Login(party, audit::Outcome::kOk);
  reader.SetDeadline(std::nullopt);  // a logged-in session has no idle limit
  writer.Write(fmt::format("\r\n\r\nLast login: {} from {} \r\n\r\n",
                           text::FormatRfc1123(std::time(nullptr)), net::PeerAddress(fd)));
  const bool left = HandleCommands(userName, TagNE, input, writer);
  (void)writer.Flush();
  if (Audit) {
    if (left) {
      Audit->Logout(party);
    } else {
      Audit->Drop(party, "connection closed");
    }
  }
}

bool TelnetHandler::handleTelnetAuth(const std::string& authType, const std::string& userName,
                                     const std::string& password) const {
  // "zafel" and "radius" are one check, with the MD5 computed by the database.
  static constexpr std::string_view kAccountTableTypes[] = {"zafel", "radius"};
  return login::Authenticate({.authType = authType,
                              .userName = UserName,
                              .password = Password,
                              .accountTableTypes = kAccountTableTypes},
                             [this](const std::string& name, const std::string& secret) {
                               return Database != nullptr && Database->XormExistUser(name, secret);
                             },
                             userName, password);
}

}  // namespace mmlgw::telnet
