/*
 * Turns decoded JSON rows into an aligned text table. A layout with final column widths is derived
 * from the configured output first, and headings and cells both use it, which keeps them in line.
 * The shape of the rows is checked before rendering, because the rendering step takes each row to
 * be an object. The Try functions return a problem as text, and their Parse counterparts turn it
 * into the failure line the user sees.
 */
#include "lib/render/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "lib/log/log.h"
#include "lib/render/failure_line.h"
#include "lib/render/format.h"
#include "lib/render/table_text.h"

namespace mmlgw::mmlp {
namespace {

// Go-like "{name display 10 [off on]}" text of a column for the trace lines.
std::string ColumnText(const ColOutput& col) {
  // A doubled brace prints one brace, so the outermost pair is literal text around the fields.
  return fmt::format("{{{} {} {} [{}]}}", col.Name, col.Display, col.Length,
                     fmt::join(col.Alias, " "));
}

std::string ListText(const std::vector<std::string>& list) {
  return fmt::format("[{}]", fmt::join(list, " "));
}

}  // namespace

// Needs a layout from MakeLayout, where no column is narrower than its heading.
std::string TableHeaderLine(const RenderLayout& layout) {
  std::vector<std::string> headings;
  headings.reserve(layout.cols.size());
  for (const ColOutput& col : layout.cols) {
    headings.push_back(ParseAlignmentOutput(col.Length, layout.alignmentM, col.Display));
  }
  std::string line = formatLineBySpace(headings, layout.sepSpaceNum);
  log::Trace("fmtColName:", line);
  return line;
}

namespace {

// Stops at the first bad row and counts from 1: for [{"id":1},"x"] it reports row 2. An empty
// array passes.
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

// Steps shared by both renderers once the rows are known to be an array of objects. Lines are
// copied out only for the trace.
std::string RenderRows(const RenderLayout& layout, const std::string& header,
                       const AnswerJson& rows, const MmlOutput& output) {
  if (rows.size() == 1 && output.SingleList) return FormatAlignedList(layout, rows[0]);
  // Asked once per table, so that without tracing no row is turned into text a second time.
  bool trace = log::TraceOn();
  TableText table(layout, header, rows.size());
  std::vector<std::string> lines_so_far;
  for (const AnswerJson& row : rows) {
    if (trace) log::Trace("colnv:", ValueText(row));
    table.AddRow([&](size_t c) { return MemberValueText(row, layout.cols[c].Name); });
    if (trace) {
      lines_so_far.emplace_back(table.LastLine());
      log::Trace("colValues:", ListText({lines_so_far.back()}));
      log::Trace("fmtColValues:", ListText(lines_so_far));
    }
  }
  // Finish consumes the table, so no row can be added after this.
  std::string result = std::move(table).Finish();
  log::Tracef("retFmtCols:\n{}", result);
  return result;
}

std::string FailureLine(const std::string& problem) {
  return ParseErrorOutput("unexpected answer: " + problem);
}

}  // namespace

// Works on copies of the columns and leaves the configured output unchanged. An empty alignment
// setting keeps the layout's default, and a separator count of 0 or less becomes 1.
RenderLayout MakeLayout(const MmlOutput& output) {
  RenderLayout layout;
  layout.sepSpaceNum = std::clamp<int64_t>(output.SepSpaceNum, 1, kMaxPadding);
  if (!output.AlignmentM.empty()) layout.alignmentM = output.AlignmentM;
  if (!output.AlignmentSN.empty()) layout.alignmentSN = output.AlignmentSN;
  if (!output.AlignmentSV.empty()) layout.alignmentSV = output.AlignmentSV;
  layout.end = output.End;
  layout.cols.reserve(output.Cols.size());
  bool trace = log::TraceOn();
  for (const ColOutput& col : output.Cols) {
    if (trace) log::Trace("coln:", ColumnText(col));
    ColOutput& widened = layout.cols.emplace_back(col);
    // The cap comes before the widening, so a heading longer than kMaxPadding still fits its
    // column. A column of length 0 with the heading "Updated rows" gets width 12; a negative
    // length is raised the same way.
    widened.Length = std::min(col.Length, kMaxPadding);
    auto display = static_cast<int64_t>(col.Display.size());
    if (widened.Length < display) widened.Length = display;
    if (display > layout.longestName) layout.longestName = display;
  }
  return layout;
}

std::string formatLineBySpace(const std::vector<std::string>& list, int64_t count) {
  std::string line;
  // A negative count must not reach the cast, where it would become a huge unsigned length.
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
  // The underline has one dash per byte, so a two-byte UTF-8 letter gets two dashes.
  block.append(title.size(), '-');
  block += '\n';
  return block;
}

std::expected<std::string, std::string> TryParseTableOutput(const MmlOutput& output,
                                                            const AnswerJson& element) {
  RenderLayout layout = MakeLayout(output);
  // Built before the checks, so the heading trace line is written for refused answers too.
  std::string header = TableHeaderLine(layout);
  if (!element.is_object()) {
    return std::unexpected(
        fmt::format("the table element is {}, not an object", KindName(element)));
  }
  // The first member holds the rows whatever its name is, and further members are ignored. The
  // empty test is needed because front() on an empty object is undefined.
  const AnswerJson* rows = element.empty() ? nullptr : &element.front();
  if (log::TraceOn()) log::Trace("colnvs:", rows ? ValueText(*rows) : std::string(kNilText));
  if (rows == nullptr || rows->is_null()) {
    // Null or absent rows still give a full table frame with a count of 0.
    std::string result = header + "\n" + "\n\n" + Sprintf(layout.end, {0});
    log::Tracef("retFmtCols:\n{}", result);
    return result;
  }
  if (auto checked = CheckRows(*rows); !checked) return std::unexpected(checked.error());
  return RenderRows(layout, header, *rows, output);
}

// Takes the row array directly. A null is therefore a problem here, whereas TryParseTableOutput
// shows null rows as an empty table.
std::expected<std::string, std::string> TryParseNFTableOutput(const MmlOutput& output,
                                                              const AnswerJson& rows) {
  RenderLayout layout = MakeLayout(output);
  std::string header = TableHeaderLine(layout);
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
