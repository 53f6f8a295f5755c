#include "mmlgw/shell/mml_session.h"

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/global/version.h"
#include "lib/mml/line_dictionary.h"
#include "lib/mml/parser.h"
#include "lib/mml/translate.h"
#include "lib/render/failure_line.h"
#include "lib/text/time_text.h"
#include "lib/text/trim.h"
#include "mmlgw/logmml/logmml.h"

namespace mmlgw {

MmlSession::MmlSession(const SessionSettings& settings, mmlp::LocalOutput& output,
                       const mmlp::Engine& engine)
    : output_(output), engine_(engine), paging_(settings.paging) {
  mmlVar_.Version = std::string(global::Version);
  mmlVar_.Output = settings.output;
  mmlVar_.MmlHome = settings.mmlHome;
  mmlVar_.User = settings.user;
  mmlVar_.Authorization = settings.authorization;
  mmlVar_.HttpUri = settings.httpUri;
  mmlVar_.UserAgent = settings.userAgent;
  mmlVar_.TagNE = settings.tagNE;
}

MmlSession::Next MmlSession::RunLine(std::string_view typed, std::stop_token stop) {
  const std::string line(text::TrimUnicodeSpace(typed));
  if (line.empty()) return Next::kGoOn;
  lastOutcome_ = {};
  logmml::Cmd(line);
  std::string result;
  if (line == "quit" || line == "exit") {
    return Next::kLeave;
  } else if (line == "hello") {
    output_.Write("Hello, world!\r\n");  // answered, but no result for the MML log
    return Next::kGoOn;
  } else if (line == "time") {
    result = fmt::format("Current time: {}\r\n", text::FormatRfc1123(std::time(nullptr)));
    output_.Write(result);
  } else if (line == "help") {
    result = fmt::format("Usage: {}\n", typed);
    output_.Write(result);
  } else if (line == "dsp variables") {
    result = fmt::format("version: {}\n Output: {}\n", mmlVar_.Version, mmlVar_.Output);
    output_.Write(result);
  } else if (line == "set mml output=json" || line == "set mml output=table") {
    mmlVar_.Output = line.substr(line.find('=') + 1);
    result = fmt::format("set ok, mmlVar.output = {}\n", mmlVar_.Output);
    output_.Write(result);
  } else if (line == "set mml paging=on" || line == "set mml paging=off") {
    paging_ = line.ends_with("=on");
    result = fmt::format("set ok, paging = {}\n", paging_ ? "on" : "off");
    output_.Write(result);
  } else {
    result = RunMml(line, stop);
  }
  if (!result.empty()) logmml::Ret(result);
  return Next::kGoOn;
}

std::string MmlSession::Interrupted() {
  lastOutcome_ = {.failed = true, .retCode = -1, .interrupted = true};
  std::string text = mmlp::ParseErrorOutput(mmlp::kInterrupted);
  output_.Write(text);
  return text;
}

std::string MmlSession::RunMml(const std::string& line, const std::stop_token& stop) {
  // Each command's map row is read with its command row while the line is parsed.
  const mmlp::LineDictionary dictionary(engine_.dictionary);
  std::vector<mmlp::MmlCommand> commands;
  if (auto parsed = mmlp::ParseMMLCommand(line, commands, dictionary, stop); !parsed) {
    if (parsed.error() == mmlp::kInterrupted) return Interrupted();
    std::string text = fmt::format("parse command error: {}\n", parsed.error());
    lastOutcome_.failed = true;
    output_.Write(text);
    return text;
  }
  std::string result;
  for (mmlp::MmlCommand& command : commands) {
    // A stop that came after the last wait of the command before (or of the parsing) ends the
    // line here, also before a command that would wait for nothing.
    if (stop.stop_requested()) return Interrupted();
    mmlp::CommandOutcome outcome;
    auto translated = mmlp::TransMml2HttpReq(
        mmlVar_, command, {dictionary, engine_.http, engine_.maxJsonOutputBytes}, &output_,
        &outcome, stop);
    const bool failedBefore = lastOutcome_.Failed();
    lastOutcome_ = outcome;
    lastOutcome_.failed = failedBefore || outcome.Failed();
    if (!translated) {
      result = fmt::format("translate MML command error: {}\n", translated.error());
      output_.Write(result);
      break;
    }
    result = std::move(*translated);
    if (outcome.interrupted) break;  // the rest of the line is not run
    if (output_.gone()) break;       // nobody left to show the rest of the line to
  }
  return result;
}

}  // namespace mmlgw
