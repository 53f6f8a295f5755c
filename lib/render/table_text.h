// The text of a table, built line by line in one buffer: the heading line, a blank line, one line
// per row, a blank line and the End line with the row count. Both readers of an answer (the
// general one over a decoded document and the direct one over the answer's text) draw their rows
// through it, so that a row looks the same whichever of them read it.
//
// Not thread-safe; one per table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/render/align.h"
#include "lib/render/output_desc.h"

namespace mmlgw::mmlp {

class TableText {
 public:
  // `rows` only sizes the buffer.
  TableText(const RenderLayout& layout, std::string_view header, size_t rows);

  // Adds one line. `valueText(c)` gives the value text of the row's member named by column `c`
  // of the layout ("<nil>" when it is absent), as a string or a view that stays valid until it
  // has been added; aliases, terminal safety and padding are applied here.
  template <class ValueText>
  void AddRow(ValueText&& valueText) {
    if (rows_ > 0) text_ += '\n';
    ++rows_;
    lineStart_ = text_.size();
    for (size_t c = 0; c < layout_.cols.size(); ++c) {
      if (c > 0) text_.append(separator_, ' ');
      AddCell(layout_.cols[c], valueText(c));
    }
  }

  // The line AddRow added last.
  std::string_view LastLine() const { return std::string_view(text_).substr(lineStart_); }

  // The End line formatted with the number of rows added; the table is taken out.
  std::string Finish() &&;

 private:
  void AddCell(const ColOutput& col, std::string_view valueText);

  const RenderLayout& layout_;
  const size_t separator_;
  const Alignment alignment_;
  const bool traced_;  // each cell's padding goes to the trace log
  std::string text_;
  size_t lineStart_ = 0;
  int64_t rows_ = 0;
};

}  // namespace mmlgw::mmlp
