// The line editor's key handling: input fed in random pieces, with terminal size changes in
// between, must never crash, and every line handed back must be valid UTF-8 without line ends,
// no longer than the editor's cap.
//
// Input: a sequence of records. A record's first byte b: b < 0xF0 feeds the next (b % 16) + 1
// bytes; b >= 0xF0 resizes the terminal to the next two bytes (width, height; 0 keeps).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/term/line_editor.h"

namespace {

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  term::LineEditor editor("[admin@ne01]> ");
  std::string out = editor.Start();
  size_t i = 0;
  while (i < size) {
    const uint8_t b = data[i++];
    if (b >= 0xF0) {
      if (i + 2 > size) break;
      editor.Resize(data[i], data[i + 1], out);
      i += 2;
      continue;
    }
    const size_t n = std::min<size_t>((b % 16) + 1, size - i);
    editor.Feed(std::string_view(reinterpret_cast<const char*>(data + i), n));
    i += n;
    for (;;) {
      term::Event event = editor.Next(out);
      if (event.kind == term::EventKind::kNeedInput) break;
      if (event.kind == term::EventKind::kLine &&
          (!ValidUtf8(event.line) || event.line.find_first_of("\r\n") != std::string::npos ||
           event.line.size() > term::LineEditor::kMaxLineBytes)) {
        std::abort();
      }
      out += editor.Start();
    }
    if (out.size() > (1 << 20)) out.clear();
  }
  return 0;
}
