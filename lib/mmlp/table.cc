#include "lib/mmlp/table.h"

#include <fmt/format.h>

#include "lib/log/log.h"
#include "lib/mmlp/failure_line.h"
#include "lib/mmlp/format.h"
#include "lib/term/safe_text.h"

namespace mmlgw::mmlp {
namespace {

bool TraceOn() { return log::GetLevel() == log::LogLevel::kTrace; }

// Go-like "{name display 10 [off on]}" text of a column for the trace lines.
std::string ColumnText(const ColOutput& col) {
  // Doubled braces print as literal ones, so a column id with heading ID, width 4 and no labels
  // reads {id ID 4 []}.
  return fmt::format("{{{} {} {} [{}]}}", col.Name, col.Display, col.Length,
                     fmt::join(col.Alias, " "));
}

std::string ListText(const std::vector<std::string>& list) {
  return fmt::format("[{}]", fmt::join(list, " "));
}

std::string HeaderLine(const RenderLayout& layout) {
  std::vector<std::string> headings;
  headings.reserve(layout.cols.size());
  for (const ColOutput& col : layout.cols) {
    headings.push_back(ParseAlignmentOutput(col.Length, layout.alignmentM, col.Display));
  }
  std::string line = formatLineBySpace(headings, layout.sepSpaceNum);
  log::Trace("fmtColName:", line);
  return line;
}

std::string CellText(const ColOutput& col, const AnswerJson& row) {
  std::string text = MemberValueText(row, col.Name);
  if (col.Alias.empty()) return text;
  int64_t position = IntegerOfValueText(text);
  // A position outside the labels is a bad answer; it shows as an empty cell.
  if (position < 0 || position >= static_cast<int64_t>(col.Alias.size())) return {};
  return col.Alias[static_cast<size_t>(position)];
}

// Stops at the first row that is not an object and names it counting from 1. An empty array
// passes, as there is no row to reject.
std::expected<void, std::string> CheckRows(const AnswerJson& rows) {
  if (!rows.is_array()) {
    return std::unexpected(fmt::format("the rows are {}, not an array", KindName(rows)));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].is_object()) {
      return std::unexpected(fmt::format("row {} is {}, not an object", i + 1, KindName(rows[i])));
    }
  }
  return {};
}

// Steps shared by both renderers once the rows are known to be an array of objects. The table
// is built in one buffer, sized for rows as wide as the header; lines are copied out only for
// the trace.
std::string RenderRows(const RenderLayout& layout, const std::string& header,
                       const AnswerJson& rows, const MmlOutput& output) {
  if (rows.size() == 1 && output.SingleList) return FormatAlignedList(layout, rows[0]);
  bool trace = TraceOn();
  const size_t separator = static_cast<size_t>(layout.sepSpaceNum > 0 ? layout.sepSpaceNum : 0);
  std::string result;
  result.reserve((header.size() + 1) * (rows.size() + 1) + 4 + layout.end.size());
  result += header;
  result += "\n\n";
  std::vector<std::string> lines_so_far;
  bool first = true;
  for (const AnswerJson& row : rows) {
    if (trace) log::Trace("colnv:", ValueText(row));
    if (!first) result += '\n';
    first = false;
    const size_t lineStart = result.size();
    for (size_t c = 0; c < layout.cols.size(); ++c) {
      const ColOutput& col = layout.cols[c];
      if (c > 0) result.append(separator, ' ');
      std::string cell = CellText(col, row);
      // Made safe before it is measured, so that the columns still line up.
      if (!term::IsTerminalSafe(cell)) cell = term::TerminalSafe(cell);
      AppendAligned(result, col.Length, layout.alignmentM, cell);
    }
    if (trace) {
      lines_so_far.push_back(result.substr(lineStart));
      log::Trace("colValues:", ListText({lines_so_far.back()}));
      log::Trace("fmtColValues:", ListText(lines_so_far));
    }
  }
  result += "\n\n";
  result += Sprintf(layout.end, {static_cast<int64_t>(rows.size())});
  log::Tracef("retFmtCols:\n{}", result);
  return result;
}

std::string FailureLine(const std::string& problem) {
  return ParseErrorOutput("unexpected answer: " + problem);
}

}  // namespace

RenderLayout MakeLayout(const MmlOutput& output) {
  RenderLayout layout;
  layout.sepSpaceNum = output.SepSpaceNum > 0 ? output.SepSpaceNum : 1;
  if (!output.AlignmentM.empty()) layout.alignmentM = output.AlignmentM;
  if (!output.AlignmentSN.empty()) layout.alignmentSN = output.AlignmentSN;
  if (!output.AlignmentSV.empty()) layout.alignmentSV = output.AlignmentSV;
  layout.end = output.End;
  layout.cols.reserve(output.Cols.size());
  bool trace = TraceOn();
  for (const ColOutput& col : output.Cols) {
    if (trace) log::Trace("coln:", ColumnText(col));
    ColOutput& widened = layout.cols.emplace_back(col);
    auto display = static_cast<int64_t>(col.Display.size());
    if (widened.Length < display) widened.Length = display;
    if (display > layout.longestName) layout.longestName = display;
  }
  return layout;
}

std::string formatLineBySpace(const std::vector<std::string>& list, int64_t count) {
  std::string line;
  // A negative count cast to size_t would become a huge length, so it is turned into 0 first.
  std::string separator(static_cast<size_t>(count > 0 ? count : 0), ' ');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) line += separator;
    line += list[i];
  }
  return line;
}

std::string formatTitle(std::string_view title) {
  std::string block(title);
  block += '\n';
  block.append(title.size(), '-');
  block += '\n';
  return block;
}

std::expected<std::string, std::string> TryParseTableOutput(const MmlOutput& output,
                                                            const AnswerJson& element) {
  RenderLayout layout = MakeLayout(output);
  std::string header = HeaderLine(layout);
  if (!element.is_object()) {
    return std::unexpected(
        fmt::format("the table element is {}, not an object", KindName(element)));
  }
  const AnswerJson* rows = element.empty() ? nullptr : &element.front();
  if (TraceOn()) log::Trace("colnvs:", rows ? ValueText(*rows) : std::string("<nil>"));
  if (rows == nullptr || rows->is_null()) {
    std::string result = header + "\n" + "\n\n" + Sprintf(layout.end, {0});
    log::Tracef("retFmtCols:\n{}", result);
    return result;
  }
  if (auto checked = CheckRows(*rows); !checked) return std::unexpected(checked.error());
  return RenderRows(layout, header, *rows, output);
}

std::expected<std::string, std::string> TryParseNFTableOutput(const MmlOutput& output,
                                                              const AnswerJson& rows) {
  RenderLayout layout = MakeLayout(output);
  std::string header = HeaderLine(layout);
  if (auto checked = CheckRows(rows); !checked) return std::unexpected(checked.error());
  return RenderRows(layout, header, rows, output);
}

std::string ParseTableOutput(const MmlOutput& output, const AnswerJson& element) {
  auto table = TryParseTableOutput(output, element);
  return table ? *table : FailureLine(table.error());
}

std::string ParseNFTableOutput(const MmlOutput& output, const AnswerJson& rows) {
  auto table = TryParseNFTableOutput(output, rows);
  return table ? *table : FailureLine(table.error());
}

}  // namespace mmlgw::mmlp
