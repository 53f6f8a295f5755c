#include "lib/mmlp/align.h"

#include "lib/log/log.h"
#include "lib/mmlp/format.h"

namespace mmlgw::mmlp {

std::string ParseAlignmentOutput(int64_t length, std::string_view alignment, std::string_view str) {
  int64_t size = static_cast<int64_t>(str.size());
  int64_t padding = length - size;
  if (padding < 0) {
    log::Warnf("len(str={})={} more length={}", str, size, length);
    padding = 0;
  }
  auto spaces = static_cast<size_t>(padding);
  std::string result;
  if (alignment == "Left") {
    result.reserve(str.size() + spaces);
    result.append(str);
    result.append(spaces, ' ');
  } else if (alignment == "Right") {
    result.reserve(str.size() + spaces);
    result.append(spaces, ' ');
    result.append(str);
    log::Tracef("retStr:{}", result);
  } else if (alignment == "Middle") {
    result.reserve(str.size() + spaces);
    result.append(spaces - spaces / 2, ' ');
    result.append(str);
    result.append(spaces / 2, ' ');
  }
  log::Tracef("length={}, spaceLne={}, alignment={}, str={}, retStr={}", length, padding, alignment,
              str, result);
  return result;
}

std::string FormatAlignedList(const RenderLayout& layout, const AnswerJson& row) {
  std::string lines;
  bool first = true;
  for (const ColOutput& col : layout.cols) {
    std::string name = ParseAlignmentOutput(layout.longestName, layout.alignmentSN, col.Display);
    log::Tracef("alignmentSN:{} fmtName:{}", layout.alignmentSN, name);
    std::string value =
        ParseAlignmentOutput(col.Length, layout.alignmentSV, MemberValueText(row, col.Name));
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
