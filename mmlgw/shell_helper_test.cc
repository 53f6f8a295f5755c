#include "mmlgw/shell_helper.h"

#include <gtest/gtest.h>

namespace mmlgw {
namespace {

dborm::MmlCommandEntry Row(std::string op, std::string object, std::string display = "") {
  return {std::move(op), std::move(object), std::move(display), ""};
}

struct Fixture {
  std::vector<dborm::MmlCommandEntry> table = {Row("LST", "BOARD")};
  std::string error;  // non-empty: the database is away
  int reads = 0;
  DictionaryHelper::Clock::time_point now{};
  DictionaryHelper helper{
      [this]() -> std::expected<std::vector<dborm::MmlCommandEntry>, std::string> {
        ++reads;
        if (!error.empty()) return std::unexpected(error);
        return table;
      },
      [this] { return now; }};

  std::string Words(std::string_view before) {
    auto c = helper.Complete(before);
    if (!c) return "(none)";
    std::string text;
    for (const auto& w : c->candidates) text += (text.empty() ? "" : "|") + w.text;
    return text;
  }
};

TEST(DictionaryHelper, ReadsOnceAndAgainWhenOlderThanAMinute) {
  Fixture f;
  EXPECT_EQ(f.Words("LST "), "BOARD");
  f.table.push_back(Row("LST", "CELL"));
  f.now += std::chrono::seconds(59);
  EXPECT_EQ(f.Words("LST "), "BOARD");  // still the rows read first
  EXPECT_EQ(f.reads, 1);
  f.now += std::chrono::seconds(1);
  EXPECT_EQ(f.Words("LST "), "BOARD|CELL");
  EXPECT_EQ(f.reads, 2);
}

TEST(DictionaryHelper, DatabaseAwayGivesNothingAndIsTriedAgain) {
  Fixture f;
  f.error = "Can't connect";
  EXPECT_EQ(f.Words("L"), "(none)");
  EXPECT_FALSE(f.helper.Help("").has_value());
  f.error.clear();
  EXPECT_EQ(f.Words("L"), "LST");
  EXPECT_EQ(f.reads, 3);
}

TEST(DictionaryHelper, DatabaseTextIsMadeSafeForTheTerminal) {
  Fixture f;
  f.table = {Row("LST", "B\x1b[2J", "List\x1b]0;title\a")};
  EXPECT_EQ(f.Words("LST "), "B^[[2J");
  EXPECT_EQ(*f.helper.Help("LST"), "Objects of LST:\n  B^[[2J  List^[]0;title^G\n");
}

}  // namespace
}  // namespace mmlgw
