// Tab completion in the shell's line editor against the dictionary in a MariaDB server: the time
// from the Tab key to the bytes to write, (a) when the rows are read again for that Tab (the
// refresh a session makes at its first Tab and then once a minute), (b) from the rows already
// read. bench/completion_bench.py starts the server, fills the table and runs this.
//
//   completion_bench HOST PORT USER PASSWORD DB CONNPARAM ROUNDS
//
// Prints one JSON object: the medians in milliseconds, the row count and the candidates found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/dborm/dborm.h"
#include "lib/term/line_editor.h"
#include "mmlgw/shell_helper.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One Tab after "LST C" in a fresh line; returns the milliseconds it took.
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
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  candidates = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DB CONNPARAM ROUNDS\n", argv[0]);
    return 2;
  }
  if (auto opened = mmlgw::dborm::InitDbClient("mysql", argv[3], argv[4], argv[1], argv[2],
                                               argv[5], argv[6]);
      !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  mmlgw::dborm::SetMaxIdleConns(2);
  const int rounds = std::max(1, std::atoi(argv[7]));
  auto rows = mmlgw::dborm::ListMmlCommands("mml_command", mmlgw::kMaxCompletionRows);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().c_str());
    return 1;
  }
  // (a) every Tab finds the rows older than a minute and reads them again.
  Clock::time_point fakeNow{};
  mmlgw::DictionaryHelper refreshing(mmlgw::DictionaryHelper::DatabaseRows(), [&] {
    fakeNow += mmlgw::kCompletionMaxAge;
    return fakeNow;
  });
  // (b) the rows are read once.
  mmlgw::DictionaryHelper cached;
  size_t candidates = 0;
  TabOnce(cached, candidates);
  std::vector<double> refresh, kept;
  for (int i = 0; i < rounds; ++i) {
    refresh.push_back(TabOnce(refreshing, candidates));
    kept.push_back(TabOnce(cached, candidates));
  }
  std::printf(
      "{\"rows\": %zu, \"listed_lines\": %zu, \"refresh_ms\": %.3f, \"cached_ms\": %.3f, "
      "\"rounds\": %d}\n",
      rows->size(), candidates, Median(refresh), Median(kept), rounds);
  return 0;
}
