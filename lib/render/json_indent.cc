#include "lib/render/json_indent.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "lib/text/utf8.h"

namespace mmlgw::mmlp {
namespace {

constexpr std::string_view kIndent = "    ";

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The indented text, built only while it stays within its budget.
class Output {
 public:
  explicit Output(size_t maxBytes) : max_(maxBytes == 0 ? kNoBudget : maxBytes) {}

  // Each returns false, appending nothing, when the text would pass the budget.
  bool Append(std::string_view text) {
    if (text.size() > max_ - text_.size()) return false;
    text_ += text;
    return true;
  }
  bool NewLine(int depth) {
    const size_t length = 1 + static_cast<size_t>(depth) * kIndent.size();
    if (length > max_ - text_.size()) return false;
    text_ += '\n';
    for (int i = 0; i < depth; ++i) text_ += kIndent;
    return true;
  }
  void Reserve(size_t bytes) { text_.reserve(std::min(bytes, max_)); }
  std::string Take() { return std::move(text_); }

 private:
  static constexpr size_t kNoBudget = std::numeric_limits<size_t>::max();
  size_t max_;
  std::string text_;
};

// Copies the token-level structure of a text already known to be valid JSON.
std::optional<std::string> Indent(std::string_view json, size_t maxBytes) {
  Output out(maxBytes);
  out.Reserve(json.size() * 2);
  int depth = 0;             // indentation depth, raised lazily at the first element
  int open = 0;              // brackets opened and not yet closed
  bool need_indent = false;  // an opening bracket whose first element is still to come
  bool started = false;
  size_t i = 0;
  while (i < json.size()) {
    char c = json[i];
    if (IsJsonSpace(c)) {
      if (started && open == 0) {
        // Whitespace after the value is kept.
        if (!out.Append(json.substr(i))) return std::nullopt;
        break;
      }
      ++i;
      continue;
    }
    started = true;
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      if (!out.NewLine(++depth)) return std::nullopt;
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        ++open;
        if (!out.Append(json.substr(i, 1))) return std::nullopt;
        ++i;
        break;
      case '}':
      case ']':
        --open;
        if (need_indent) {
          need_indent = false;
        } else if (!out.NewLine(--depth)) {
          return std::nullopt;
        }
        if (!out.Append(json.substr(i, 1))) return std::nullopt;
        ++i;
        break;
      case ',':
        if (!out.Append(json.substr(i, 1)) || !out.NewLine(depth)) return std::nullopt;
        ++i;
        break;
      case ':':
        if (!out.Append(": ")) return std::nullopt;
        ++i;
        break;
      case '"': {
        size_t j = i + 1;
        while (j < json.size() && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
        j = std::min(j + 1, json.size());
        if (!out.Append(json.substr(i, j - i))) return std::nullopt;
        i = j;
        break;
      }
      default: {
        // A number or a literal: copied up to the next structural byte or whitespace.
        size_t j = i;
        while (j < json.size() && !IsJsonSpace(json[j]) && json[j] != ',' && json[j] != ']' &&
               json[j] != '}' && json[j] != ':') {
          ++j;
        }
        if (!out.Append(json.substr(i, j - i))) return std::nullopt;
        i = j;
      }
    }
  }
  return out.Take();
}

}  // namespace

bool NestingWithin(std::string_view json, int limit) {
  int depth = 0;
  bool in_text = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_text) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

std::optional<std::string> IndentJsonWithin(std::string_view json, size_t maxBytes) {
  // The library validates; only the layout is ours, so escapes and numbers stay as written.
  // The library's reader stops at a NUL byte, which JSON allows nowhere.
  if (json.find('\0') != std::string_view::npos) return std::string();
  if (json.starts_with(kByteOrderMark)) return std::string();
  if (!NestingWithin(json, kMaxJsonNesting)) return std::string();
  bool valid = text::IsValidUtf8(json) ? nlohmann::json::accept(json.begin(), json.end())
                                       : nlohmann::json::accept(text::ToValidUtf8(json));
  return valid ? Indent(json, maxBytes) : std::string();
}

std::string IndentJson(std::string_view json) { return *IndentJsonWithin(json, 0); }

}  // namespace mmlgw::mmlp
