// Tab completion in the shell's line editor against the dictionary in a MariaDB server: the time
// from the Tab key to the bytes to write,
//   due:    the rows are older than a minute at that Tab (the clock is moved on before it), so
//           the Tab answers from them and starts the refresh, as the gateway does;
//   reread: the Tab has no rows and waits for the read, as the gateway's first Tab does (and as
//           every due Tab did while each session read for itself);
//   cached: from the rows already read.
// And where a read's time goes: the read on a new connection and on a kept one, and building the
// index from the rows. bench/completion_bench.py starts the server, fills the table and runs this.
//
//   completion_bench HOST PORT USER PASSWORD DB CONNPARAM ROUNDS
//
// Prints one JSON object: the medians in milliseconds, the row count and the candidates found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/mml/completion.h"
#include "lib/term/line_editor.h"
#include "mmlgw/shell/shell_helper.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One Tab after "LST OBJ1" in a fresh line; returns the milliseconds it took.
double TabOnce(mmlgw::DictionaryHelper& helper, size_t& candidates) {
  term::LineEditor editor("[admin@ne01]> ");
  editor.SetHelper(&helper);
  std::string out = editor.Start();
  editor.Feed("LST OBJ1");
  editor.Next(out);
  out.clear();
  const auto start = Clock::now();
  editor.Feed("\t\t");  // completes the common prefix, then lists the candidates
  editor.Next(out);
  const double ms = MsSince(start);
  candidates = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  return ms;
}

// The median time of a whole read of the rows, with `idle` connections kept.
double ReadMs(mmlgw::dborm::Client& db, int rounds, int64_t idle) {
  db.SetMaxIdleConns(idle);
  std::vector<double> times;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = Clock::now();
    auto rows = db.ListMmlCommands("mml_command", mmlgw::kMaxCompletionRows);
    if (i > 0) times.push_back(MsSince(start));  // the first one opens the kept connection
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DB CONNPARAM ROUNDS\n", argv[0]);
    return 2;
  }
  auto opened =
      mmlgw::dborm::Client::Open("mysql", argv[3], argv[4], argv[1], argv[2], argv[5], argv[6]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  mmlgw::dborm::Client& db = **opened;
  const int rounds = std::max(1, std::atoi(argv[7]));
  auto rows = db.ListMmlCommands("mml_command", mmlgw::kMaxCompletionRows);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().c_str());
    return 1;
  }

  // Where a read's time goes.
  const double newConnection = ReadMs(db, rounds, 0);
  const double keptConnection = ReadMs(db, rounds, 2);
  std::vector<double> index;
  for (int i = 0; i < rounds; ++i) {
    auto copy = *rows;
    const auto start = Clock::now();
    mmlgw::mmlp::CommandIndex built(std::move(copy));
    index.push_back(MsSince(start));
  }

  // The gateway's default: no kept connections, so every read opens one.
  db.SetMaxIdleConns(0);
  size_t candidates = 0;
  // due: one snapshot, the clock moved past the maximum age before each Tab.
  Clock::time_point fakeNow{};
  auto shared = std::make_shared<mmlgw::DictionarySnapshot>(
      mmlgw::DictionarySnapshot::DatabaseRows(db), [&] { return fakeNow; });
  mmlgw::DictionaryHelper due(shared);
  TabOnce(due, candidates);
  // cached: rows read once, never due.
  mmlgw::DictionaryHelper cached(std::make_shared<mmlgw::DictionarySnapshot>(
        mmlgw::DictionarySnapshot::DatabaseRows(db)));
  TabOnce(cached, candidates);
  std::vector<double> dueMs, rereadMs, cachedMs;
  for (int i = 0; i < rounds; ++i) {
    fakeNow += mmlgw::kCompletionMaxAge;
    dueMs.push_back(TabOnce(due, candidates));
    // The refresh this Tab started lands before the next round, so each round starts one.
    if (!shared->WaitForRefresh(Clock::now() + std::chrono::seconds(30))) {
      std::fprintf(stderr, "a refresh did not end within 30 s\n");
      return 1;
    }
    mmlgw::DictionaryHelper first(std::make_shared<mmlgw::DictionarySnapshot>(
        mmlgw::DictionarySnapshot::DatabaseRows(db)));
    rereadMs.push_back(TabOnce(first, candidates));
    cachedMs.push_back(TabOnce(cached, candidates));
  }
  std::printf(
      "{\"rows\": %zu, \"listed_lines\": %zu, \"due_ms\": %.3f, \"reread_ms\": %.3f, "
      "\"cached_ms\": %.3f, \"read_new_connection_ms\": %.3f, \"read_kept_connection_ms\": %.3f, "
      "\"index_build_ms\": %.3f, \"rounds\": %d}\n",
      rows->size(), candidates, Median(dueMs), Median(rereadMs), Median(cachedMs), newConnection,
      keptConnection, Median(index), rounds);
  return 0;
}
