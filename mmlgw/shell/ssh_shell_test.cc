// The shell and batch MML on a scripted channel: input arrives in the pieces the test gives,
// output is kept, and the terminal has the size the test sets. Only built-in words run, so that
// no dictionary or API is needed to see paging, typeahead and line splitting.
#include "mmlgw/shell/ssh_shell.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/global/version.h"
#include "lib/testutil/test_dictionary.h"
#include "mmlgw/audit/audit.h"

namespace mmlgw {
namespace {

class ScriptedChannel final : public ShellChannel {
 public:
  ScriptedChannel(std::vector<std::string> pieces, int width = 80, int height = 24)
      : width_(width), height_(height) {
    for (std::string& piece : pieces) inputs_.push_back({.bytes = std::move(piece)});
  }
  // An interrupt (Ctrl-C as the channel reports it) comes after the pieces given so far.
  void Interrupt() {
    Input input;
    input.interrupted = true;
    inputs_.push_back(std::move(input));
  }

  std::expected<Input, std::string> Read() override {
    if (inputs_.empty()) {
      Input end;  // the script is over: the client left
      end.ended = true;
      return end;
    }
    Input input = std::move(inputs_.front());
    inputs_.pop_front();
    return input;
  }
  void Write(std::string_view bytes) override { written_.append(bytes); }
  bool WaitReadable(int fd) override {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, -1) > 0;
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  const std::string& written() const { return written_; }
  bool drained() const { return inputs_.empty(); }

 private:
  std::deque<Input> inputs_;
  std::string written_;
  int width_;
  int height_;
};

// An audit trail into memory; its lines as JSON.
struct Trail {
  std::string written;
  std::shared_ptr<audit::AuditTrail> trail = std::make_shared<audit::AuditTrail>(
      [this](std::string_view line) -> std::expected<void, std::string> {
        written += line;
        return {};
      },
      [](std::string_view) {});

  std::vector<nlohmann::json> Commands() const {
    std::vector<nlohmann::json> commands;
    size_t from = 0;
    for (size_t end; (end = written.find('\n', from)) != std::string::npos; from = end + 1) {
      auto line = nlohmann::json::parse(written.substr(from, end - from));
      if (line["event"] == "command") commands.push_back(line);
    }
    return commands;
  }
  std::vector<std::string> CommandTexts() const {
    std::vector<std::string> texts;
    for (const auto& c : Commands()) texts.push_back(c["command"]);
    return texts;
  }
};

const ShellPeer kPeer{
    .user = "op", .remoteAddr = "192.0.2.7:50022", .accessToken = "ab", .session = 1};

// The engine of the sessions: an empty dictionary, and a database client that is never reached.
struct NoDictionary {
  NoDictionary()
      : database(*dborm::Client::Open("mysql", "u", "p", "127.0.0.1", "1", "zafel", "")) {}
  testutil::TestDictionary dictionary;
  const mmlp::HttpClient http;
  const mmlp::Engine commands{dictionary, http};
  const std::unique_ptr<dborm::Client> database;
};

ShellSettings Settings(const Trail& trail, bool pager = false) {
  static const NoDictionary* engine = new NoDictionary();
  ShellSettings settings;
  settings.commands = &engine->commands;
  settings.database = engine->database.get();
  settings.tagNE = "ne1";
  settings.pager = pager;
  settings.audit = trail.trail;
  return settings;
}

// How often `part` occurs in `text`.
size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What "dsp variables" shows, as the terminal gets it.
std::string VersionLine() { return "version: " + std::string(global::Version) + "\r\n"; }
constexpr std::string_view kOutputLine = " Output: table\r\n";
constexpr std::string_view kMore = "-- More --";

TEST(ShellPaging, AnswersToMore) {
  struct Case {
    const char* name;
    std::string answer;  // typed at "-- More --"
    bool rest;           // the rest of the output is shown
    size_t bells;        // keys that answer nothing ring the bell
  } cases[] = {
      {"Space shows the next page", " ", true, 0},
      {"Enter shows the next line", "\r", true, 0},
      {"CR LF is one Enter", "\r\n", true, 0},
      {"q drops the rest", "q", false, 0},
      {"Q drops the rest", "Q", false, 0},
      {"other keys ring until an answer", "xy ", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trail trail;
    // Two rows: every line of output but the first waits for an answer.
    ScriptedChannel channel({"dsp variables\r", c.answer}, 80, 2);
    handleSSHShell(kPeer, channel, Settings(trail, true));
    const std::string& out = channel.written();
    const size_t version = out.find(VersionLine());
    ASSERT_NE(version, std::string::npos) << out;
    // The pause comes right after the first row, and its line goes once answered.
    const std::string paused = std::string(kMore) + std::string(c.bells, '\a') + "\r\x1b[K";
    EXPECT_EQ(out.find(paused, version), version + VersionLine().size()) << out;
    EXPECT_EQ(Count(out, kMore), 1u) << out;
    EXPECT_EQ(out.find(kOutputLine) != std::string::npos, c.rest) << out;
    EXPECT_EQ(Count(out, "\a"), c.bells) << out;
    EXPECT_TRUE(channel.drained()) << "an answer was left unread";
    EXPECT_EQ(trail.CommandTexts(), std::vector<std::string>{"dsp variables"});
  }
}

TEST(ShellPaging, OffOrTallEnoughNeverPauses) {
  struct Case {
    const char* name;
    bool pager;
    int height;
  } cases[] = {{"paging off", false, 2}, {"output fits", true, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trail trail;
    ScriptedChannel channel({"dsp variables\r"}, 80, c.height);
    handleSSHShell(kPeer, channel, Settings(trail, c.pager));
    EXPECT_NE(channel.written().find(VersionLine() + std::string(kOutputLine)), std::string::npos)
        << channel.written();
    EXPECT_EQ(channel.written().find(kMore), std::string::npos);
  }
}

TEST(ShellPaging, SetMmlPagingTurnsItOn) {
  Trail trail;
  ScriptedChannel channel({"set mml paging=on\r", "dsp variables\r", "q"}, 80, 2);
  handleSSHShell(kPeer, channel, Settings(trail, false));
  EXPECT_EQ(Count(channel.written(), kMore), 1u) << channel.written();
  EXPECT_EQ(channel.written().find(kOutputLine), std::string::npos);
}

// A line longer than the terminal is wide takes several rows, and the page ends sooner.
TEST(ShellPaging, WrappedLinesCountAsTheirRows) {
  for (const int width : {5, 200}) {
    SCOPED_TRACE(width);
    Trail trail;
    ScriptedChannel channel({"dsp variables\r", "q"}, width, 3);
    handleSSHShell(kPeer, channel, Settings(trail, true));
    const bool wraps = VersionLine().size() - 2 > static_cast<size_t>(width);
    EXPECT_EQ(Count(channel.written(), kMore), wraps ? 1u : 0u) << channel.written();
    EXPECT_EQ(channel.written().find(kOutputLine) == std::string::npos, wraps);
  }
}

// Ctrl-C at "-- More --" ends the command's output; the shell goes on.
TEST(ShellPaging, InterruptAtMoreDropsTheRest) {
  Trail trail;
  ScriptedChannel channel({"dsp variables\r"}, 80, 2);
  channel.Interrupt();
  handleSSHShell(kPeer, channel, Settings(trail, true));
  EXPECT_EQ(channel.written().find(kOutputLine), std::string::npos) << channel.written();
  EXPECT_EQ(trail.CommandTexts(), std::vector<std::string>{"dsp variables"});
}

TEST(ShellTypeahead, LinesTypedAheadRunInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int height;
  } cases[] = {
      {"several lines in one piece", {"time\rhello\rhelp\r"}, 24},
      {"a line cut across pieces", {"ti", "me\rhel", "lo\rhelp\r"}, 24},
      // Typed while the first command's output waits at "-- More --": the Space answers, the
      // rest runs after the command.
      {"typed while paused", {"dsp variables\r", " time\rhello\rhelp\r"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trail trail;
    ScriptedChannel channel(c.pieces, 80, c.height);
    handleSSHShell(kPeer, channel, Settings(trail, c.height == 2));
    std::vector<std::string> expected = {"time", "hello", "help"};
    if (c.height == 2) expected.insert(expected.begin(), "dsp variables");
    EXPECT_EQ(trail.CommandTexts(), expected) << channel.written();
    const std::string& out = channel.written();
    const size_t time = out.find("Current time: ");
    const size_t hello = out.find("Hello, world!");
    const size_t help = out.find("Usage: help\r\n");
    ASSERT_NE(time, std::string::npos) << out;
    EXPECT_LT(time, hello);
    EXPECT_LT(hello, help);
    EXPECT_EQ(hello, out.rfind("Hello, world!"));  // each ran once
  }
}

TEST(ShellAudit, TheWayOutIsRecorded) {
  Trail trail;
  ScriptedChannel channel({"hello\r", "   \r"});
  handleSSHShell(kPeer, channel, Settings(trail));
  // The empty line is no command; the input's end is a drop.
  ASSERT_EQ(trail.Commands().size(), 1u);
  EXPECT_EQ(trail.Commands()[0]["outcome"], "ok");
  EXPECT_NE(trail.written.find(R"("event":"drop")"), std::string::npos) << trail.written;
  EXPECT_NE(trail.written.find(R"("reason":"input ended")"), std::string::npos);
}

struct BatchRun {
  int status;
  std::string out;
  std::vector<std::string> commands;  // as the audit trail has them
};

BatchRun RunBatch(std::vector<std::string> pieces) {
  Trail trail;
  ScriptedChannel channel(std::move(pieces));
  const int status = runMmlBatch(kPeer, channel, Settings(trail), std::nullopt);
  return {status, channel.written(), trail.CommandTexts()};
}

TEST(BatchLines, SplitAtLineEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> commands;
  } cases[] = {
      {"LF", {"hello\ntime\n"}, {"hello", "time"}},
      {"CR LF", {"hello\r\ntime\r\n"}, {"hello", "time"}},
      {"a last line without LF", {"hello\ntime"}, {"hello", "time"}},
      {"lines across pieces", {"hel", "lo\r", "\nti", "me"}, {"hello", "time"}},
      {"empty lines are no commands", {"\n\r\nhello\n\n"}, {"hello"}},
      {"quit ends the run", {"hello\nquit\ntime\n"}, {"hello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchRun run = RunBatch(c.pieces);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.commands, c.commands);
    // Without a terminal, line feeds stay as they are.
    EXPECT_EQ(run.out.find("\r\r"), std::string::npos) << run.out;
  }
}

TEST(BatchLines, ALineOverTheLimitFailsAndTheRestRuns) {
  const std::string pad(kMaxBatchLineBytes - 5, ' ');
  const std::string tooLong = "line too long: more than 65536 bytes\n";
  const std::string hello = "Hello, world!\r\n";  // the word writes its own CR
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int status;
    std::vector<std::string> commands;
  } cases[] = {
      {"at the limit it runs", {pad + "hello\nhelp\n"}, 0, {pad + "hello", "help"}},
      {"one byte over", {pad + " hello\nhelp\n"}, 1, {"help"}},
      {"over across pieces", {pad, "  hel", "lo\nhelp"}, 1, {"help"}},
      {"the rest of a long line is skipped",
       {pad + " hello", std::string(100000, 'x') + "\nhelp\n"},
       1,
       {"help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchRun run = RunBatch(c.pieces);
    EXPECT_EQ(run.status, c.status);
    ASSERT_EQ(run.commands.size(), c.commands.size());
    EXPECT_EQ(run.commands.back(), c.commands.back());
    EXPECT_EQ(Count(run.out, tooLong), c.status == 1 ? 1u : 0u) << run.out.substr(0, 200);
    EXPECT_EQ(Count(run.out, hello), c.status == 0 ? 1u : 0u);
    EXPECT_TRUE(run.out.ends_with("Usage: help\n")) << run.out.substr(0, 200);
  }
}

}  // namespace
}  // namespace mmlgw
