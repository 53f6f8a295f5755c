#include "lib/mml/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "lib/dborm/param_json.h"
#include "lib/mml/nesting.h"
#include "lib/term/columns.h"

namespace mmlgw::mmlp {
namespace {

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Fold(text.substr(0, prefix.size())) == Fold(prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the command at the end of `line` begins: after the last ";", quoted or not, as the parser
// cuts the line at every one.
// Whether the end of `line` is inside a quoted or bracketed value, as the parser reads values.
struct Tail {
  size_t start = 0;
  bool quoted = false;
  size_t colon = std::string_view::npos;          // the first ":" of the command, outside quotes
  size_t lastSeparator = std::string_view::npos;  // the last ":" or "," outside quotes
  size_t lastComma = std::string_view::npos;      // the last "," outside quotes
};

Tail TailOf(std::string_view line) {
  Tail tail;
  Nesting nesting;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ';') {  // the parser cuts the line here before it reads any quote or bracket
      tail = Tail{.start = i + 1};
      nesting = Nesting();
      continue;
    }
    nesting.Take(static_cast<unsigned char>(c));
    if (!nesting.Outside()) continue;
    if (c == ':' || c == ',') {
      if (c == ':' && tail.colon == std::string_view::npos) tail.colon = i;
      if (c == ',') tail.lastComma = i;
      tail.lastSeparator = i;
    }
  }
  tail.quoted = !nesting.Outside();
  return tail;
}

// The words of `text`, split at blanks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t from = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > from) words.push_back(text.substr(from, i - from));
  }
  return words;
}

// The parameter the end of `line` is in: from after the command's ":" or the last "," behind it.
// A second ":" makes a line the parser refuses; it does not end a value being typed.
std::string_view ParameterOf(std::string_view line, const Tail& tail) {
  size_t from = tail.colon + 1;
  if (tail.lastComma != std::string_view::npos && tail.lastComma > tail.colon) {
    from = tail.lastComma + 1;
  }
  return line.substr(from);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string ParamLine(const dborm::MmlParamDesc& param) {
  std::string line = "  " + param.name;
  if (!param.alias.empty() && param.alias != param.name) line += " (" + param.alias + ")";
  if (!param.type.empty()) line += "  " + param.type;
  if (param.optional == "true") line += "  optional";
  if (!param.filter.empty()) line += "  values: " + param.filter;
  if (!param.display.empty()) line += "  " + param.display;
  return line + "\n";
}

// Help is not told the terminal's width: its lists fit in 80 columns and leave two cells free.
constexpr int kHelpWidth = 78;

}  // namespace

bool InValue(std::string_view beforeCursor) { return ValueScanner().InValue(beforeCursor); }

bool ValueScanner::InValue(std::string_view beforeCursor) {
  if (!beforeCursor.starts_with(scanned_)) {
    scanned_.clear();
    state_ = State();
  }
  const std::string_view more = beforeCursor.substr(scanned_.size());
  for (char c : more) Take(c);
  scanned_.append(more);
  return !state_.nesting.Outside() || state_.begun;
}

void ValueScanner::Take(char c) {
  if (c == ';') {  // the parser cuts the line here before it reads any quote or bracket
    state_ = State();
    return;
  }
  state_.nesting.Take(static_cast<unsigned char>(c));
  const bool outside = state_.nesting.Outside();
  if (outside && c == ':' && !state_.colon) {
    state_.colon = true;
  } else if (outside && c == ',' && state_.colon) {
    state_.equals = false;
    state_.begun = false;
  } else if (state_.colon && !state_.equals) {
    if (c == '=') state_.equals = true;
  } else if (state_.colon && !IsBlank(c)) {
    // Also a second ":": the parser refuses such a line, but it does not end a value typed.
    state_.begun = true;
  }
}

const std::vector<std::string>& CommandIndex::BuiltinWords() {
  static const std::vector<std::string> words = {"exit", "hello", "help", "quit", "time"};
  return words;
}

CommandIndex::CommandIndex(std::vector<dborm::MmlCommandEntry> rows) {
  commands_.reserve(rows.size());
  for (dborm::MmlCommandEntry& row : rows) {
    if (row.Operation.empty() || row.Object.empty()) continue;
    commands_.push_back({Fold(row.Operation), Fold(row.Object), std::move(row)});
  }
  // The lookup takes the first row of a pair; the stable sort keeps that one first.
  std::stable_sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) {
    return std::tie(a.foldedOperation, a.foldedObject) <
           std::tie(b.foldedOperation, b.foldedObject);
  });
  for (size_t i = 0; i < commands_.size(); ++i) {
    if (i == 0 || commands_[i].foldedOperation != commands_[i - 1].foldedOperation) {
      operations_.push_back(commands_[i].row.Operation);
    }
  }
}

std::vector<dborm::MmlParamDesc> CommandIndex::ParamsOf(const Command& command) {
  auto params = dborm::DecodeParamJson(command.row.ParamJson);
  return params ? std::move(*params) : std::vector<dborm::MmlParamDesc>();
}

std::vector<const CommandIndex::Command*> CommandIndex::ObjectsOf(
    std::string_view operation) const {
  const std::string folded = Fold(operation);
  auto it = std::lower_bound(
      commands_.begin(), commands_.end(), folded,
      [](const Command& c, const std::string& op) { return c.foldedOperation < op; });
  std::vector<const Command*> objects;
  for (; it != commands_.end() && it->foldedOperation == folded; ++it) {
    // The first row of a pair is the one the lookup finds.
    if (!objects.empty() && objects.back()->foldedObject == it->foldedObject) continue;
    objects.push_back(&*it);
  }
  return objects;
}

const CommandIndex::Command* CommandIndex::Find(std::string_view operation,
                                                std::string_view object) const {
  const std::string folded = Fold(object);
  for (const Command* command : ObjectsOf(operation)) {
    if (command->foldedObject == folded) return command;
  }
  return nullptr;
}

Completion CommandIndex::Complete(std::string_view beforeCursor) const {
  const Tail tail = TailOf(beforeCursor);
  Completion result;
  if (tail.quoted) return result;
  if (tail.colon != std::string_view::npos) {
    // A parameter name after ":" or ","; nothing once its "=" is typed.
    size_t from = tail.lastSeparator + 1;
    while (from < beforeCursor.size() && IsBlank(beforeCursor[from])) ++from;
    const std::string_view typed = beforeCursor.substr(from);
    if (typed.find('=') != std::string_view::npos) return result;
    const std::vector<std::string_view> head =
        Words(beforeCursor.substr(tail.start, tail.colon - tail.start));
    if (head.size() != 2) return result;
    const Command* command = Find(head[0], head[1]);
    if (command == nullptr) return result;
    result.start = from;
    for (const dborm::MmlParamDesc& param : ParamsOf(*command)) {
      if (param.name.starts_with(typed)) result.words.push_back({param.name, "="});
    }
  } else {
    const std::string_view text = beforeCursor.substr(tail.start);
    const std::vector<std::string_view> words = Words(text);
    const bool inWord = !text.empty() && !IsBlank(text.back());
    const size_t complete = words.size() - (inWord ? 1 : 0);
    const std::string_view typed = inWord ? words.back() : std::string_view();
    result.start = beforeCursor.size() - typed.size();
    if (complete == 0) {
      for (const std::string& word : BuiltinWords()) {
        if (StartsWithFolded(word, typed)) result.words.push_back({word, ""});
      }
      for (const std::string& operation : operations_) {
        if (StartsWithFolded(operation, typed)) result.words.push_back({operation, " "});
      }
    } else if (complete == 1) {
      for (const Command* command : ObjectsOf(words[0])) {
        if (StartsWithFolded(command->row.Object, typed)) {
          result.words.push_back({command->row.Object, " "});
        }
      }
    }
  }
  std::sort(result.words.begin(), result.words.end(),
            [](const CompletionWord& a, const CompletionWord& b) { return a.text < b.text; });
  result.words.erase(std::unique(result.words.begin(), result.words.end(),
                                 [](const CompletionWord& a, const CompletionWord& b) {
                                   return a.text == b.text;
                                 }),
                     result.words.end());
  return result;
}

std::string CommandIndex::Help(std::string_view beforeCursor) const {
  const Tail tail = TailOf(beforeCursor);
  const std::string_view text = beforeCursor.substr(tail.start);
  const size_t headEnd = tail.colon == std::string_view::npos ? text.size() : tail.colon - tail.start;
  const std::vector<std::string_view> words = Words(text.substr(0, headEnd));
  std::string out;
  if (words.empty()) {
    out += "Built-in words:\n";
    std::vector<std::string> builtins = BuiltinWords();
    for (const char* word : {"dsp variables", "set mml output=json", "set mml output=table",
                             "set mml paging=on", "set mml paging=off"}) {
      builtins.emplace_back(word);
    }
    out += term::Columns(builtins, kHelpWidth);
    out += "Operations:\n";
    out += operations_.empty() ? "(none)\n" : term::Columns(operations_, kHelpWidth);
    return out;
  }
  if (words.size() == 1) {
    const std::vector<const Command*> objects = ObjectsOf(words[0]);
    if (objects.empty()) return fmt::format("No operation {}\n", words[0]);
    out += fmt::format("Objects of {}:\n", objects.front()->row.Operation);
    size_t widest = 0;
    for (const Command* command : objects) widest = std::max(widest, command->row.Object.size());
    for (const Command* command : objects) {
      std::string line =
          fmt::format("  {:<{}}  {}", command->row.Object, widest, command->row.MmlDisplay);
      while (line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }
  const Command* command = Find(words[0], words[1]);
  if (command == nullptr) return fmt::format("No command {} {}\n", words[0], words[1]);
  out += fmt::format("{} {}", command->row.Operation, command->row.Object);
  if (!command->row.MmlDisplay.empty()) out += ": " + command->row.MmlDisplay;
  out += "\n";
  const std::vector<dborm::MmlParamDesc> params = ParamsOf(*command);
  if (tail.colon != std::string_view::npos) {
    const std::string_view param = ParameterOf(beforeCursor, tail);
    const size_t equals = param.find('=');
    if (equals != std::string_view::npos) {
      // Names match exactly, as the alias step takes them.
      const std::string_view name = TrimBlanks(param.substr(0, equals));
      for (const dborm::MmlParamDesc& known : params) {
        if (known.name == name) return out + "Parameter:\n" + ParamLine(known);
      }
      out += fmt::format("No parameter {}\n", name);
    }
  }
  if (params.empty()) return out + "No parameters\n";
  out += "Parameters:\n";
  for (const dborm::MmlParamDesc& param : params) out += ParamLine(param);
  return out;
}

}  // namespace mmlgw::mmlp
