// Re-indenting a JSON text for display without re-serialising it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mmlgw::mmlp {

// Four spaces per nesting level, each element of an object or array on a line of its own, one
// space after each colon, empty objects and arrays kept as {} and []. Whitespace before the
// value and between its tokens is dropped; whitespace after the value is kept. Member order,
// text escapes, the spelling of numbers and every byte inside texts are kept as they stand.
// A text that is not valid JSON (one opening with a byte-order mark included), or nests deeper
// than kMaxJsonNesting, gives the empty text.
// Invalid UTF-8 inside texts is accepted and copied through (it is not the indenter's business to
// repair it).
std::string IndentJson(std::string_view json);

// IndentJson with a budget: std::nullopt once the indented text would grow past `maxBytes`
// bytes (0: no budget). The text is never built past the budget, so a small, deeply nested
// answer (whose indentation grows with the square of its depth) costs at most `maxBytes`.
std::optional<std::string> IndentJsonWithin(std::string_view json, size_t maxBytes);

// Answers nested deeper than this many arrays and objects are refused: decoded values are walked
// recursively, and the indentation of a deep text grows with the square of its depth.
constexpr int kMaxJsonNesting = 1000;

// The UTF-8 byte-order mark. JSON texts never open with one, but the library's reader skips it
// there, so callers refuse it themselves.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether the arrays and objects of a JSON text nest at most `limit` levels deep.
bool NestingWithin(std::string_view json, int limit);

}  // namespace mmlgw::mmlp
