#include "mmlgw/ssh_shell.h"

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/global/version.h"
#include "lib/log/log.h"
#include "lib/mmlp/mml_var.h"
#include "lib/mmlp/parser.h"
#include "lib/mmlp/translate.h"
#include "lib/term/line_editor.h"
#include "lib/text/time_text.h"
#include "lib/text/trim.h"
#include "lib/text/unicode_case.h"
#include "mmlgw/logmml/logmml.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

// The channel as the terminal a local command writes to while it runs.
class Terminal final : public mmlp::LocalOutput {
 public:
  explicit Terminal(ShellChannel& channel) : channel_(channel) {}
  // Line feeds become carriage return plus line feed piece by piece, which comes to the same
  // bytes as for the whole text at once.
  void Write(std::string_view bytes) override { channel_.Write(term::CrLf(bytes)); }
  bool WaitReadable(int fd) override {
    if (!gone_ && !channel_.WaitReadable(fd)) gone_ = true;
    return !gone_;
  }
  bool gone() const { return gone_; }

 private:
  ShellChannel& channel_;
  bool gone_ = false;
};

class Shell {
 public:
  Shell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings)
      : peer_(peer), channel_(channel), editor_(PromptOf(peer, settings)) {
    mmlVar_.Version = std::string(global::Version);
    mmlVar_.Output = "table";
    mmlVar_.MmlHome = settings.mmlHome;
    mmlVar_.User = peer.user;
    mmlVar_.Authorization = "";
    mmlVar_.HttpUri = settings.httpUri;
    mmlVar_.UserAgent = settings.userAgent;
    mmlVar_.TagNE = settings.tagNE;
    std::string ignored;
    editor_.Resize(channel.Width(), channel.Height(), ignored);
  }

  void Run() {
    Write(fmt::format("\r\nWelcome to the {} server!\r\n", text::UpperCase(mmlVar_.TagNE)));
    Write(fmt::format("Last login: {} from {} \r\n\r\n", text::FormatRfc1123(std::time(nullptr)),
                      peer_.remoteAddr));
    for (;;) {
      auto line = ReadLine();
      if (!line && stopping_) {
        channel_.Write(stop::kNotice);
        Logout();
        return;
      }
      if (!line) {
        if (!line.error().empty()) log::Error("Failed to read line: ", line.error());
        return;
      }
      if (!HandleLine(*line)) return;
    }
  }

 private:
  static std::string PromptOf(const ShellPeer& peer, const ShellSettings& settings) {
    return fmt::format("[{}@{}]> ", peer.user, settings.tagNE);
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

  // Carries out one line; false when the operator leaves.
  bool HandleLine(const std::string& typed) {
    const std::string line(text::TrimUnicodeSpace(typed));
    if (line.empty()) return true;
    logmml::Cmd(line);
    std::string result;
    if (line == "quit" || line == "exit") {
      Logout();
      return false;
    } else if (line == "hello") {
      Write("Hello, world!\r\n");  // answered, but no result for the MML log
      return true;
    } else if (line == "time") {
      result = fmt::format("Current time: {}\r\n", text::FormatRfc1123(std::time(nullptr)));
      Write(result);
    } else if (line == "help") {
      result = fmt::format("Usage: {}\n", typed);
      Write(result);
    } else if (line == "dsp variables") {
      result = fmt::format("version: {}\n Output: {}\n", mmlVar_.Version, mmlVar_.Output);
      Write(result);
    } else if (line == "set mml output=json" || line == "set mml output=table") {
      mmlVar_.Output = line.substr(line.find('=') + 1);
      result = fmt::format("set ok, mmlVar.output = {}\n", mmlVar_.Output);
      Write(result);
    } else {
      result = RunMml(line);
    }
    if (result.empty()) return true;
    logmml::Ret(result);
    return true;
  }

  // Parses and carries out the commands of a line, writing each result; returns the text of the
  // last command carried out, or the error that stopped the line.
  std::string RunMml(const std::string& line) {
    std::vector<mmlp::MmlCommand> commands;
    if (auto parsed = mmlp::ParseMMLCommand(line, commands); !parsed) {
      std::string text = fmt::format("parse command error: {}\n", parsed.error());
      Write(text);
      return text;
    }
    std::string result;
    Terminal terminal(channel_);
    for (mmlp::MmlCommand& command : commands) {
      auto translated =
          mmlp::TransMml2HttpReq(mmlVar_, command, mmlp::DatabaseDictionary(), &terminal);
      if (!translated) {
        result = fmt::format("translate MML command error: {}\n", translated.error());
        Write(result);
        break;
      }
      result = std::move(*translated);
      if (terminal.gone()) break;  // nobody left to show the rest of the line to
    }
    return result;
  }

  void Logout() {
    if (auto updated = dborm::LogoutUpdateSession(peer_.accessToken); !updated) {
      log::Error("Failed to logout update session:", updated.error());
    }
  }

  const ShellPeer& peer_;
  ShellChannel& channel_;
  term::LineEditor editor_;
  mmlp::MmlVar mmlVar_;
  bool stopping_ = false;  // the input ended because the gateway stops
};

}  // namespace

void handleSSHShell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings) {
  Shell(peer, channel, settings).Run();
}

}  // namespace mmlgw
