// IndentJson, IndentJsonWithin, NestingWithin and the UTF-8 helpers on any text. IndentJson must
// agree with a real JSON parser about what is valid (up to its nesting limit) and never change
// the value; a budget either lets the whole text through or none of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/render/json_indent.h"
#include "lib/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mmlgw::mmlp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string indented = IndentJson(text);
  const bool shallow = NestingWithin(text, kMaxJsonNesting);

  // A byte-order mark is no JSON, though nlohmann skips one: the indenter refuses the text.
  const bool marked = text.starts_with(kByteOrderMark);
  if (marked && !indented.empty()) std::abort();

  // Only texts nlohmann accepts are compared, and only as values: nlohmann is stricter about
  // UTF-8 than the indenter, which copies texts through on purpose, and it takes a NUL byte for
  // the end of the input, where the indenter refuses the text.
  if (shallow && !marked && text::IsValidUtf8(text) && text.find('\0') == std::string_view::npos) {
    const auto before = nlohmann::ordered_json::parse(text, nullptr, false);
    if (before.is_discarded() != indented.empty()) std::abort();
    if (!indented.empty()) {
      const auto after = nlohmann::ordered_json::parse(indented, nullptr, false);
      if (after.is_discarded() || before != after) std::abort();
    }
  }
  // Indenting is idempotent.
  if (!indented.empty() && IndentJson(indented) != indented) std::abort();

  // A budget gives the whole text when it fits and nothing otherwise, never a cut one. The
  // budget comes from the input's first bytes, so that the fuzzer can steer it near the size.
  if (size >= 2) {
    const size_t budget = (size_t{data[0]} << 8 | data[1]) + 1;
    const std::optional<std::string> within = IndentJsonWithin(text, budget);
    if (indented.size() <= budget ? within != indented : within.has_value()) std::abort();
  }

  const std::string repaired = text::ToValidUtf8(text);
  if (!text::IsValidUtf8(repaired)) std::abort();
  if (text::IsValidUtf8(text) && repaired != text) std::abort();
  return 0;
}
