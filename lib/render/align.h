// Padding a cell to a fixed width, and the aligned name/value list that shows a single row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/render/output_desc.h"
#include "lib/render/value_text.h"

namespace mmlgw::mmlp {

// Pads `str` to `length` bytes: "Left" puts the spaces after it, "Right" before it, "Middle"
// splits them with the odd one in front. Any other alignment name (names are compared exactly,
// "left" included) gives the empty text. A text wider than `length` is returned whole and a
// warning is logged.
std::string ParseAlignmentOutput(int64_t length, std::string_view alignment, std::string_view str);
// The same, appended to `out`, so that a table is built in one buffer.
void AppendAligned(std::string& out, int64_t length, std::string_view alignment,
                   std::string_view str);

// An alignment name, looked up once for the many cells of a table.
enum class Alignment { kLeft, kRight, kMiddle, kNone };
Alignment AlignmentNamed(std::string_view name);

// AppendAligned without its trace lines (the warning for a text wider than `length` stays).
void AppendPadded(std::string& out, int64_t length, Alignment alignment, std::string_view str);

// The settings a table or list is drawn with, worked out once per call from an MmlOutput.
struct RenderLayout {
  int64_t sepSpaceNum = 1;
  std::string alignmentM = "Left";
  std::string alignmentSN = "Right";
  std::string alignmentSV = "Left";
  std::vector<ColOutput> cols;  // Length raised to the byte length of Display
  int64_t longestName = 0;      // largest byte length of any Display
  std::string end;              // the End format
};

// One line per column: the Display padded to the longest name, ":  ", the row's value text
// padded to the column width; then "\n\n" and End formatted with 1. Alias labels are not
// applied. `row` must be an object (callers check); any other value shows every value as
// "<nil>".
std::string FormatAlignedList(const RenderLayout& layout, const AnswerJson& row);

}  // namespace mmlgw::mmlp
