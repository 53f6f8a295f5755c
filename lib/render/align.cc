#include "lib/render/align.h"

#include <algorithm>

#include "lib/log/log.h"
#include "lib/render/format.h"
#include "lib/text/safe_text.h"

namespace mmlgw::mmlp {

Alignment AlignmentNamed(std::string_view name) {
  if (name == "Left") return Alignment::kLeft;
  if (name == "Right") return Alignment::kRight;
  if (name == "Middle") return Alignment::kMiddle;
  return Alignment::kNone;
}

void AppendPadded(std::string& out, int64_t length, Alignment alignment, std::string_view str) {
  const auto size = static_cast<int64_t>(str.size());
  int64_t padding = length - size;
  if (padding < 0) {
    log::Warnf("len(str={})={} more length={}", str, size, length);
    padding = 0;
  }
  const auto spaces = static_cast<size_t>(padding);
  switch (alignment) {
    case Alignment::kLeft:
      out.append(str);
      out.append(spaces, ' ');
      break;
    case Alignment::kRight:
      out.append(spaces, ' ');
      out.append(str);
      break;
    case Alignment::kMiddle:
      out.append(spaces - spaces / 2, ' ');
      out.append(str);
      out.append(spaces / 2, ' ');
      break;
    case Alignment::kNone:
      break;
  }
}

void AppendAligned(std::string& out, int64_t length, std::string_view alignment,
                   std::string_view str) {
  const size_t start = out.size();
  const Alignment named = AlignmentNamed(alignment);
  AppendPadded(out, length, named, str);
  if (!log::TraceOn()) return;
  const std::string_view appended = std::string_view(out).substr(start);
  if (named == Alignment::kRight) log::Tracef("retStr:{}", appended);
  log::Tracef("length={}, spaceLne={}, alignment={}, str={}, retStr={}", length,
              std::max<int64_t>(length - static_cast<int64_t>(str.size()), 0), alignment, str,
              appended);
}

std::string ParseAlignmentOutput(int64_t length, std::string_view alignment, std::string_view str) {
  std::string result;
  result.reserve(std::max<size_t>(str.size(), length > 0 ? static_cast<size_t>(length) : 0));
  AppendAligned(result, length, alignment, str);
  return result;
}

std::string FormatAlignedList(const RenderLayout& layout, const AnswerJson& row) {
  std::string lines;
  bool first = true;
  for (const ColOutput& col : layout.cols) {
    std::string name = ParseAlignmentOutput(layout.longestName, layout.alignmentSN, col.Display);
    log::Tracef("alignmentSN:{} fmtName:{}", layout.alignmentSN, name);
    std::string value = ParseAlignmentOutput(col.Length, layout.alignmentSV,
                                             text::TerminalSafe(MemberValueText(row, col.Name)));
    if (!first) lines += '\n';
    first = false;
    lines += name;
    lines += ":  ";
    lines += value;
  }
  log::Tracef("fmtResults:\n{}", lines);
  std::string result = lines + "\n\n" + Sprintf(layout.end, {1});
  log::Tracef("retFmtCols:\n{}", result);
  return result;
}

}  // namespace mmlgw::mmlp
