#include "lib/mml/parser.h"

#include <fmt/format.h>

#include "lib/log/log.h"
#include "lib/mml/nesting.h"
#include "lib/render/outcome.h"
#include "lib/text/trim.h"
#include "lib/text/utf8.h"

namespace mmlgw::mmlp {
namespace {

// The five characters the grammar treats as whitespace; vertical tab is not one of them.
bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The ends of the head and of the parameter list lose spaces only; other whitespace stays part
// of the text there.
std::string_view TrimBlanks(std::string_view text) { return text::TrimAscii(text, " "); }

// Cuts `text` at every match of `\s*<separator>\s*`. The leftmost match of that pattern begins
// at the whitespace run right before the first separator (not earlier than where the search
// resumed) and swallows the whitespace after it. Separator and whitespace are ASCII and never
// occur inside a multibyte sequence, so bytes can be scanned directly.
std::vector<std::string> CutAround(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t at = text.find(separator, begin);
    if (at == std::string_view::npos) break;
    std::size_t matchBegin = at;
    while (matchBegin > begin && IsSpace(text[matchBegin - 1])) --matchBegin;
    std::size_t matchEnd = at + 1;
    while (matchEnd < text.size() && IsSpace(text[matchEnd])) ++matchEnd;
    pieces.emplace_back(text.substr(begin, matchBegin - begin));
    begin = matchEnd;
  }
  pieces.emplace_back(text.substr(begin));
  return pieces;
}

// Cuts `text` at every run of whitespace (`\s+`); leading or trailing whitespace gives an
// empty first or last piece.
std::vector<std::string> CutAtWhitespace(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsSpace(text[i])) {
      ++i;
      continue;
    }
    pieces.emplace_back(text.substr(begin, i - begin));
    while (i < text.size() && IsSpace(text[i])) ++i;
    begin = i;
  }
  pieces.emplace_back(text.substr(begin));
  return pieces;
}

// "[a b c]", the way lists appear in the trace log; built only when the trace is written, as a
// line of many parameters would otherwise pay for formatting that nobody reads.
std::string ListText(const std::vector<std::string>& list) {
  return fmt::format("[{}]", fmt::join(list, " "));
}

std::unexpected<std::string> FormatError() {
  log::Error{kInvalidFormat};  // braces: a lone name in parentheses would declare it
  return std::unexpected(std::string(kInvalidFormat));
}

bool CutHead(std::string_view head, MmlCommand& command) {
  const std::vector<std::string> words = CutAtWhitespace(head);
  if (words.size() != 2) return false;
  command.Operation = words[0];
  command.Object = words[1];
  return true;
}

bool CutParams(std::string_view paramPart, MmlCommand& command) {
  for (const std::string& piece : splitByComma(TrimBlanks(paramPart))) {
    log::Trace("p:", piece);
    if (piece.empty()) continue;
    command.PaList.push_back(piece);
    const std::vector<std::string> nameValue = CutAround(piece, '=');
    if (log::TraceOn()) log::Trace("pvs:", ListText(nameValue));
    if (nameValue.size() != 2) return false;
    command.Params.push_back(Param{nameValue[0], nameValue[1]});
  }
  return true;
}

}  // namespace

std::vector<std::string> splitBy(std::string_view text, char32_t separator) {
  std::vector<std::string> pieces;
  std::string current;
  Nesting nesting;
  while (!text.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(text);
    text.remove_prefix(c.size);
    nesting.Take(c.ch);
    if (c.ch == separator && nesting.Outside()) {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      text::AppendUtf8(current, c.ch);
    }
  }
  pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> splitByColon(std::string_view text) { return splitBy(text, U':'); }

std::vector<std::string> splitByComma(std::string_view text) { return splitBy(text, U','); }

std::expected<void, std::string> ParseMMLCommand(std::string_view line,
                                                 std::vector<MmlCommand>& commands,
                                                 const Dictionary& dictionary,
                                                 std::stop_token stop) {
  log::Info("ParseMMLCommand processing ...");
  log::Debug("mmlStr:", line);
  for (const std::string& segment : CutAround(line, ';')) {
    log::Trace("mml:", segment);
    if (segment.empty()) continue;
    MmlCommand command;
    const std::vector<std::string> parts = splitByColon(segment);
    if (parts.size() > 2) return FormatError();
    if (parts.size() == 2) {
      if (!CutHead(TrimBlanks(parts[0]), command)) return FormatError();
      if (!CutParams(parts[1], command)) return FormatError();
    } else if (!CutHead(segment, command)) {
      return FormatError();
    }
    if (auto alias = ParseMMLAlias(command, dictionary, stop); !alias) {
      // The line is not wrong: the operator stopped it while its commands were looked up.
      if (alias.error() == kInterrupted) return std::unexpected(std::string(kInterrupted));
      return FormatError();
    }
    commands.push_back(std::move(command));
  }
  return {};
}

}  // namespace mmlgw::mmlp
