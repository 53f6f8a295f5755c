#include "lib/text/unicode_case.h"

#include <locale>
#include <optional>
#include <stdexcept>

#include "lib/text/utf8.h"

namespace text {
namespace {

// The case tables of the C library, without touching the process locale (which stays "C" so
// that numbers and messages elsewhere do not change). Built once: constructing a locale reads
// files.
const std::ctype<wchar_t>* UnicodeCtype() {
  static const std::optional<std::locale> locale = []() -> std::optional<std::locale> {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }();
  return locale ? &std::use_facet<std::ctype<wchar_t>>(*locale) : nullptr;
}

// The simple upper-case mapping of `ch`; `ch` itself when it has none.
char32_t UpperOf(char32_t ch, const std::ctype<wchar_t>* ctype) {
  if (ch >= U'a' && ch <= U'z') return ch - U'a' + U'A';
  if (ch < 0x80 || ctype == nullptr) return ch;
  return static_cast<char32_t>(ctype->toupper(static_cast<wchar_t>(ch)));
}

}  // namespace

std::string UpperCase(std::string_view text) {
  const std::ctype<wchar_t>* ctype = UnicodeCtype();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8(text);
    const std::string_view bytes = text.substr(0, c.size);
    text.remove_prefix(c.size);
    // A bad byte is one byte long and copied as it is, so it never hides the characters after it.
    const char32_t upper = c.valid() ? UpperOf(c.ch, ctype) : c.ch;
    if (upper == c.ch) {
      out.append(bytes);
    } else {
      AppendUtf8(out, upper);
    }
  }
  return out;
}

}  // namespace text
