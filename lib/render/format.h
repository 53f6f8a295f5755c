// A printf-style formatter for format texts that are read at run time: the RetMsg, ErrMsg and
// End of an output description and the system's own formats.
//
// Conversions: %d (integer), %s and %v (text of the value), %+v (the same text: decoded values
// have no field names beyond those the value text already shows), %x and %X (hexadecimal) and
// %% (a percent sign). Flags "-", "+", " ", "0" and "#", a decimal width and a decimal precision
// work as in C's printf; widths and precisions count bytes and stop growing at 1,000,000. There
// is no "*" width.
//
// Choices where printf has no answer for runtime data (the format text comes from a database,
// so a mismatch must show, never crash):
//  - Values beyond the conversions are ignored: an empty RetMsg given 0 prints nothing.
//  - A conversion without a value prints "%!d(MISSING)" (with its own verb letter).
//  - An unknown verb prints "%!q(<text of the value>)"; a lone "%" at the end prints
//    "%!(NOVERB)".
//  - %d of an integer prints it; %d of a decoded number that is a whole number within the int64
//    range prints that integer; %d of any other value prints its value text (padded like a text).
//  - %s and %v print an integer in decimal, a text as it is and a decoded value as its value
//    text; the precision cuts that text to at most so many bytes.
//  - %x of an integer (or of a whole decoded number) prints it in hexadecimal with a "-" sign
//    for negatives ("#" adds "0x"); %x of a text or any other value prints the hexadecimal bytes
//    of its (value) text.
//  - The "0" flag pads numbers with zeros after the sign; texts are always padded with spaces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/render/value_text.h"

namespace mmlgw::mmlp {

// One value handed to Sprintf. It refers to the text or decoded value it was made from, which
// must outlive the call (temporaries in the call expression do).
class FormatArg {
 public:
  FormatArg(int value) : kind_(Kind::kInteger), integer_(value) {}
  FormatArg(int64_t value) : kind_(Kind::kInteger), integer_(value) {}
  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const AnswerJson& value) : kind_(Kind::kJson), json_(&value) {}

  enum class Kind { kInteger, kText, kJson };
  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  std::string_view text() const { return text_; }
  const AnswerJson& json() const { return *json_; }

 private:
  Kind kind_;
  int64_t integer_ = 0;
  std::string_view text_;
  const AnswerJson* json_ = nullptr;
};

std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace mmlgw::mmlp
