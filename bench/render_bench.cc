// Renders a "getnf" answer of 10,000 rows x 10 columns (about 2 MB of JSON) as a table and
// prints rows per second, next to `jq -r` turning the same rows into tab-separated text.
//
//   bench/render_bench.sh            # builds and runs it
//   render_bench [rows] [rounds]     # the binary alone
//
// Exit status 0 when the table renderer is at least as fast as jq, 1 when slower, 2 when jq
// could not be run.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/render/render.h"

namespace {

using Clock = std::chrono::steady_clock;
// Sizes the name array in Description() and the printed summary. The fields in MakeBody() and in
// the jq filter are written out by hand, so a new column has to be added there too.
constexpr int kColumns = 10;

std::string MakeBody(int rows) {
  std::string body = R"({"data":[)";
  for (int r = 0; r < rows; ++r) {
    if (r) body += ',';
    // Doubled braces are fmt's escape for the literal braces of the JSON object.
    body += fmt::format(
        R"({{"neId":"ne-{:06}","neName":"element number {}","neType":"{}","ip":"10.{}.{}.{}",)"
        R"("port":{},"state":{},"load":{:.3f},"uptime":{},"vendor":"vendor-{}","note":"row {} of the answer"}})",
        r, r, r % 3 ? "AMF" : "SMF", r / 65536 % 256, r / 256 % 256, r % 256, 8000 + r % 1000,
        r % 2, (r % 997) / 7.0, 1000000 + r * 37, r % 17, r);
  }
  body += "]}";
  return body;
}

mmlgw::mmlp::MmlOutput Description() {
  mmlgw::mmlp::MmlOutput output;
  output.RetFmt = "getnf";
  output.RetMsg = "RetCode = %d  operation succeeded\n\n";
  output.Title = "Network elements";
  output.End = "(Number of results = %d)\n";
  const char* names[kColumns] = {"neId",  "neName", "neType", "ip",     "port",
                                 "state", "load",   "uptime", "vendor", "note"};
  for (const char* name : names) {
    mmlgw::mmlp::ColOutput col;
    col.Name = name;
    col.Display = name;
    col.Length = 12;
    // MakeBody() writes only 0 and 1 as the state, hence two labels.
    if (std::string(name) == "state") col.Alias = {"offline", "online"};
    output.Cols.push_back(col);
  }
  return output;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the range check below then rejects.
  int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (rows < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [rows] [rounds]\n", argv[0]);
    return 2;
  }
  mmlgw::mmlp::HttpAnswer answer{200, "200 OK", MakeBody(rows)};
  mmlgw::mmlp::MmlOutput output = Description();

  double best = 1e9;
  size_t text_size = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    std::string text = mmlgw::mmlp::ParseOutputResponse("table", output, answer);
    // The clock is read while the text still exists, so freeing it is not timed. The fastest round
    // is kept, as the one least disturbed by other load.
    best = std::min(best, Seconds(Clock::now() - start));
    text_size = text.size();
  }

  // mkstemp writes the final name into this array, so it must be writable.
  char path[] = "/tmp/render_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 2;
  close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before jq reads it.
  std::ofstream(path, std::ios::binary) << answer.Body;
  std::string command = fmt::format(
      "jq -r '.data[] | [.neId,.neName,.neType,.ip,.port,.state,.load,.uptime,.vendor,.note] "
      "| @tsv' {} > /dev/null",
      path);
  double jq_best = 1e9;
  bool jq_ok = true;
  for (int i = 0; i < rounds && jq_ok; ++i) {
    auto start = Clock::now();
    // The time includes starting the shell and jq and reading the file. A nonzero status, such as
    // the shell's 127 for a missing command, ends the loop.
    jq_ok = std::system(command.c_str()) == 0;
    jq_best = std::min(jq_best, Seconds(Clock::now() - start));
  }
  // Removed before the results are judged, so the exit without jq leaves no file behind either.
  unlink(path);

  std::printf("answer: %d rows x %d columns, %.2f MB of JSON; table text %.2f MB\n", rows, kColumns,
              answer.Body.size() / 1e6, text_size / 1e6);
  std::printf("mmlgw table (getnf): %10.0f rows/s  (best of %d: %.1f ms)\n", rows / best, rounds,
              best * 1e3);
  if (!jq_ok) {
    std::printf("jq -r @tsv: could not run jq\n");
    return 2;
  }
  std::printf("jq -r @tsv:          %10.0f rows/s  (best of %d: %.1f ms)\n", rows / jq_best, rounds,
              jq_best * 1e3);
  // A tie passes. With 0.020 s against jq's 0.050 s the line reads PASS and 2.5x.
  bool fast_enough = best <= jq_best;
  std::printf("%s: renderer %.1fx jq's speed\n", fast_enough ? "PASS" : "FAIL", jq_best / best);
  return fast_enough ? 0 : 1;
}
