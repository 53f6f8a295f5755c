#include "lib/mml/uri.h"

#include <fmt/format.h>

#include <string_view>

#include "lib/log/log.h"
#include "lib/text/ascii_case.h"

namespace mmlgw::mmlp {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// Puts `text` at the placeholder of the row's extension pattern. A pattern without a
// placeholder is appended as it stands.
std::string FillExtUri(const std::string& pattern, const std::string& text) {
  for (std::string_view placeholder : {"%s", "%v"}) {
    size_t at = pattern.find(placeholder);
    if (at != std::string::npos) {
      return pattern.substr(0, at) + text + pattern.substr(at + placeholder.size());
    }
  }
  return pattern;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::string encodeUriValue(const std::string& value, bool inQuery) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." would be dot segments that a server folds into the parent path.
  const bool dotSegment = value == "." || value == "..";
  std::string encoded;
  encoded.reserve(value.size());
  for (unsigned char c : value) {
    if ((IsUnreserved(c) && !(dotSegment && c == '.')) || c == '\'') {
      encoded += static_cast<char>(c);
    } else if (c == ' ' && inQuery) {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return encoded;
}

std::expected<void, std::string> checkSqlValues(const dborm::MmlHttpMap& mmlMap,
                                                const MmlCommand& command) {
  // Only "SQL" adds "+where+", but the values follow Params under any spelling of the tag.
  const bool sqlTag = text::EqualsIgnoringAsciiCase(mmlMap.ParamTag, "SQL");
  // Without Params no query is sent at all.
  if (!sqlTag || mmlMap.Params.empty()) return {};
  for (size_t i = 0; i < command.AaLoc.size(); ++i) {
    const std::string& entry = command.AaLoc[i];
    const size_t eq = entry.find('=');
    const std::string_view value =
        eq == std::string::npos ? std::string_view(entry) : std::string_view(entry).substr(eq + 1);
    if (value.find('\\') == std::string_view::npos) continue;
    // Quoting cannot help: whether a backslash escapes depends on the server's SQL mode, which
    // nobody here knows.
    const std::string name = i < command.AaLocNames.size() ? command.AaLocNames[i]
                                                           : entry.substr(0, eq);
    return std::unexpected(
        fmt::format("invalid mml parameter {}: backslash not allowed in an SQL value", name));
  }
  return {};
}

std::string parseRequestUri(const std::string& base, const dborm::MmlHttpMap& mmlMap,
                            const MmlCommand& command) {
  std::string uri = base + mmlMap.URI;
  if (!mmlMap.ExtUri.empty() && !command.AaUri.empty()) {
    std::vector<std::string> values;
    for (const std::string& value : command.AaUri) values.push_back(encodeUriValue(value, false));
    uri += FillExtUri(mmlMap.ExtUri, Join(values, "/"));
  }
  if (mmlMap.Params.empty()) return uri;

  std::vector<std::string> conditions;
  for (const std::string& entry : command.AaLoc) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      conditions.push_back(entry);
    } else {
      conditions.push_back(entry.substr(0, eq + 1) + encodeUriValue(entry.substr(eq + 1), true));
    }
  }
  std::string query = Join(conditions, "+and+");
  for (char& c : query) {
    if (c == ' ') c = '+';
  }
  log::Trace("params:", query);
  if (mmlMap.ParamTag == "SQL" && !IsBlank(query)) query = "+where+" + query;
  return uri + mmlMap.Params + query;
}

}  // namespace mmlgw::mmlp
