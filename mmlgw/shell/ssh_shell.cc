#include "mmlgw/shell/ssh_shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/log/log.h"
#include "lib/mml/local_handler.h"
#include "lib/term/line_editor.h"
#include "lib/text/time_text.h"
#include "lib/text/trim.h"
#include "lib/text/unicode_case.h"
#include "mmlgw/audit/command_recorder.h"
#include "mmlgw/shell/history_file.h"
#include "mmlgw/shell/mml_session.h"
#include "mmlgw/shell/shell_helper.h"
#include "mmlgw/stop.h"

namespace mmlgw {
namespace {

// The channel as the session's output: what the session writes and what local commands print
// while they run. With paging on, output longer than the terminal stops at a "-- More --" line
// until the operator asks for more (Space: a page, Enter: a line) or drops the rest (q).
class Terminal final : public mmlp::LocalOutput {
 public:
  static constexpr std::string_view kMore = "-- More --";

  explicit Terminal(ShellChannel& channel) : channel_(channel) {}

  // A command begins: its output is counted from here.
  void Begin(bool paging) {
    paging_ = paging;
    rows_ = 0;
    col_ = 0;
    dropping_ = false;
  }

  // Line feeds become carriage return plus line feed piece by piece, which comes to the same
  // bytes as for the whole text at once.
  void Write(std::string_view bytes) override {
    if (!paging_) {
      channel_.Write(term::CrLf(bytes));
      return;
    }
    while (!bytes.empty() && !dropping_) {
      if (col_ == 0 && rows_ + 1 >= std::max(channel_.Height(), 2)) {
        if (!More()) break;
      }
      const size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? end : end + 1);
      channel_.Write(term::CrLf(piece));
      const int width = std::max(channel_.Width(), 1);
      for (const char c : piece) {
        // Count characters, not bytes: UTF-8 continuation bytes take no cell.
        if (c == '\n') {
          rows_ += 1 + (col_ > 0 ? (col_ - 1) / width : 0);
          col_ = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') {
          ++col_;
        }
      }
      bytes.remove_prefix(piece.size());
    }
  }

  bool WaitReadable(int fd) override { return channel_.WaitReadable(fd); }

  // Input read while paused that was not an answer to "-- More --"; the editor gets it next.
  std::string TakeTypeahead() { return std::exchange(typeahead_, {}); }
  // The input ended while paused.
  bool ended() const { return ended_; }
  bool stopping() const { return stopping_; }

 private:
  // Waits for the operator's answer; false when the rest is dropped.
  bool More() {
    channel_.Write(kMore);
    for (;;) {
      if (typeahead_.empty()) {
        auto input = channel_.Read();
        if (input && input->interrupted) {
          dropping_ = true;  // Ctrl-C: the command ends, and so does its output
          break;
        }
        if (!input || input->ended) {
          ended_ = true;
          stopping_ = input && input->stopping;
          dropping_ = true;
          break;
        }
        typeahead_ = std::move(input->bytes);
        continue;
      }
      const char key = typeahead_.front();
      typeahead_.erase(0, 1);
      if (key == ' ') {
        rows_ = 0;
      } else if (key == '\r' || key == '\n') {
        if (key == '\r' && !typeahead_.empty() && typeahead_.front() == '\n') typeahead_.erase(0, 1);
        rows_ = std::max(channel_.Height(), 2) - 2;
      } else if (key == 'q' || key == 'Q' || key == '\x03') {
        dropping_ = true;
      } else {
        channel_.Write("\a");
        continue;
      }
      break;
    }
    channel_.Write("\r\x1b[K");  // the "-- More --" line goes; output goes on in its place
    return !dropping_;
  }

  ShellChannel& channel_;
  bool paging_ = false;
  int rows_ = 0;  // full rows written since the command began
  int col_ = 0;   // characters on the row being written
  bool dropping_ = false;
  std::string typeahead_;
  bool ended_ = false;
  bool stopping_ = false;
};

// The channel as the output of a batch run: texts go out as the session writes them, with CR LF
// line ends on a terminal.
class BatchOutput final : public mmlp::LocalOutput {
 public:
  BatchOutput(ShellChannel& channel, bool terminal) : channel_(channel), terminal_(terminal) {}
  void Write(std::string_view bytes) override {
    if (terminal_) {
      channel_.Write(term::CrLf(bytes));
    } else {
      channel_.Write(bytes);
    }
  }
  bool WaitReadable(int fd) override { return channel_.WaitReadable(fd); }

 private:
  ShellChannel& channel_;
  const bool terminal_;
};

audit::Party PartyOf(const ShellPeer& peer) {
  return {.service = "ssh", .user = peer.user, .peer = peer.remoteAddr, .session = peer.session};
}

// Runs a line through the session and hands it to the recorder, from the shell and from batch
// input alike. The leaving word and lines the session takes as empty are no commands. While the
// line runs, the channel's interrupt stops it.
MmlSession::Next RunRecorded(MmlSession& session, std::string_view line, ShellChannel& channel,
                             const audit::CommandRecorder& recorder) {
  const auto started = std::chrono::steady_clock::now();
  const std::stop_token stop = channel.BeginCommand();
  const MmlSession::Next next = session.RunLine(line, stop);
  channel.EndCommand();
  if (next == MmlSession::Next::kLeave || text::TrimUnicodeSpace(line).empty()) return next;
  recorder.Record(line, session.lastOutcome(), std::chrono::steady_clock::now() - started);
  return next;
}

SessionSettings SessionSettingsOf(const ShellPeer& peer, const ShellSettings& settings) {
  return {.user = peer.user,
          .tagNE = settings.tagNE,
          .mmlHome = settings.mmlHome,
          .httpUri = settings.httpUri,
          .userAgent = settings.userAgent,
          .authorization = "",
          .output = "table",
          .paging = settings.pager};
}

class Shell {
 public:
  Shell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings)
      : peer_(peer),
        settings_(settings),
        channel_(channel),
        recorder_(settings.audit.get(), PartyOf(peer)),
        terminal_(channel),
        helper_(settings.dictionary ? settings.dictionary
                                    : std::make_shared<DictionarySnapshot>(
                                          DictionarySnapshot::DatabaseRows(*settings.database))),
        editor_(PromptOf(peer, settings)),
        session_(SessionSettingsOf(peer, settings), terminal_, *settings.commands) {
    std::string ignored;
    editor_.Resize(channel.Width(), channel.Height(), ignored);
    editor_.SetHelper(&helper_);
    if (!settings.historyDir.empty()) {
      history_.emplace(settings.historyDir, peer.user);
      editor_.LoadHistory(history_->Load(), HistoryFile::kMaxLines);
    }
  }

  void Run() {
    const std::string& tagNE = session_.variables().TagNE;
    Write(fmt::format("\r\nWelcome to the {} server!\r\n", text::UpperCase(tagNE)));
    Write(fmt::format("Last login: {} from {} \r\n\r\n", text::FormatRfc1123(std::time(nullptr)),
                      peer_.remoteAddr));
    // With bracketed paste the terminal marks pasted text, so that "?", Tab and control keys
    // in it are taken as text, not as keys.
    channel_.Write(kBracketedPasteOn);
    RunLines();
    channel_.Write(kBracketedPasteOff);
  }

 private:
  static constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
  static constexpr std::string_view kBracketedPasteOff = "\x1b[?2004l";

  void RunLines() {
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
      if (history_) history_->Append(*line);
      terminal_.Begin(session_.paging());
      if (RunRecorded(session_, *line, channel_, recorder_) == MmlSession::Next::kLeave) {
        Logout();
        if (settings_.audit) settings_.audit->Logout(PartyOf(peer_));
        return;
      }
      terminal_.Begin(false);
      if (terminal_.ended()) {
        // The input ended while output was paused.
        if (terminal_.stopping()) {
          channel_.Write(stop::kNotice);
          Logout();
          Drop("the gateway stops");
        } else {
          Drop("input ended");
        }
        return;
      }
      editor_.Feed(terminal_.TakeTypeahead());
    }
  }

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
        case term::EventKind::kInterrupt:
          if (settings_.ctrlCAbandonsLine) {
            // As at every console: the line is dropped and a new prompt comes.
            channel_.Write(editor_.Start());
            continue;
          }
          return std::unexpected(std::string());
        case term::EventKind::kEndOfInput:
          return std::unexpected(std::string());
        case term::EventKind::kNeedInput:
          break;
      }
      auto input = channel_.Read();
      if (!input) return std::unexpected(input.error());
      if (input->interrupted) continue;  // an interrupt that came as a command ended
      if (input->ended) {
        stopping_ = input->stopping;
        return std::unexpected(std::string());
      }
      editor_.Resize(channel_.Width(), channel_.Height(), out);
      editor_.Feed(input->bytes);
    }
  }

  void Drop(const std::string& reason) {
    if (settings_.audit) settings_.audit->Drop(PartyOf(peer_), reason);
  }

  void Logout() {
    if (auto updated = settings_.database->LogoutUpdateSession(peer_.accessToken); !updated) {
      log::Error("Failed to logout update session:", updated.error());
    }
  }

  const ShellPeer& peer_;
  const ShellSettings& settings_;
  ShellChannel& channel_;
  const audit::CommandRecorder recorder_;
  Terminal terminal_;
  DictionaryHelper helper_;
  std::optional<HistoryFile> history_;
  term::LineEditor editor_;
  MmlSession session_;
  bool stopping_ = false;  // the input ended because the gateway stops
};

// Splits batch input into lines and runs them, keeping the exit status.
class Batch {
 public:
  Batch(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings,
        bool terminal)
      : channel_(channel),
        recorder_(settings.audit.get(), PartyOf(peer)),
        output_(channel, terminal),
        session_(SessionSettingsOf(peer, settings), output_, *settings.commands) {}

  // Takes the next piece of input; false once the run has ended ("quit", or nobody reads).
  bool Feed(std::string_view bytes) {
    while (!ended_ && !bytes.empty()) {
      const size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      if (!skipping_) {
        if (line_.size() + piece.size() > kMaxBatchLineBytes) {
          output_.Write(fmt::format("line too long: more than {} bytes\n", kMaxBatchLineBytes));
          failed_ = true;
          skipping_ = true;
          line_.clear();
        } else {
          line_.append(piece);
        }
      }
      if (end == std::string_view::npos) break;
      bytes.remove_prefix(end + 1);
      if (skipping_) {
        skipping_ = false;
      } else {
        RunLine();
      }
    }
    return !ended_;
  }

  // The input ended: a last line without a line feed still runs. Returns the exit status.
  int Finish() {
    if (!ended_ && !skipping_ && !line_.empty()) RunLine();
    return failed_ ? 1 : 0;
  }

 private:
  void RunLine() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    const std::string line = std::move(line_);
    line_.clear();
    const MmlSession::Next next = RunRecorded(session_, line, channel_, recorder_);
    // An empty line leaves the outcome of the line before it, which was counted already.
    if (session_.lastOutcome().Failed()) failed_ = true;
    // A Ctrl-C on the terminal ends the run, as it ends a script.
    if (next == MmlSession::Next::kLeave || session_.outputGone() ||
        session_.lastOutcome().interrupted) {
      ended_ = true;
    }
  }

  ShellChannel& channel_;
  const audit::CommandRecorder recorder_;
  BatchOutput output_;
  MmlSession session_;
  std::string line_;       // the line being read
  bool skipping_ = false;  // the line being read was too long: dropped up to its end
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace

int runMmlBatch(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings,
                std::optional<std::string_view> text, bool terminal) {
  Batch batch(peer, channel, settings, terminal);
  if (text) {
    batch.Feed(*text);
    return batch.Finish();
  }
  for (;;) {
    auto input = channel.Read();
    if (!input) {
      log::Error("Failed to read MML input:", input.error());
      break;
    }
    if (input->ended) break;
    if (!batch.Feed(input->bytes)) break;
  }
  return batch.Finish();
}

void handleSSHShell(const ShellPeer& peer, ShellChannel& channel, const ShellSettings& settings) {
  Shell(peer, channel, settings).Run();
}

}  // namespace mmlgw
