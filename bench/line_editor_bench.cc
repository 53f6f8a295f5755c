// The shell's line editor fed as an SSH channel feeds it (reads of 4 KiB): a paste of 32 MiB at
// the end of the line, pastes of 1 and 2 MiB into the middle of a line, and cursor keys walking
// a full line; and cursor keys that come one to a read, as a client typing them sends them, in
// the middle of a full line and of a short one. Prints the time of each and the growth of the
// peak resident set.
//
//   cmake --build build --target line_editor_bench && build/bench/line_editor_bench
//
// Exit status 1 when the middle paste of twice the size takes more than three times as long
// (work growing with the square of the input, not with the input), when a key read alone costs
// more than four times as much on the full line as on the short one (work growing with the line,
// not with what the key changes on the screen), or the peak resident set grows by more than
// 64 MiB; 0 otherwise.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "lib/term/line_editor.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRead = 4096;

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Feeds `input` in reads of kRead bytes, as the shell does; returns the seconds taken.
double Feed(term::LineEditor& editor, const std::string& input) {
  const auto began = Clock::now();
  std::string out;
  for (size_t at = 0; at < input.size(); at += kRead) {
    editor.Feed(std::string_view(input).substr(at, kRead));
    editor.Next(out);
    out.clear();  // written to the channel at once
  }
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// A paste of `bytes` into the middle of a line half as long as the cap: it fills the line, the
// rest of it is dropped.
double MiddlePaste(size_t bytes) {
  term::LineEditor editor("[admin@ne01]> ");
  std::string out = editor.Start();
  Feed(editor, std::string(term::LineEditor::kMaxLineBytes / 2, 'a'));
  Feed(editor, std::string(term::LineEditor::kMaxLineBytes / 4, '\x02'));  // Ctrl-B to the middle
  return Feed(editor, std::string(bytes, 'b'));
}

// Ctrl-B and Ctrl-F in turn, each in a read of its own, in the middle of a line of `length`
// characters; returns the seconds taken.
double KeysAlone(size_t length, int keys) {
  term::LineEditor editor("[admin@ne01]> ");
  std::string out = editor.Start();
  Feed(editor, std::string(length, 'a'));
  Feed(editor, std::string(length / 2, '\x02'));
  const auto began = Clock::now();
  for (int i = 0; i < keys; ++i) {
    editor.Feed(i % 2 == 0 ? "\x02" : "\x06");
    editor.Next(out);
    out.clear();
  }
  return std::chrono::duration<double>(Clock::now() - began).count();
}

}  // namespace

int main() {
  const std::string paste(32u << 20, 'x');
  const long before = PeakKiB();  // the paste itself counts on the client's side, not here
  term::LineEditor editor("[admin@ne01]> ");
  std::string out = editor.Start();
  const double endPaste = Feed(editor, paste);
  const long grown = PeakKiB() - before;
  fmt::print("paste of 32 MiB at the end: {:.3f} s, peak RSS +{} KiB\n", endPaste, grown);

  const double keys = Feed(editor, std::string(20000, '\x02'));  // Ctrl-B on a full line
  fmt::print("20,000 cursor keys on a full line: {:.3f} s ({:.1f} us a key)\n", keys,
             keys / 20000 * 1e6);

  const double one = MiddlePaste(1u << 20);
  const double two = MiddlePaste(2u << 20);
  fmt::print("paste into the middle of a line: 1 MiB {:.3f} s, 2 MiB {:.3f} s (x{:.2f})\n", one,
             two, two / one);

  const int alone = 100000;
  const double shortLine = KeysAlone(80, alone);
  const double fullLine = KeysAlone(term::LineEditor::kMaxLineBytes, alone);
  fmt::print("{} cursor keys one to a read: line of 80 {:.3f} s, full line {:.3f} s (x{:.2f})\n",
             alone, shortLine, fullLine, fullLine / shortLine);

  const bool linear = two <= 3 * one + 0.01;
  const bool keysLocal = fullLine <= 4 * shortLine + 0.01;
  const bool small = grown <= 64 * 1024;
  return linear && keysLocal && small ? 0 : 1;
}
