#include "lib/term/cell_width.h"

#include <algorithm>
#include <iterator>

#include "lib/text/utf8.h"

namespace term {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Zero-width characters: combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji blocks terminals draw two cells wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2614, 0x2615},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

constexpr bool SortedAndDisjoint(const Range* begin, const Range* end) {
  for (const Range* r = begin; r != end; ++r) {
    if (r->first > r->last || (r + 1 != end && r->last >= (r + 1)->first)) return false;
  }
  return true;
}
static_assert(SortedAndDisjoint(std::begin(kZeroWidth), std::end(kZeroWidth)));
static_assert(SortedAndDisjoint(std::begin(kWide), std::end(kWide)));

// Every character drawn asks this, so it looks at the one range that can hold `ch`: the last
// one that starts at or before it.
bool InRanges(char32_t ch, const Range* begin, const Range* end) {
  const Range* after =
      std::upper_bound(begin, end, ch, [](char32_t c, const Range& r) { return c < r.first; });
  return after != begin && ch <= (after - 1)->last;
}

}  // namespace

int CellWidth(char32_t ch) {
  if (ch < 0x300) return 1;
  if (InRanges(ch, std::begin(kZeroWidth), std::end(kZeroWidth))) return 0;
  if (InRanges(ch, std::begin(kWide), std::end(kWide))) return 2;
  return 1;
}

int TextWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(text);
    width += CellWidth(c.ch);
    text.remove_prefix(c.status == text::Utf8Status::kIncomplete ? text.size() : c.size);
  }
  return width;
}

}  // namespace term
