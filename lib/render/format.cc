#include "lib/render/format.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace mmlgw::mmlp {
namespace {

struct Conversion {
  bool minus = false;  // pad on the right
  bool plus = false;   // always print a sign
  bool space = false;  // a space where a plus sign would go
  bool zero = false;   // pad numbers with zeros
  bool sharp = false;  // "0x" before hexadecimal integers
  size_t width = 0;
  std::optional<size_t> precision;
  char verb = 0;
};

// Widths and precisions saturate far above any sensible value, so a stray format from the
// database cannot ask for gigabytes of padding.
constexpr size_t kMaxWidth = 1'000'000;

size_t ReadNumber(std::string_view format, size_t& i) {
  size_t n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    n = std::min(n * 10 + static_cast<size_t>(format[i] - '0'), kMaxWidth);
    ++i;
  }
  return n;
}

void Pad(std::string& out, const Conversion& conv, std::string_view body) {
  size_t fill = conv.width > body.size() ? conv.width - body.size() : 0;
  if (!conv.minus) out.append(fill, ' ');
  out += body;
  if (conv.minus) out.append(fill, ' ');
}

// Writes an integer with sign, optional prefix, minimum digits and zero or space padding.
void PadInteger(std::string& out, const Conversion& conv, int64_t value, bool hex, bool upper) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned base = hex ? 16 : 10;
  do {
    digits.insert(digits.begin(), alphabet[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  if (conv.precision) {
    if (*conv.precision == 0 && value == 0) digits.clear();
    if (digits.size() < *conv.precision) digits.insert(0, *conv.precision - digits.size(), '0');
  }
  std::string head;
  if (value < 0) {
    head = "-";
  } else if (conv.plus) {
    head = "+";
  } else if (conv.space) {
    head = " ";
  }
  if (hex && conv.sharp) head += upper ? "0X" : "0x";
  size_t length = head.size() + digits.size();
  if (conv.zero && !conv.minus && !conv.precision && conv.width > length) {
    digits.insert(0, conv.width - length, '0');
  }
  Pad(out, conv, head + digits);
}

void PadText(std::string& out, const Conversion& conv, std::string_view text) {
  if (conv.precision && text.size() > *conv.precision) text = text.substr(0, *conv.precision);
  Pad(out, conv, text);
}

void PadHexBytes(std::string& out, const Conversion& conv, std::string_view text, bool upper) {
  if (conv.precision && text.size() > *conv.precision) text = text.substr(0, *conv.precision);
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex = conv.sharp ? (upper ? "0X" : "0x") : "";
  for (unsigned char c : text) {
    hex += alphabet[c >> 4];
    hex += alphabet[c & 15];
  }
  Pad(out, conv, hex);
}

// The integer a value stands for, when it stands for one.
std::optional<int64_t> IntegerOf(const FormatArg& arg) {
  if (arg.kind() == FormatArg::Kind::kInteger) return arg.integer();
  if (arg.kind() != FormatArg::Kind::kJson) return std::nullopt;
  const AnswerJson& value = arg.json();
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number()) return std::nullopt;
  double d = value.get<double>();
  // 2^63 is the first double outside int64.
  if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(d);
}

std::string TextOf(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kInteger:
      return std::to_string(arg.integer());
    case FormatArg::Kind::kText:
      return std::string(arg.text());
    case FormatArg::Kind::kJson:
      return ValueText(arg.json());
  }
  return {};
}

void Convert(std::string& out, const Conversion& conv, const FormatArg& arg) {
  switch (conv.verb) {
    case 'd':
      if (auto n = IntegerOf(arg)) {
        PadInteger(out, conv, *n, false, false);
      } else {
        PadText(out, conv, TextOf(arg));
      }
      return;
    case 'x':
    case 'X': {
      bool upper = conv.verb == 'X';
      if (auto n = IntegerOf(arg)) {
        PadInteger(out, conv, *n, true, upper);
      } else {
        PadHexBytes(out, conv, TextOf(arg), upper);
      }
      return;
    }
    case 's':
    case 'v':
      if (arg.kind() == FormatArg::Kind::kInteger) {
        PadInteger(out, conv, arg.integer(), false, false);
      } else {
        PadText(out, conv, TextOf(arg));
      }
      return;
    default:
      out += "%!";
      out += conv.verb;
      out += '(';
      out += TextOf(arg);
      out += ')';
  }
}

}  // namespace

std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    Conversion conv;
    for (bool flags = true; flags && i < format.size();) {
      switch (format[i]) {
        case '-':
          conv.minus = true;
          break;
        case '+':
          conv.plus = true;
          break;
        case ' ':
          conv.space = true;
          break;
        case '0':
          conv.zero = true;
          break;
        case '#':
          conv.sharp = true;
          break;
        default:
          flags = false;
          continue;
      }
      ++i;
    }
    conv.width = ReadNumber(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      conv.precision = ReadNumber(format, i);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    conv.verb = format[i++];
    if (conv.verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += conv.verb;
      out += "(MISSING)";
      continue;
    }
    Convert(out, conv, *next++);
  }
  return out;
}

}  // namespace mmlgw::mmlp
