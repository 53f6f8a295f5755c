#include "lib/render/table_text.h"

#include <utility>

#include "lib/log/log.h"
#include "lib/render/format.h"
#include "lib/text/safe_text.h"

namespace mmlgw::mmlp {

TableText::TableText(const RenderLayout& layout, std::string_view header, size_t rows)
    : layout_(layout),
      separator_(static_cast<size_t>(layout.sepSpaceNum > 0 ? layout.sepSpaceNum : 0)),
      alignment_(AlignmentNamed(layout.alignmentM)),
      traced_(log::TraceOn()) {
  // Rows as wide as the header, which they are unless a value overflows its column.
  text_.reserve((header.size() + 1) * (rows + 1) + 4 + layout.end.size());
  text_ += header;
  text_ += "\n\n";
}

void TableText::AddCell(const ColOutput& col, std::string_view valueText) {
  if (!col.Alias.empty()) {
    int64_t position = IntegerOfValueText(valueText);
    // A position outside the labels is a bad answer; it shows as an empty cell.
    valueText = position >= 0 && position < static_cast<int64_t>(col.Alias.size())
                    ? std::string_view(col.Alias[static_cast<size_t>(position)])
                    : std::string_view();
  }
  // Made safe before it is measured, so that the columns still line up.
  std::string safe;
  if (!text::IsTerminalSafe(valueText)) {
    safe = text::TerminalSafe(valueText);
    valueText = safe;
  }
  if (traced_) {
    AppendAligned(text_, col.Length, layout_.alignmentM, valueText);
  } else {
    AppendPadded(text_, col.Length, alignment_, valueText);
  }
}

std::string TableText::Finish() && {
  text_ += "\n\n";
  text_ += Sprintf(layout_.end, {rows_});
  return std::move(text_);
}

}  // namespace mmlgw::mmlp
