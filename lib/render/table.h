// Query answers laid out as plain-text tables: a header of the columns' display names, a blank
// line, one line per row, a blank line and the End line with the row count. Column widths come
// from the output description (raised to the width of the heading); a wider value is printed
// whole and pushes the rest of its line right. Widths count bytes.
//
// Bad input never stops the caller. The Try* forms report it as an error text naming what was
// unexpected (an element that is not an object, a member that is neither null nor an array, a
// row that is not an object); the Parse* forms turn that error into the failure line of
// ParseErrorOutput. An alias position outside the label list gives an empty (padded) cell.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/render/align.h"
#include "lib/render/output_desc.h"
#include "lib/render/value_text.h"

namespace mmlgw::mmlp {

// "getdb": `element` is an object whose (first) member is null or the array of row objects. A
// missing or null member gives the header line, three line feeds and End formatted with 0.
std::string ParseTableOutput(const MmlOutput& output, const AnswerJson& element);
std::expected<std::string, std::string> TryParseTableOutput(const MmlOutput& output,
                                                            const AnswerJson& element);

// "getnf": `rows` is the array of row objects.
std::string ParseNFTableOutput(const MmlOutput& output, const AnswerJson& rows);
std::expected<std::string, std::string> TryParseNFTableOutput(const MmlOutput& output,
                                                              const AnswerJson& rows);

// The columns' display names, each padded to its column's width, joined by the separator.
std::string TableHeaderLine(const RenderLayout& layout);

// The cells joined with `count` spaces between neighbours.
std::string formatLineBySpace(const std::vector<std::string>& list, int64_t count);

// The title, "\n", one "-" per byte of the title, "\n".
std::string formatTitle(std::string_view title);

// The most spaces a column width or the separator pads with. Wider padding shows nothing on any
// terminal, and a mistyped width in the dictionary (a digit too many) must not make the gateway
// allocate it for every cell.
inline constexpr int64_t kMaxPadding = 4096;

// The effective settings of `output`: defaults for empty alignments, a separator of at least
// one space (0 and negative numbers mean 1) and at most kMaxPadding, column widths of at most
// kMaxPadding raised to the width of their Display, and the longest name.
RenderLayout MakeLayout(const MmlOutput& output);

}  // namespace mmlgw::mmlp
