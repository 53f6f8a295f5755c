#include "lib/render/table_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/render/json_indent.h"
#include "lib/render/table.h"
#include "lib/render/table_text.h"
#include "lib/render/value_text.h"
#include "lib/text/ascii_case.h"

namespace mmlgw::mmlp {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The first member's value, unless its name occurs again: the general path keeps the position
// of a name's first occurrence and the value of its last, so a repeated name is left to it.
bool FirstMember(const object& members, element& value) {
  auto first = members.begin();
  if (first == members.end()) return false;
  const std::string_view name = first.key();
  value = first.value();
  for (++first; first != members.end(); ++first) {
    if (first.key() == name) return false;
  }
  return true;
}

// Plain values only: arrays and objects are shown with rules the general path holds. A string is
// the parser's own text; a number is written into `scratch`.
std::optional<std::string_view> PlainValueText(const element& value, std::string& scratch) {
  switch (value.type()) {
    case element_type::STRING:
      return value.get_string().value_unsafe();
    case element_type::INT64:
      scratch.clear();
      AppendInt64Text(value.get_int64().value_unsafe(), scratch);
      return scratch;
    case element_type::UINT64:
      scratch.clear();
      AppendUint64Text(value.get_uint64().value_unsafe(), scratch);
      return scratch;
    case element_type::DOUBLE:
      scratch.clear();
      AppendNumberText(value.get_double().value_unsafe(), scratch);
      return scratch;
    case element_type::BOOL:
      return value.get_bool().value_unsafe() ? "true" : "false";
    case element_type::NULL_VALUE:
      return kNilText;
    case element_type::ARRAY:
    case element_type::OBJECT:
      break;
  }
  return std::nullopt;
}

// The columns' member names, with the columns that show the same member chained together.
struct ColumnNames {
  explicit ColumnNames(const RenderLayout& layout) : count(layout.cols.size()) {
    names.reserve(count);
    first.resize(count);
    next.assign(count, count);
    for (size_t c = 0; c < count; ++c) {
      names.emplace_back(layout.cols[c].Name);
      first[c] = c;
      for (size_t earlier = c; earlier-- > 0;) {
        if (names[earlier] != names[c]) continue;
        first[c] = first[earlier];
        next[earlier] = c;
        break;
      }
    }
  }

  // The first column showing member `key`, or `count`. The column after the one found last is
  // tried first: a management system sends the members in the order of the columns nearly always.
  size_t Find(std::string_view key, size_t guess) const {
    if (guess < count && names[guess] == key) return first[guess];
    for (size_t c = 0; c < count; ++c) {
      if (names[c] == key) return c;
    }
    return count;
  }

  size_t count;
  std::vector<std::string_view> names;
  std::vector<size_t> first;  // the first column of the same name
  std::vector<size_t> next;   // the next column of the same name, or `count`
};

// The texts of one row's members, by column: views of the parser's strings and of `numbers`,
// which keeps a number's text for the first of the columns showing its member (the others show
// the same view) and its room from row to row.
struct RowTexts {
  explicit RowTexts(size_t columns) : texts(columns), found(columns), numbers(columns) {}

  // False when the row is not plain.
  bool Read(const ColumnNames& columns, const object& row) {
    std::fill(texts.begin(), texts.end(), kNilText);
    std::fill(found.begin(), found.end(), false);
    size_t guess = 0;
    for (auto [key, value] : row) {
      const size_t column = columns.Find(key, guess);
      if (column == columns.count) continue;  // a member no column shows
      if (found[column]) return false;
      const std::optional<std::string_view> text = PlainValueText(value, numbers[column]);
      if (!text) return false;
      size_t last = column;
      for (size_t c = column; c < columns.count; c = columns.next[c]) {
        found[c] = true;
        texts[c] = *text;
        last = c;
      }
      guess = last + 1;
    }
    return true;
  }

  std::vector<std::string_view> texts;
  std::vector<bool> found;
  std::vector<std::string> numbers;
};

}  // namespace

std::optional<std::string> ReadTableDirectly(const MmlOutput& output, std::string_view body) {
  const std::string format = text::AsciiLower(output.RetFmt);
  const bool getdb = format == "getdb";
  if (!getdb && format != "getnf") return std::nullopt;
  if (body.size() > kMaxDirectTableBytes) return std::nullopt;
  // A parser of its own per call: it holds as much memory as the largest answer it has read.
  // Deeper bodies are refused here as the general path refuses them, with a failure line.
  simdjson::dom::parser parser;
  if (parser.allocate(body.size(), kMaxJsonNesting)) return std::nullopt;
  element root;
  object top;
  element data;
  array list;
  if (parser.parse(body.data(), body.size()).get(root) || root.get_object().get(top) ||
      !FirstMember(top, data) || data.get_array().get(list) || list.begin() == list.end()) {
    return std::nullopt;
  }
  if (getdb) {
    // The rows are the first member of the array's first element.
    object element_members;
    element rows;
    if ((*list.begin()).get_object().get(element_members) ||
        !FirstMember(element_members, rows) || rows.get_array().get(list)) {
      return std::nullopt;
    }
  }
  size_t count = 0;
  for (element row : list) {
    if (!row.is_object()) return std::nullopt;
    ++count;
  }
  if (count == 1 && output.SingleList) return std::nullopt;

  const RenderLayout layout = MakeLayout(output);
  TableText table(layout, TableHeaderLine(layout), count);
  const ColumnNames columns(layout);
  RowTexts row_texts(columns.count);
  for (element row : list) {
    if (!row_texts.Read(columns, row.get_object().value_unsafe())) return std::nullopt;
    table.AddRow([&row_texts](size_t column) { return row_texts.texts[column]; });
  }
  return std::move(table).Finish();
}

}  // namespace mmlgw::mmlp
