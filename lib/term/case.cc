#include "lib/term/case.h"

#include <locale>
#include <optional>
#include <stdexcept>

#include "lib/term/utf8.h"

namespace term {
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

// Length of the well-formed UTF-8 character at the start of `s` and its code point; 0 when the
// bytes are not one (truncated, overlong, a surrogate or beyond U+10FFFF).
size_t DecodeOne(std::string_view s, char32_t& ch) {
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t length;
  char32_t min;
  if (lead < 0x80) {
    ch = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, ch = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, ch = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, ch = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if ((byte & 0xC0) != 0x80) return 0;
    ch = (ch << 6) | (byte & 0x3F);
  }
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string UpperCase(std::string_view text) {
  const std::ctype<wchar_t>* ctype = UnicodeCtype();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t ch = 0;
    const size_t length = DecodeOne(text, ch);
    if (length == 0) {
      // One byte at a time, so that a bad byte never hides the valid characters after it.
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    char32_t upper = ch;
    if (ch >= U'a' && ch <= U'z') {
      upper = ch - U'a' + U'A';
    } else if (ch >= 0x80 && ctype != nullptr) {
      upper = static_cast<char32_t>(ctype->toupper(static_cast<wchar_t>(ch)));
    }
    if (upper == ch) {
      out.append(text.substr(0, length));
    } else {
      AppendUtf8(out, upper);
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace term
