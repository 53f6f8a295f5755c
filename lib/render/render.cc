// The answer dispatcher. Choices where an answer is not what the output description expects:
//  - A success status (200, 201, 202, 204) whose body is empty or only whitespace (a 204 No
//    Content, typically) is a success: RetMsg formatted with 0. Reading it as the failure line
//    would report a successful delete as failed.
//  - Objects expected to hold one member give their first member in body order.
//  - A member of the wrong kind (a "getdb"/"getnf" member that is not an array, a first element
//    or a row that is not an object, a write-operation member or an "error" member that is not
//    an object) gives the failure line "RetCode = -1 operation failed: unexpected answer: ..."
//    naming what was found, instead of the success line.
//  - Bodies with invalid UTF-8 are decoded with U+FFFD in place of the bad bytes.
//  - A body opening with a UTF-8 byte-order mark is undecodable (failure line), as it is no JSON;
//    the library would skip the mark and render the rest as if it were.
//  - Bodies nested deeper than kMaxJsonNesting arrays or objects are undecodable (failure line);
//    value texts are made recursively and must not exhaust the session's stack.
#include "lib/render/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "lib/log/log.h"
#include "lib/render/failure_line.h"
#include "lib/render/format.h"
#include "lib/render/json_indent.h"
#include "lib/render/table.h"
#include "lib/render/table_reader.h"
#include "lib/render/value_text.h"
#include "lib/text/ascii_case.h"
#include "lib/text/safe_text.h"
#include "lib/text/utf8.h"

namespace mmlgw::mmlp {
namespace {

bool IsSuccess(int status) {
  return status == 200 || status == 201 || status == 202 || status == 204;
}

bool IsBlank(std::string_view body) {
  return std::all_of(body.begin(), body.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The gateway's own failure line, recorded as such.
std::string FailureLine(CommandOutcome& outcome, std::string_view text) {
  outcome.failed = true;
  outcome.retCode = -1;
  return ParseErrorOutput(text);
}

std::string Unexpected(CommandOutcome& outcome, std::string_view problem) {
  return FailureLine(outcome, fmt::format("unexpected answer: {}", problem));
}

std::string WrongKind(CommandOutcome& outcome, std::string_view name, const AnswerJson& value,
                      std::string_view wanted) {
  return Unexpected(outcome,
                    fmt::format("\"{}\" is {}, not {}", name, KindName(value), wanted));
}

void TraceValue(std::string_view label, const AnswerJson& value) {
  if (log::TraceOn()) log::Trace(label, ValueText(value));
}

// The body as a JSON object; null counts as an object without members.
std::expected<AnswerJson, std::string> DecodeObject(std::string_view body) {
  // The library's reader stops at a NUL byte, which JSON allows nowhere.
  if (body.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("NUL byte in the body"));
  }
  if (body.starts_with(kByteOrderMark)) {
    return std::unexpected(std::string("byte-order mark at the start of the body"));
  }
  if (!NestingWithin(body, kMaxJsonNesting)) {
    return std::unexpected(fmt::format("exceeded max depth of {}", kMaxJsonNesting));
  }
  AnswerJson decoded;
  try {
    decoded = text::IsValidUtf8(body) ? AnswerJson::parse(body.begin(), body.end())
                                      : AnswerJson::parse(text::ToValidUtf8(body));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (decoded.is_null()) return AnswerJson::object();
  if (!decoded.is_object()) {
    return std::unexpected(fmt::format("the body is {}, not an object", KindName(decoded)));
  }
  return decoded;
}

std::string JsonMode(const MmlOutput& output, const HttpAnswer& answer, bool success,
                     const RenderLimits& limits, CommandOutcome& outcome) {
  const size_t budget = limits.maxJsonOutputBytes > 0
                            ? static_cast<size_t>(limits.maxJsonOutputBytes)
                            : 0;
  std::optional<std::string> indented = IndentJsonWithin(answer.Body, budget);
  if (!indented) {
    return FailureLine(outcome,
                       fmt::format("JSON output exceeds the limit of {} bytes", budget));
  }
  log::Tracef("{}", *indented);
  std::string result =
      Sprintf("StatusCode = %d  status %s\n\n", {answer.StatusCode, answer.Status});
  if (success) result += formatTitle(output.Title);
  result += *indented;
  result += '\n';
  return result;
}

// RetMsg formatted with 0, the title and the table.
std::string TableSuccess(const MmlOutput& output, std::string_view table) {
  std::string text = Sprintf(output.RetMsg, {0});
  const std::string title = formatTitle(output.Title);
  text.reserve(text.size() + title.size() + table.size());
  text += title;
  text += table;
  return text;
}

std::string RenderSuccess(const MmlOutput& output, const AnswerJson& object,
                          CommandOutcome& outcome) {
  TraceValue("mapDatas:", object);
  outcome.retCode = 0;
  std::string ret_fmt = text::AsciiLower(output.RetFmt);
  std::string ret_msg = Sprintf(output.RetMsg, {0});
  bool table = ret_fmt == "getdb" || ret_fmt == "getnf";
  bool write = ret_fmt == "putdb" || ret_fmt == "postdb" || ret_fmt == "deletedb";
  if (!table && !write) return ret_msg;
  if (object.empty()) return {};
  const std::string& name = object.items().begin().key();
  const AnswerJson& data = object.front();
  TraceValue("data:", data);
  if (write) {
    if (!data.is_object()) return WrongKind(outcome, name, data, "an object");
    if (data.empty()) return {};
    return ret_msg + ParseDBOperOutput(output, data);
  }
  if (!data.is_array()) return WrongKind(outcome, name, data, "an array");
  if (data.empty()) return {};
  std::expected<std::string, std::string> rendered;
  if (ret_fmt == "getdb") {
    TraceValue("table:", data.front());
    rendered = TryParseTableOutput(output, data.front());
  } else {
    rendered = TryParseNFTableOutput(output, data);
  }
  if (!rendered) return Unexpected(outcome, rendered.error());
  return TableSuccess(output, *rendered);
}

std::string RenderFailure(const MmlOutput& output, const AnswerJson& object,
                          CommandOutcome& outcome) {
  TraceValue("mapResults:", object);
  static const AnswerJson kNull;
  if (const AnswerJson* error = FindMember(object, "error")) {
    if (!error->is_object()) return WrongKind(outcome, "error", *error, "an object");
    if (error->empty()) return {};
    const AnswerJson* code = FindMember(*error, "errorCode");
    const AnswerJson* info = FindMember(*error, "errorInfo");
    outcome.retCode = IntegerOfValueText(code ? ValueText(*code) : std::string(kNilText));
    return Sprintf(output.ErrMsg, {*outcome.retCode, info ? *info : kNull});
  }
  if (const AnswerJson* code = FindMember(object, "code")) {
    const AnswerJson* msg = FindMember(object, "msg");
    outcome.retCode = IntegerOfValueText(ValueText(*code));
    return Sprintf(output.ErrMsg, {*outcome.retCode, msg ? *msg : kNull});
  }
  return ValueText(object);
}

std::string TableMode(const MmlOutput& output, const HttpAnswer& answer, bool success,
                      bool direct, CommandOutcome& outcome) {
  log::Trace("Body:", answer.Body);
  if (success && IsBlank(answer.Body)) {
    outcome.retCode = 0;
    return Sprintf(output.RetMsg, {0});
  }
  // The trace shows the decoded document step by step, which only the general path has.
  if (success && direct && !log::TraceOn()) {
    if (std::optional<std::string> table = ReadTableDirectly(output, answer.Body)) {
      outcome.retCode = 0;
      return TableSuccess(output, *table);
    }
  }
  auto object = DecodeObject(answer.Body);
  if (!object) {
    log::Error("Failed to json.Unmarshal:", object.error());
    return FailureLine(outcome, answer.Body);
  }
  return success ? RenderSuccess(output, *object, outcome)
                 : RenderFailure(output, *object, outcome);
}

}  // namespace

std::string ParseDBOperOutput(const MmlOutput& output, const nlohmann::ordered_json& data) {
  if (!data.is_object() || data.empty() || output.Cols.empty()) return {};
  const ColOutput& col = output.Cols.front();
  std::string value = MemberValueText(data, col.Name);
  log::Tracef("coln:{} value:{}", col.Name, value);
  return col.Display + " = " + value + "\n\n";
}

std::string ParseOutputResponse(std::string_view outputMode, const MmlOutput& output,
                                const HttpAnswer& answer, const RenderLimits& limits,
                                CommandOutcome* outcome) {
  bool success = IsSuccess(answer.StatusCode);
  CommandOutcome ended;
  ended.failed = !success;
  ended.httpStatus = answer.StatusCode;
  std::string text;
  try {
    text = outputMode == "json" ? JsonMode(output, answer, success, limits, ended)
                                : TableMode(output, answer, success, limits.readTablesDirectly,
                                            ended);
  } catch (const std::exception& e) {
    // Nothing above is meant to throw; should a library still do so, the session goes on.
    log::Error("Failed to render the answer:", e.what());
    text = FailureLine(ended, e.what());
  }
  if (outcome != nullptr) *outcome = ended;
  // Whatever of the answer reaches the text (a failure body, a status reason, an error message,
  // a JSON text) goes to an operator's terminal: no control character of it may.
  if (!text::IsTerminalSafe(text)) text = text::TerminalSafe(text);
  return text;
}

}  // namespace mmlgw::mmlp
