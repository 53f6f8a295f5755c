#include "lib/mml/translate.h"

#include <optional>
#include <string_view>

#include "lib/log/log.h"
#include "lib/mml/body.h"
#include "lib/mml/describe.h"
#include "lib/mml/description_cache.h"
#include "lib/mml/input_desc.h"
#include "lib/mml/local_handler.h"
#include "lib/mml/uri.h"
#include "lib/net/http_client.h"
#include "lib/render/failure_line.h"
#include "lib/render/output_desc.h"
#include "lib/render/render.h"
#include "lib/text/ascii_case.h"
#include "lib/text/safe_text.h"

namespace mmlgw::mmlp {
namespace {

constexpr std::string_view kNotFoundMap = "Not found mml map";
constexpr std::string_view kNotFoundCommand = "not found mml command";
constexpr std::string_view kJsonContentType = "application/json;charset=UTF-8";

// What each of the five method words sends, and the words of its log lines.
struct MethodPlan {
  std::string_view word;  // the method in small letters, as matched
  std::string_view httpName;
  std::string_view logName;   // "method: <logName> requestURI: ..."
  std::string_view failName;  // "Failed to <failName>:"
  bool hasBody;
};

constexpr MethodPlan kMethods[] = {
    {"get", "GET", "Get", "Get", false},
    {"put", "PUT", "Put", "Put", true},
    {"post", "POST", "Post", "Post", true},
    {"patch", "PATCH", "patch", "Patch", false},
    {"delete", "DELETE", "Delete", "Delete", false},
};

// Made once and never destroyed, like the dictionary it serves. Output descriptions only: they
// are the larger ones and every command decodes one, where most input descriptions are "{}".
DescriptionCache<MmlOutput>& OutputDescriptions() {
  static auto* cache = new DescriptionCache<MmlOutput>(&DecodeMmlOutput, &HeldBytes);
  return *cache;
}

const MethodPlan* FindMethod(const std::string& method) {
  const std::string word = text::AsciiLower(method);
  for (const MethodPlan& plan : kMethods) {
    if (plan.word == word) return &plan;
  }
  return nullptr;
}

}  // namespace

namespace {

// The failure line of a command that its stop ended.
std::string Interrupted(CommandOutcome& outcome) {
  outcome.interrupted = true;
  outcome.retCode = -1;
  return ParseErrorOutput(kInterrupted);
}

std::expected<std::string, std::string> Translate(MmlVar& mmlVar, MmlCommand& command,
                                                  const Engine& engine,
                                                  LocalOutput* terminal, bool& shown,
                                                  CommandOutcome& outcome,
                                                  const std::stop_token& stop) {
  log::Info("TransMml2HttpReq processing ...");
  if (log::DebugOn()) log::Debug("mml:", DescribeCommand(command));

  auto row = engine.dictionary.GetMmlHttpMap(command.Operation, command.Object, stop);
  if (!row) {
    log::Error("Failed to GetMmlHttpMap:", row.error());
    if (row.error() == kInterrupted) return Interrupted(outcome);
    return std::unexpected(row.error());
  }
  if (!row->has_value()) {
    log::Errorf("{}", kNotFoundMap);
    return std::unexpected(std::string(kNotFoundMap));
  }
  const dborm::MmlHttpMap& mmlMap = **row;
  if (log::TraceOn()) log::Trace("mmlMap:", DescribeHttpMap(mmlMap));

  auto decodedOutput =
      OutputDescriptions().Decode(mmlMap.Output.empty() ? "{}" : mmlMap.Output);
  if (!decodedOutput) {
    log::Error("Failed to Unmarshal:", decodedOutput.error());
    return std::unexpected(decodedOutput.error());
  }
  const MmlOutput& output = **decodedOutput;
  if (log::TraceOn()) log::Trace("outputJson:", DescribeOutput(output));

  log::Trace("mmlMap.Input:", mmlMap.Input);
  auto decodedInput = DecodeMmlInput(mmlMap.Input.empty() ? "{}" : mmlMap.Input);
  if (!decodedInput) {
    log::Error("Failed to Unmarshal:", decodedInput.error());
    return std::unexpected(decodedInput.error());
  }
  const MmlInput& input = *decodedInput;
  if (log::TraceOn()) log::Trace("inputJson:", DescribeInput(input));

  const MethodPlan* plan = FindMethod(mmlMap.Method);
  if (plan == nullptr) {
    log::Errorf("{}", kNotFoundCommand);
    outcome.retCode = -1;
    return ParseErrorOutput(kNotFoundCommand);
  }
  if (plan->word == "put" && input.CallFunc == kRunShellCommand) {
    if (terminal != nullptr) {
      shown = true;
      return RunShellCommand(command, mmlVar, output, *terminal, stop, &outcome);
    }
    return RunShellCommand(command, mmlVar, output, stop, &outcome);
  }

  if (auto checked = checkSqlValues(mmlMap, command); !checked) {
    log::Errorf("{}", checked.error());
    return std::unexpected(checked.error());
  }

  HttpRequest request;
  request.method = plan->httpName;
  request.uri = parseRequestUri(mmlVar.HttpUri, mmlMap, command);
  log::Debugf("method: {} requestURI: {}", plan->logName, request.uri);
  if (plan->hasBody) request.body = ParseInputBody(input, command);
  request.headers = {
      {"Authorization", mmlVar.Authorization},
      {"User-Agent", mmlVar.UserAgent},
      {"Content-Type", std::string(kJsonContentType)},
      {"Accept", std::string(kJsonContentType)},
  };

  auto answer = engine.http.Send(request, stop);
  if (!answer) {
    log::Errorf("Failed to {}: {}", plan->failName, answer.error());
    if (answer.error() == kInterrupted) return Interrupted(outcome);
    outcome.retCode = -1;
    // The transport's message may quote what the peer sent.
    return ParseErrorOutput(text::TerminalSafe(answer.error()));
  }
  return ParseOutputResponse(mmlVar.Output, output, *answer,
                             {.maxJsonOutputBytes = engine.maxJsonOutputBytes}, &outcome);
}

}  // namespace

std::expected<std::string, std::string> TransMml2HttpReq(MmlVar& mmlVar, MmlCommand& command,
                                                         const Engine& engine,
                                                         LocalOutput* terminal,
                                                         CommandOutcome* outcome,
                                                         std::stop_token stop) {
  // A local command writes to the terminal itself, as its output comes.
  bool shown = false;
  CommandOutcome ended;
  auto text = Translate(mmlVar, command, engine, terminal, shown, ended, stop);
  // Whatever did not reach the renderer or a local command ended in a failure line or an error.
  if (!text || ended.retCode == -1) ended.failed = true;
  if (outcome != nullptr) *outcome = ended;
  if (terminal != nullptr && text && !shown) terminal->Write(*text);
  return text;
}

}  // namespace mmlgw::mmlp
