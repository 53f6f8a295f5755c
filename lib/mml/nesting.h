// Whether a character of an MML line stands inside a quoted or bracketed value, where ":" and ","
// are text of the value and not separators: the one rule for the parser's splitter and for
// completion, so that the two read the same values out of a line. (";" is not the scanner's
// business: the line is cut at every one before any value is read.)
//
// The rule: "{" and "[" open a level and "}" and "]" close one (none when none is open). The two
// quotes share one flag with the brackets: a quote closes a level when the last quote or bracket
// met opened one, and opens a level otherwise. So either quote closes the other kind, and a
// quote right after "[" closes the bracket.
//
// A value type holding the state of one scan: feed it every character of the text from where
// the scan begins, in order. The marks are ASCII and no UTF-8 sequence holds an ASCII byte, so
// the bytes of UTF-8 text may be fed one by one as well. Any thread may use its own.
#pragma once

namespace mmlgw::mmlp {

class Nesting {
 public:
  // Takes the next character; ask Outside() about it afterwards.
  void Take(char32_t ch) {
    switch (ch) {
      case U'{':
      case U'[':
        ++depth_;
        opened_ = true;
        break;
      case U'}':
      case U']':
        if (depth_ > 0) --depth_;
        opened_ = false;
        break;
      case U'\'':
      case U'"':
        if (!opened_) {
          ++depth_;
          opened_ = true;
        } else {
          if (depth_ > 0) --depth_;
          opened_ = false;
        }
        break;
      default:
        break;
    }
  }

  // No quote or bracket is open after the characters taken: the last one, if a separator,
  // separates.
  bool Outside() const { return depth_ == 0; }

 private:
  int depth_ = 0;
  bool opened_ = false;
};

}  // namespace mmlgw::mmlp
