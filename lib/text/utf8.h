// UTF-8 read and written one code point at a time: the one decoder and the one encoder of the
// tree (the MML parser, JSON texts, the line editor, upper-casing, trimming).
//
// Contract: well-formed means what RFC 3629 allows: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF. A byte that does not start a well-formed sequence is one bad
// byte on its own, read as U+FFFD; reading goes on at the next byte, so a bad byte never hides
// the characters behind it and every byte string has exactly one reading. Text that arrives in
// pieces can tell a sequence cut off by the end of what has come so far (kIncomplete) from one
// that no further byte can mend (kInvalid).
// Pure functions; any thread may call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

enum class Utf8Status {
  kValid,       // `ch` is the character, `size` (1 to 4) its bytes
  kInvalid,     // the first byte starts no well-formed sequence
  kIncomplete,  // the text ends inside a sequence that more bytes could still complete
};

// kInvalid and kIncomplete both come as U+FFFD standing for the first byte alone, so a caller
// that holds the whole text reads both the same way and needs to look at nothing but valid().
struct Utf8Char {
  char32_t ch = kReplacementChar;
  std::size_t size = 1;  // bytes consumed
  Utf8Status status = Utf8Status::kInvalid;

  bool valid() const { return status == Utf8Status::kValid; }
};

// Decodes the character at the front of `text`, which must not be empty.
Utf8Char DecodeUtf8(std::string_view text);

// Whether the whole of `text` is well-formed (a sequence cut off at the end is not).
bool IsValidUtf8(std::string_view text);

// `text` with every bad byte (a cut-off sequence at the end included) replaced by the UTF-8 form
// of U+FFFD; well-formed text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

// Appends the UTF-8 form of `ch` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t ch);

// The number of bytes AppendUtf8 writes for `ch`.
constexpr std::size_t Utf8Size(char32_t ch) {
  return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

}  // namespace text
