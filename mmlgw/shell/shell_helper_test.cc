#include "mmlgw/shell/shell_helper.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace mmlgw {
namespace {

using namespace std::chrono_literals;

dborm::MmlCommandEntry Row(std::string op, std::string object, std::string display = "") {
  return {std::move(op), std::move(object), std::move(display), ""};
}

// A dictionary the tests change between keys; a refresh reads it on its own thread, and may be
// held at the start of a read until the test lets it go.
struct Dictionary {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<dborm::MmlCommandEntry> table = {Row("LST", "BOARD")};
  std::string error;  // non-empty: the database is away
  int reads = 0;
  bool held = false;  // reads wait while true, 5 s at most

  std::expected<std::vector<dborm::MmlCommandEntry>, std::string> Read() {
    std::unique_lock lock(mu);
    ++reads;
    changed.notify_all();
    // Let go after a while, so that a key that waits for the read sees the new rows and fails.
    changed.wait_for(lock, 5s, [this] { return !held; });
    if (!error.empty()) return std::unexpected(error);
    return table;
  }
  void Set(auto change) {
    std::lock_guard lock(mu);
    change();
    changed.notify_all();
  }
  int Reads() {
    std::lock_guard lock(mu);
    return reads;
  }
};

struct Fixture {
  Dictionary db;
  DictionarySnapshot::Clock::time_point now{};
  std::shared_ptr<DictionarySnapshot> rows =
      std::make_shared<DictionarySnapshot>([this] { return db.Read(); }, [this] { return now; });
  DictionaryHelper helper{rows};

  static std::string Words(DictionaryHelper& helper, std::string_view before) {
    auto c = helper.Complete(before);
    if (!c) return "(none)";
    std::string text;
    for (const auto& w : c->candidates) text += (text.empty() ? "" : "|") + w.text;
    return text;
  }
  std::string Words(std::string_view before) { return Words(helper, before); }
  void RefreshLanded() {
    ASSERT_TRUE(rows->WaitForRefresh(DictionarySnapshot::Clock::now() + 10s));
  }
};

TEST(DictionarySnapshot, SessionsShareOneReadWhileTheRowsAreFresh) {
  Fixture f;
  DictionaryHelper other{f.rows};
  EXPECT_EQ(f.Words("LST "), "BOARD");
  f.db.Set([&] { f.db.table.push_back(Row("LST", "CELL")); });
  f.now += 59s;
  EXPECT_EQ(Fixture::Words(other, "LST "), "BOARD");
  EXPECT_EQ(*other.Help("LST"), "Objects of LST:\n  BOARD\n");
  f.RefreshLanded();
  EXPECT_EQ(f.db.Reads(), 1);
}

TEST(DictionarySnapshot, StaleRowsAnswerAtOnceWhileOneRefreshReadsAgain) {
  Fixture f;
  EXPECT_EQ(f.Words("LST "), "BOARD");
  f.db.Set([&] {
    f.db.table.push_back(Row("LST", "CELL"));
    f.db.held = true;
  });
  f.now += 60s;
  // The refresh is held inside its read, so these answers cannot have waited for it.
  EXPECT_EQ(f.Words("LST "), "BOARD");
  {
    std::unique_lock lock(f.db.mu);
    ASSERT_TRUE(f.db.changed.wait_for(lock, 10s, [&] { return f.db.reads == 2; }));
  }
  EXPECT_EQ(f.Words("LST "), "BOARD");
  EXPECT_EQ(*f.helper.Help("LST"), "Objects of LST:\n  BOARD\n");
  EXPECT_EQ(f.db.Reads(), 2);  // one refresh at a time
  f.db.Set([&] { f.db.held = false; });
  f.RefreshLanded();
  EXPECT_EQ(f.Words("LST "), "BOARD|CELL");
  // The new rows count from when the refresh asked for them.
  f.now += 59s;
  EXPECT_EQ(f.Words("LST "), "BOARD|CELL");
  f.RefreshLanded();
  EXPECT_EQ(f.db.Reads(), 2);
  f.now += 1s;
  EXPECT_EQ(f.Words("LST "), "BOARD|CELL");
  f.RefreshLanded();
  EXPECT_EQ(f.db.Reads(), 3);
}

TEST(DictionarySnapshot, FailedRefreshKeepsTheRowsAndIsTriedAgainAtTheNextKey) {
  Fixture f;
  EXPECT_EQ(f.Words("LST "), "BOARD");
  f.db.Set([&] {
    f.db.table.push_back(Row("LST", "CELL"));
    f.db.error = "Can't connect";
  });
  f.now += 60s;
  EXPECT_EQ(f.Words("LST "), "BOARD");
  f.RefreshLanded();
  EXPECT_EQ(f.Words("LST "), "BOARD");  // the old rows still answer ...
  f.RefreshLanded();
  EXPECT_EQ(f.db.Reads(), 3);  // ... and the key after the failure tried again
  f.db.Set([&] { f.db.error.clear(); });
  EXPECT_EQ(f.Words("LST "), "BOARD");
  f.RefreshLanded();
  EXPECT_EQ(f.Words("LST "), "BOARD|CELL");
}

TEST(DictionarySnapshot, NoRowsAndDatabaseAwayGivesNothingAndIsTriedAgain) {
  Fixture f;
  f.db.error = "Can't connect";
  EXPECT_EQ(f.Words("L"), "(none)");
  EXPECT_FALSE(f.helper.Help("").has_value());
  f.db.error.clear();
  EXPECT_EQ(f.Words("L"), "LST");
  EXPECT_EQ(f.db.Reads(), 3);
}

TEST(DictionarySnapshot, GoingAwayWhileARefreshRunsWaitsForIt) {
  Dictionary db;
  {
    DictionarySnapshot::Clock::time_point now{};
    DictionarySnapshot rows([&] { return db.Read(); }, [&] { return now; });
    ASSERT_TRUE(rows.Current());
    now += 60s;
    ASSERT_TRUE(rows.Current());
    // A refresh thread left joinable here would end the process.
  }
  EXPECT_EQ(db.Reads(), 2);
}

TEST(DictionaryHelper, DatabaseTextIsMadeSafeForTheTerminal) {
  Fixture f;
  f.db.table = {Row("LST", "B\x1b[2J", "List\x1b]0;title\a")};
  EXPECT_EQ(f.Words("LST "), "B^[[2J");
  EXPECT_EQ(*f.helper.Help("LST"), "Objects of LST:\n  B^[[2J  List^[]0;title^G\n");
}

// "?" in a value is a character whether or not the rows can be had: with the database away it
// must not ring the bell.
TEST(DictionaryHelper, WhereAValueIsTypedIsToldWithoutTheRows) {
  Fixture f;
  f.db.error = "Can't connect";
  EXPECT_TRUE(f.helper.InText("LST CELL:NAME=a"));
  EXPECT_TRUE(f.helper.InText("LST CELL:NAME={"));
  EXPECT_FALSE(f.helper.InText("LST CELL:NAME="));
  EXPECT_EQ(f.db.Reads(), 0);
}

}  // namespace
}  // namespace mmlgw
