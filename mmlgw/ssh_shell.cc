#include "mmlgw/ssh_shell.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/log/log.h"
#include "lib/metrics/metrics.h"
#include "lib/mmlp/local_handler.h"
#include "lib/term/line_editor.h"
#include "lib/text/time_text.h"
#include "lib/text/trim.h"
#include "lib/text/unicode_case.h"
#include "mmlgw/mml_session.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

// The channel as the session's output: what the session writes and what local commands print
// while they run.
class Terminal final : public mmlp::LocalOutput {
 public:
  explicit Terminal(ShellChannel& channel) : channel_(channel) {}
  // Line feeds become carriage return plus line feed piece by piece, which comes to the same
  // bytes as for the whole text at once.
  void Write(std::string_view bytes) override { channel_.Write(term::CrLf(bytes)); }
  bool WaitReadable(int fd) override { return channel_.WaitReadable(fd); }

 private:
  ShellChannel& channel_;
};

class Shell {
 public:
  Shell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings)
      : peer_(peer),
        settings_(settings),
        channel_(channel),
        terminal_(channel),
        editor_(PromptOf(peer, settings)),
        session_(SessionSettingsOf(peer, settings), terminal_) {
    std::string ignored;
    editor_.Resize(channel.Width(), channel.Height(), ignored);
  }

  void Run() {
    const std::string& tagNE = session_.variables().TagNE;
    Write(fmt::format("\r\nWelcome to the {} server!\r\n", text::UpperCase(tagNE)));
    Write(fmt::format("Last login: {} from {} \r\n\r\n", text::FormatRfc1123(std::time(nullptr)),
                      peer_.remoteAddr));
    for (;;) {
      auto line = ReadLine();
      if (!line && stopping_) {
        channel_.Write(stop::kNotice);
        Logout();
        Drop("the gateway stops");
        return;
      }
      if (!line) {
        if (!line.error().empty()) log::Error("Failed to read line: ", line.error());
        Drop(line.error().empty() ? "input ended" : "read error: " + line.error());
        return;
      }
      const auto started = std::chrono::steady_clock::now();
      if (session_.RunLine(*line) == MmlSession::Next::kLeave) {
        Logout();
        if (settings_.audit) settings_.audit->Logout(Party());
        return;
      }
      if (!text::TrimUnicodeSpace(*line).empty()) {  // as the session tells an empty line
        const auto took = std::chrono::steady_clock::now() - started;
        const mmlp::CommandOutcome& outcome = session_.lastOutcome();
        metrics::Add("mmlgw_mml_commands_total", {{"outcome", outcome.Failed() ? "failed" : "ok"}});
        metrics::ObserveSeconds("mmlgw_mml_command_duration_seconds", {}, took);
        if (settings_.audit) settings_.audit->Command(Party(), *line, outcome, took);
      }
    }
  }

 private:
  static std::string PromptOf(const ShellPeer& peer, const ShellSettings& settings) {
    return fmt::format("[{}@{}]> ", peer.user, settings.tagNE);
  }

  static SessionSettings SessionSettingsOf(const ShellPeer& peer, const ShellSettings& settings) {
    return {.user = peer.user,
            .tagNE = settings.tagNE,
            .mmlHome = settings.mmlHome,
            .httpUri = settings.httpUri,
            .userAgent = settings.userAgent,
            .authorization = "",
            .output = "table"};
  }

  // Text for the terminal; every line feed goes out as carriage return plus line feed.
  void Write(std::string_view text) { channel_.Write(term::CrLf(text)); }

  // The next edited line; an error with an empty text when the input ended.
  std::expected<std::string, std::string> ReadLine() {
    std::string out = editor_.Start();
    for (;;) {
      const term::Event event = editor_.Next(out);
      if (!out.empty()) channel_.Write(out);
      out.clear();
      switch (event.kind) {
        case term::EventKind::kLine:
          return event.line;
        case term::EventKind::kEndOfInput:
        case term::EventKind::kInterrupt:
          return std::unexpected(std::string());
        case term::EventKind::kNeedInput:
          break;
      }
      auto input = channel_.Read();
      if (!input) return std::unexpected(input.error());
      if (input->ended) {
        stopping_ = input->stopping;
        return std::unexpected(std::string());
      }
      editor_.Resize(channel_.Width(), channel_.Height(), out);
      editor_.Feed(input->bytes);
    }
  }

  audit::Party Party() const {
    return {.service = "ssh", .user = peer_.user, .peer = peer_.remoteAddr,
            .session = peer_.session};
  }

  void Drop(const std::string& reason) {
    if (settings_.audit) settings_.audit->Drop(Party(), reason);
  }

  void Logout() {
    if (auto updated = dborm::LogoutUpdateSession(peer_.accessToken); !updated) {
      log::Error("Failed to logout update session:", updated.error());
    }
  }

  const ShellPeer& peer_;
  const ShellSettings& settings_;
  ShellChannel& channel_;
  Terminal terminal_;
  term::LineEditor editor_;
  MmlSession session_;
  bool stopping_ = false;  // the input ended because the gateway stops
};

}  // namespace

void handleSSHShell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings) {
  Shell(peer, channel, settings).Run();
}

}  // namespace mmlgw
