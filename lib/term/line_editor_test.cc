#include "lib/term/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "lib/term/cell_width.h"

namespace term {
namespace {

// A small model of an xterm screen: enough of the control sequences the editor writes (CR, LF,
// CUU/CUD/CUF/CUB, ED, cursor home, wide characters and the deferred wrap at the last column) to
// check what the user would see.
class Screen {
 public:
  // The initializer of rows_ calls Blank(), which reads width_; this works because width_ is
  // declared before rows_ and members are initialized in declaration order.
  explicit Screen(int width, int height = 24) : width_(width), rows_(height, Blank()) {}

  // Nothing carries over an incomplete sequence or character from one call to the next, so each
  // call must be given whole ones. A failed ASSERT leaves this function at once and the remaining
  // bytes are not drawn.
  void Write(std::string_view bytes) {
    std::u32string text;
    for (size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences expected";
        // Skips the parameter and intermediate bytes of the CSI sequence; the first byte outside
        // 0x20..0x3F is the final byte that names the command. For "\x1b[12C" the parameters are
        // "12" and the final byte is 'C'.
        size_t j = i + 2;
        while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F) ++j;
        ASSERT_LT(j, bytes.size());
        Csi(std::string(bytes.substr(i + 2, j - i - 2)), bytes[j]);
        i = j + 1;
        continue;
      }
      if (b == '\r') {
        col_ = 0, pendingWrap_ = false;
      } else if (b == '\a') {
        ++bells_;
      } else if (b == '\n') {
        Down();
      } else {
        // The lead byte alone gives the length, so the input must be valid UTF-8. 中 is E4 B8 AD:
        // E4 lies between 0xE0 and 0xF0, hence three bytes.
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        Put(DecodeOne(bytes.substr(i, len)));
        i += len;
        continue;
      }
      ++i;
    }
  }

  // Pads or cuts each row where it stands and leaves the cursor alone; text wrapped at the old
  // width stays on its old rows until the editor's redraw replaces it.
  void SetWidth(int width) {
    width_ = width;
    for (auto& r : rows_) r.resize(width, U' ');
  }

  // Trailing blanks are trimmed, so a cleared row reads as "" and a space typed at the end of a
  // row cannot be seen here. The second cell of a wide character holds U+0000, which is why tests
  // with such characters compare only the first bytes of a row.
  std::string Row(int r) const {
    std::string s = ToUtf8(rows_[r]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  int row() const { return row_; }
  int col() const { return col_; }
  int bells() const { return bells_; }

 private:
  std::u32string Blank() const { return std::u32string(width_, U' '); }
  // Takes the payload bits of the lead byte, then appends six bits per following byte. For E4 B8
  // AD: 4, then 0x138, then 0x4E2D, which is 中.
  static char32_t DecodeOne(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return b;
    char32_t ch = b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
    for (size_t i = 1; i < s.size(); ++i) ch = (ch << 6) | (s[i] & 0x3F);
    return ch;
  }
  // A line feed keeps the column, as on a terminal in raw mode, so output that omits the carriage
  // return shows up as indented text. On the last row the top row is dropped and row_ stays, which
  // means rows noted earlier by a test shift once the screen scrolls.
  void Down() {
    pendingWrap_ = false;
    if (row_ + 1 < static_cast<int>(rows_.size())) {
      ++row_;
    } else {
      rows_.erase(rows_.begin());
      rows_.push_back(Blank());
    }
  }
  void Put(char32_t ch) {
    const int w = CellWidth(ch);
    if (w == 0) return;
    // Two cases move to the next row first: a wrap left over from filling the last column, and a
    // wide character with just one cell left. At width 9 and column 8, a character of two cells
    // gives 8 + 2 > 9 and wraps, leaving the last cell blank.
    if (pendingWrap_ || col_ + w > width_) {
      col_ = 0;
      Down();
    }
    rows_[row_][col_] = ch;
    if (w == 2) rows_[row_][col_ + 1] = U'\0';
    col_ += w;
    // Filling the last column does not move down yet: the cursor stays on that column and the wrap
    // waits for the next printed character. CR, LF or a CSI sequence cancels it, so an editor that
    // counts on the cursor being on the next row has to force the wrap itself.
    if (col_ >= width_) col_ = width_ - 1, pendingWrap_ = true;
  }
  void Csi(const std::string& params, char final) {
    // A missing parameter counts as 1, the default of the cursor moves. 'J' therefore looks at the
    // text of the parameter instead: empty means from the cursor to the end of the screen, and "2"
    // means the whole screen.
    const int n = params.empty() ? 1 : std::stoi(params);
    pendingWrap_ = false;
    switch (final) {
      case 'A':
        row_ = std::max(0, row_ - n);
        break;
      case 'B':
        row_ = std::min(static_cast<int>(rows_.size()) - 1, row_ + n);
        break;
      case 'C':
        col_ = std::min(width_ - 1, col_ + n);
        break;
      case 'D':
        col_ = std::max(0, col_ - n);
        break;
      case 'H':
        row_ = 0, col_ = 0;
        break;
      case 'J':
        if (params == "2") {
          for (auto& r : rows_) r = Blank();
        } else {
          for (int c = col_; c < width_; ++c) rows_[row_][c] = U' ';
          for (size_t r = row_ + 1; r < rows_.size(); ++r) rows_[r] = Blank();
        }
        break;
      default:
        // Makes a sequence outside the small set modelled here fail the test, so the editor cannot
        // begin to use one unnoticed.
        FAIL() << "unexpected CSI " << params << final;
    }
  }

  int width_;
  std::vector<std::u32string> rows_;
  int row_ = 0;
  int col_ = 0;
  bool pendingWrap_ = false;
  int bells_ = 0;
};

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";

// Feeds `input` to a fresh editor and returns the first event.
Event Type(const std::string& input, std::string* out = nullptr) {
  LineEditor editor("> ");
  std::string o = editor.Start();
  editor.Feed(input);
  Event e = editor.Next(o);
  if (out) *out = o;
  return e;
}

TEST(LineEditor, EchoesTypedTextAndEndsTheLineWithCrLf) {
  std::string out;
  Event e = Type("hello\r", &out);
  EXPECT_EQ(e.kind, EventKind::kLine);
  EXPECT_EQ(e.line, "hello");
  EXPECT_EQ(out, "> hello\r\n");
}

TEST(LineEditor, EditingKeys) {
  struct Case {
    const char* name;
    std::string input;
    std::string line;
  };
  // Some literals are split because a hex escape takes in all hex digits that follow: "\x01a"
  // would be the single byte 0x1A, while "\x01" "a" is Ctrl-A and then the letter. In the
  // word-move case the cursor goes from 8 to 6 to 3, X goes in at 3, the move right stops after
  // "bb", and Y lands there: "aa XbbY cc".
  const Case cases[] = {
      {"insert in the middle", "abc" + kLeft + kLeft + "X\r", "aXbc"},
      {"backspace", "abcd\x7f\x08\r", "ab"},
      {"backspace at the start does nothing",
       "\x7f"
       "ab\x01\x7f\r",
       "ab"},
      {"delete key", "abc\x01\x1b[3~\r", "bc"},
      {"home and end keys", "bc\x1b[Ha\x1b[Fd\r", "abcd"},
      {"vt home and end", "bc\x1b[1~a\x1b[4~d\r", "abcd"},
      {"application-mode keys",
       "bc\x1bOHa\x1bOFd\x1bOD\x1bOD"
       "X\r",
       "abXcd"},
      {"ctrl-a and ctrl-e",
       "bc\x01"
       "a\x05"
       "d\r",
       "abcd"},
      {"ctrl-b and ctrl-f",
       "ac\x02"
       "b\x06"
       "d\r",
       "abcd"},
      {"ctrl-k kills to the end", "abcdef" + kLeft + kLeft + kLeft + "\x0b\r", "abc"},
      {"ctrl-u kills to the start", "abcdef" + kLeft + kLeft + "\x15\r", "ef"},
      {"ctrl-w kills the word before the cursor", "dsp  variables  \x17\r", "dsp  "},
      {"ctrl-w twice", "a bc de\x17\x17\r", "a "},
      {"ctrl-d inside a line deletes the character under the cursor", "abc" + kLeft + "\x04\r",
       "ab"},
      {"word moves", "aa bb cc\x1b[1;5D\x1b[1;5DX\x1b[1;5CY\r", "aa XbbY cc"},
      {"alt-b",
       "aa bb\x1b"
       "bX\r",
       "aa Xbb"},
      {"right at the end does nothing", "ab" + kRight + "c\r", "abc"},
      {"left at the start does nothing", kLeft + "ab\r", "ab"},
      {"utf-8 kept whole", "中文" + kLeft + "x\r", "中x文"},
      {"backspace removes a whole utf-8 character", "a中\x7f\r", "a"},
      {"invalid utf-8 byte",
       "a\xff"
       "b\r",
       "a\xEF\xBF\xBD"
       "b"},
      {"tab and other controls ignored", "a\tb\x07\r", "ab"},
      {"function keys dropped", "a\x1bOP\x1b[15~\x1b[2~\x1b[6~b\r", "ab"},
      {"bracketed paste marks dropped", "\x1b[200~paste\x1b[201~\r", "paste"},
      {"unknown alt key dropped", "a\x1bxb\r", "ab"},
  };
  for (const Case& c : cases) {
    Event e = Type(c.input);
    EXPECT_EQ(e.kind, EventKind::kLine) << c.name;
    EXPECT_EQ(e.line, c.line) << c.name;
  }
}

TEST(LineEditor, UnknownSequencesAreNeverEchoed) {
  std::string out;
  Type("\x1b[15~\x1bOP\x1b[1;2P\x1b[200~", &out);
  // Comparing the whole output also rules out a bell or a cursor movement, not just echoed
  // letters.
  EXPECT_EQ(out, "> ");
}

TEST(LineEditor, SequencesSplitAcrossReads) {
  LineEditor editor("> ");
  std::string out = editor.Start();
  // Cuts the Left key after each of its bytes and 中 after two of its three. A lone ESC must stay
  // queued rather than be dropped or taken as a key, since the rest may come in the next read.
  for (std::string part : {"ab", "\x1b", "[", "D", "\xE4\xB8", "\xAD", "\r"}) {
    editor.Feed(part);
    Event e = editor.Next(out);
    if (part != "\r") {
      EXPECT_EQ(e.kind, EventKind::kNeedInput);
    } else {
      EXPECT_EQ(e.kind, EventKind::kLine);
      EXPECT_EQ(e.line, "a中b");
    }
  }
  EXPECT_NE(out.find("\x1b[1D"), std::string::npos);  // the split sequence moved the cursor
}

TEST(LineEditor, LineEnds) {
  LineEditor editor("> ");
  std::string out = editor.Start();
  // CR LF counts as one Enter, and so does a lone LF or a lone CR. The second CR at the end is an
  // Enter of its own and yields the empty fourth line.
  editor.Feed("a\r\nb\nc\r\r");
  std::vector<std::string> lines;
  for (Event e = editor.Next(out); e.kind == EventKind::kLine; e = editor.Next(out)) {
    lines.push_back(e.line);
    out += editor.Start();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", ""}));
}

TEST(LineEditor, CtrlDOnAnEmptyLineAndCtrlCEndTheInput) {
  EXPECT_EQ(Type("\x04").kind, EventKind::kEndOfInput);
  EXPECT_EQ(Type("abc\x03").kind, EventKind::kInterrupt);
  // Three Ctrl-D delete a, b and c from the start of the line; the fourth finds the line empty and
  // ends the input, so the Enter behind it is not reached.
  EXPECT_EQ(Type("abc\x01\x04\x04\x04\x04\r").kind, EventKind::kEndOfInput);
}

TEST(LineEditor, InputAfterALineWaitsForTheNextLine) {
  LineEditor editor("> ");
  std::string out = editor.Start();
  editor.Feed("one\rtwo\r");
  EXPECT_EQ(editor.Next(out).line, "one");
  // The bytes of "two" are already queued, but they must not be echoed before Start has written
  // the next prompt.
  EXPECT_EQ(out, "> one\r\n");
  out = editor.Start();
  EXPECT_EQ(editor.Next(out).line, "two");
  EXPECT_EQ(out, "> two\r\n");
}

// Each entry must bring its own "\r" and is read as one line on the same editor, so the history
// grows from call to call. The output is discarded.
std::vector<std::string> EnterLines(LineEditor& editor, const std::vector<std::string>& lines) {
  std::vector<std::string> got;
  for (const std::string& line : lines) {
    std::string out = editor.Start();
    editor.Feed(line);
    Event e = editor.Next(out);
    got.push_back(e.line);
  }
  return got;
}

TEST(LineEditor, HistoryWalksUpAndDownAndKeepsTheDraft) {
  LineEditor editor("> ");
  EnterLines(editor, {"first\r", "\r", "second\r"});
  EXPECT_EQ(EnterLines(editor, {kUp + "\r"}), std::vector<std::string>{"second"});
  EXPECT_EQ(EnterLines(editor, {kUp + kUp + kUp + "\r"}), std::vector<std::string>{"first"});
  EXPECT_EQ(EnterLines(editor, {"dra" + kUp + kUp + kDown + kDown + "ft\r"}),
            std::vector<std::string>{"draft"});
  // The five are first, second, second, first and draft: a recalled line that is entered again is
  // stored again, even right after an equal one.
  EXPECT_EQ(editor.history().size(), 5u) << "empty lines are not kept";
  // With draft newest and first next, two Ctrl-P show "first" and "!" makes it "first!". Ctrl-N
  // goes to draft and Ctrl-P comes back to the stored "first", without the mark.
  EXPECT_EQ(EnterLines(editor, {"\x10\x10"
                                "!\x0e\x10\r"}),
            std::vector<std::string>{"first"})
      << "ctrl-p and ctrl-n; editing a recalled line leaves the history as it was";
}

TEST(LineEditor, RedrawKeepsTheHistoryWalkAndTheDraft) {
  LineEditor editor("> ");
  EnterLines(editor, {"first\r", "second\r"});
  // After two Ups the walk stands on "first". Down gives "second" only if Ctrl-L has kept that
  // place; a redraw that reset the walk would leave Down nothing newer to go to.
  EXPECT_EQ(EnterLines(editor, {"dra" + kUp + kUp + "\x0c" + kDown + "\r"}),
            std::vector<std::string>{"second"});
  EXPECT_EQ(EnterLines(editor, {"dra" + kUp + "\x0c" + kDown + "ft\r"}),
            std::vector<std::string>{"draft"});
}

TEST(LineEditor, HistoryKeepsTheLastHundredLines) {
  LineEditor editor("> ");
  for (int i = 0; i < 130; ++i) EnterLines(editor, {std::to_string(i) + "\r"});
  ASSERT_EQ(editor.history().size(), LineEditor::kHistoryLimit);
  std::string up;
  for (int i = 0; i < 150; ++i) up += kUp;
  EXPECT_EQ(EnterLines(editor, {up + "\r"}), std::vector<std::string>{"30"});
}

// Feeds keys to an editor and mirrors its output on a model screen.
struct Session {
  explicit Session(int width, std::string prompt = "> ", int height = 24)
      : editor(std::move(prompt)), screen(width, height) {
    // Runs before Start, so the first prompt is already laid out for this width. The editor is
    // told 24 rows even when the model screen is taller.
    editor.Resize(width, 24, ignored);
    screen.Write(editor.Start());
  }
  // Calls Next once, so it returns at the first event and leaves later input queued for the next
  // call. After a line has ended, the test must write editor.Start() to the screen before sending
  // more keys.
  Event Keys(const std::string& keys) {
    std::string out;
    editor.Feed(keys);
    Event e = editor.Next(out);
    screen.Write(out);
    return e;
  }
  LineEditor editor;
  Screen screen;
  std::string ignored;
};

TEST(LineEditorScreen, LongLinesWrapAtTheWidth) {
  Session s(10);
  s.Keys("abcdefgh");  // the prompt and the text fill the first row exactly
  EXPECT_EQ(s.screen.Row(0), "> abcdefgh");
  // Two cells of prompt and eight letters fill the ten columns. The model alone would hold the
  // cursor at column 9 with a wrap pending, so row 1, column 0 shows that the editor has forced
  // the wrap.
  EXPECT_EQ(s.screen.row(), 1);
  EXPECT_EQ(s.screen.col(), 0);
  s.Keys("ijklmnopqrstu");
  EXPECT_EQ(s.screen.Row(1), "ijklmnopqr");
  EXPECT_EQ(s.screen.Row(2), "stu");
  s.Keys(
      "\x01"
      "0");  // insert at the start: everything moves one cell on
  EXPECT_EQ(s.screen.Row(0), "> 0abcdefg");
  EXPECT_EQ(s.screen.Row(1), "hijklmnopq");
  EXPECT_EQ(s.screen.Row(2), "rstu");
  EXPECT_EQ(s.screen.row(), 0);
  EXPECT_EQ(s.screen.col(), 3);
  s.Keys("\x0b");  // kill to the end clears the rows below
  EXPECT_EQ(s.screen.Row(0), "> 0");
  EXPECT_EQ(s.screen.Row(1), "");
  EXPECT_EQ(s.screen.Row(2), "");
}

TEST(LineEditorScreen, CursorMovesAcrossRows) {
  Session s(10);
  s.Keys("abcdefghijklmnop");
  // Sixteen letters after the prompt put the cursor at cell 18. Nine steps back give cell 9, the
  // last column of the first row, which crosses the row edge once.
  s.Keys(std::string(9, '\x02'));  // back onto the first row
  EXPECT_EQ(s.screen.row(), 0);
  EXPECT_EQ(s.screen.col(), 9);
  // Removes g and f, so h, i and j move up from the second row to fill the first; both rows have
  // to be redrawn.
  s.Keys("\x7f\x7f");
  EXPECT_EQ(s.screen.Row(0), "> abcdehij");
  EXPECT_EQ(s.screen.Row(1), "klmnop");
  s.Keys("\x05X");
  EXPECT_EQ(s.screen.Row(1), "klmnopX");
  Event e = s.Keys("\r");
  EXPECT_EQ(e.line, "abcdehijklmnopX");
  EXPECT_EQ(s.screen.row(), 2);
  EXPECT_EQ(s.screen.col(), 0);
}

TEST(LineEditorScreen, WideCharactersDoNotStraddleTheEdge) {
  Session s(9);
  s.Keys("abcdef中文");  // "> abcdef" fills 8 cells; 中 goes to the next row
  EXPECT_EQ(s.screen.Row(0), "> abcdef");
  EXPECT_EQ(s.screen.Row(1).substr(0, 3), "中");
  // The x takes the one cell that was left free, so the first row is now full and the wide
  // characters stay where they are.
  s.Keys(
      "\x01"
      "x");
  EXPECT_EQ(s.screen.Row(0), "> xabcdef");
  EXPECT_EQ(s.screen.Row(1).substr(0, 3), "中");
  // The two wide characters covered four cells and "yz" covers two, so the row reads "yz" only if
  // the rest was erased.
  s.Keys(
      "\x05"
      "\x7f\x7f"
      "yz");
  EXPECT_EQ(s.screen.Row(1), "yz");
}

TEST(LineEditorScreen, HistoryRecallReplacesALongerLine) {
  Session s(10);
  s.Keys("x\r");
  s.screen.Write(s.editor.Start());
  // The long text has 21 characters and takes 23 cells with the prompt, which is three rows of
  // ten. Recalling "x" must therefore also clear the two rows below.
  s.Keys("a very long line here" + kUp);
  EXPECT_EQ(s.screen.Row(1), "> x");
  EXPECT_EQ(s.screen.Row(2), "");
  EXPECT_EQ(s.screen.Row(3), "");
  s.Keys(kDown);
  EXPECT_EQ(s.screen.Row(1), "> a very l");
  EXPECT_EQ(s.screen.Row(3), "ere");
}

TEST(LineEditorScreen, ResizeRedrawsForTheNewWidth) {
  Session s(10);
  s.Keys("abcdefghijkl" + kLeft);
  std::string out;
  // The cursor stands on the second row of the old layout, so the editor must go up one row by the
  // old width before it draws for the new one. With the last letter under the cursor, cell 13
  // becomes column 13 of the first row.
  s.editor.Resize(20, 24, out);
  s.screen.SetWidth(20);  // without reflowing the text, like xterm
  s.screen.Write(out);
  EXPECT_EQ(s.screen.Row(0).substr(0, 14), "> abcdefghijkl");
  EXPECT_EQ(s.screen.col(), 13);
  EXPECT_EQ(s.editor.width(), 20);
}

TEST(LineEditorScreen, RedrawClearsTheScreen) {
  Session s(20);
  s.Keys("abc" + kLeft + "\x0c");
  EXPECT_EQ(s.screen.Row(0), "> abc");
  EXPECT_EQ(s.screen.col(), 4);
}

constexpr size_t kCap = LineEditor::kMaxLineBytes;

TEST(LineEditor, LineIsCappedAndInputBeyondRingsTheBell) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // fed one after another before Enter
    std::string line;                // what Enter gives
    bool bell;
  };
  const std::string full(kCap, 'a');
  const Case cases[] = {
      {"exactly the cap", {full}, full, false},
      {"a paste far beyond the cap", {std::string(1 << 20, 'a')}, full, true},
      {"one more key after a full line", {full, "b"}, full, true},
      {"a paste in reads of a terminal's size",
       std::vector<std::string>(300, std::string(4096, 'a')), full, true},
      {"a character of three bytes does not fit in the last two",
       {std::string(kCap - 2, 'a'), "中"},
       std::string(kCap - 2, 'a'),
       true},
      {"nothing after a character that did not fit, in the same read",
       {std::string(kCap - 2, 'a') + "中b"},
       std::string(kCap - 2, 'a'),
       true},
      {"room made by Backspace is used again", {full, "\x7f\x7fxy"}, full.substr(2) + "xy", false},
      {"a bracketed paste far beyond the cap, Tabs in it",
       {"\x1b[200~" + std::string(1 << 20, '\t') + "\x1b[201~"},
       std::string(kCap, '\t'),
       true},
      {"text inserted before the end is capped too",
       {std::string(kCap - 1, 'a'),
        "\x01"
        "xyz"},
       "x" + std::string(kCap - 1, 'a'),
       true},
  };
  for (const Case& c : cases) {
    Session s(80);
    for (const std::string& read : c.reads) {
      EXPECT_EQ(s.Keys(read).kind, EventKind::kNeedInput) << c.name;
    }
    const Event e = s.Keys("\r");
    EXPECT_EQ(e.kind, EventKind::kLine) << c.name;
    EXPECT_EQ(e.line.size(), c.line.size()) << c.name;
    EXPECT_TRUE(e.line == c.line) << c.name;
    EXPECT_EQ(s.screen.bells() > 0, c.bell) << c.name;
  }
}

TEST(LineEditor, ARecalledFullLineTakesNoMore) {
  Session s(80);
  s.Keys(std::string(kCap, 'a') + "\r");
  s.screen.Write(s.editor.Start());
  const Event e = s.Keys(kUp + "b\r");
  EXPECT_EQ(e.line, std::string(kCap, 'a'));
  // The first paste fits exactly and is silent, so the one bell comes from the b typed after the
  // recall. The byte count must follow the recalled line for this to hold.
  EXPECT_EQ(s.screen.bells(), 1);
}

TEST(LineEditor, ALineAfterAFullOneIsTakenWhole) {
  LineEditor editor("> ");
  std::string out = editor.Start();
  editor.Feed(std::string(kCap + 10, 'a') + "\rnext\r");
  // The ten surplus bytes are dropped, but the Enter behind them still counts and "next" stays
  // queued for the following line.
  EXPECT_EQ(editor.Next(out).line.size(), kCap);
  out = editor.Start();
  const Event e = editor.Next(out);
  EXPECT_EQ(e.line, "next");
  EXPECT_EQ(out, "> next\r\n");
}

// A paste arrives as one read. However its keys edit a long line, the line is drawn again at
// most once for the whole read, not once for each key of it, and the screen ends up right.
TEST(LineEditorScreen, APasteOfKeysRedrawsTheLineOnce) {
  const std::string line(8000, 'a');
  const std::string deletes = [] {
    std::string keys;
    for (int i = 0; i < 1000; ++i) keys += "\x1b[3~";
    return keys;
  }();
  struct Case {
    const char* name;
    std::string setup;  // typed first, in a read of its own
    std::string paste;
    std::string line;  // after the paste
  };
  const Case cases[] = {
      {"text into the middle", line + "\x01", std::string(1000, 'b'),
       std::string(1000, 'b') + line},
      {"Delete keys at the start", line + "\x01", deletes, line.substr(1000)},
      {"Ctrl-D keys at the start", line + "\x01", std::string(1000, '\x04'), line.substr(1000)},
      {"Backspace keys in the middle", line + std::string(4000, '\x02'), std::string(1000, '\x7f'),
       line.substr(1000)},
      {"cursor keys, then text", line, std::string(7000, '\x02') + "b" + std::string(20, '\x06'),
       line.substr(0, 1000) + "b" + line.substr(1000)},
      {"a recalled line replaced again and again", line + "\r",
       "\x1b[A\x1b[B\x1b[A\x1b[B\x1b[A\x1b[B\x1b[A", line},
  };
  for (const Case& c : cases) {
    Session s(80, "> ", 400);  // tall enough for two lines that nothing scrolls away
    int top = 0;               // the prompt's row
    // Only the recall case ends a line in its setup. Its new prompt is drawn further down, so the
    // row is noted before Start.
    if (s.Keys(c.setup).kind == EventKind::kLine) {
      top = s.screen.row();
      s.screen.Write(s.editor.Start());
    }
    std::string out;
    s.editor.Feed(c.paste);
    s.editor.Next(out);
    // Drawing the line once costs a little over 8000 bytes, and the limit is 18000. A redraw for
    // each of 1000 keys would write about 8 million bytes, and even the four recalls in the last
    // case would come to 32000.
    EXPECT_LT(out.size(), 2 * (line.size() + 1000)) << c.name;
    s.screen.Write(out);
    std::string shown;
    // Joins the rows until the first empty one. This works because the text itself has no spaces
    // that Row would trim, and it also catches remains of a longer line left below.
    for (int r = top; r < 400 && !s.screen.Row(r).empty(); ++r) shown += s.screen.Row(r);
    EXPECT_TRUE(shown == "> " + c.line) << c.name;
    EXPECT_EQ(s.Keys("\r").line, c.line) << c.name;
  }
}

TEST(CrLf, EveryLineFeedGetsACarriageReturn) {
  // A line feed gets its carriage return even when one is already there, so "\r\n" becomes
  // "\r\r\n". The entries with a NUL give their lengths, 9 and 10, since a string built from a
  // plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\r\nc"},
      {"", ""},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no feed", "no feed"},
      {"ends\n", "ends\r\n"},
      {"\nstarts", "\r\nstarts"},
      {std::string("nul\0\nbyte", 9), std::string("nul\0\r\nbyte", 10)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CrLf(in), out) << in;
}

// The model screen places characters with CellWidth too, so the widths are checked here against
// fixed numbers; a wrong width could otherwise pass unseen in the screen tests.
TEST(CellWidth, Classes) {
  EXPECT_EQ(CellWidth(U'a'), 1);
  EXPECT_EQ(CellWidth(U'中'), 2);
  EXPECT_EQ(CellWidth(U'，'), 2);
  EXPECT_EQ(CellWidth(0x0301), 0);
  EXPECT_EQ(CellWidth(U'é'), 1);
}

}  // namespace
}  // namespace term

namespace term {
namespace {

// A helper over a fixed list of words: every word that starts with the text after the last
// blank, or nothing at all when `down` (as with the database away).
class WordHelper final : public Helper {
 public:
  explicit WordHelper(std::vector<std::string> words) : words_(std::move(words)) {}

  std::optional<Completion> Complete(std::string_view before) override {
    ++asked;
    if (down) return std::nullopt;
    const size_t start = before.find_last_of(' ') == std::string_view::npos
                             ? 0
                             : before.find_last_of(' ') + 1;
    Completion c{start, {}};
    for (const std::string& w : words_) {
      if (w.size() >= before.size() - start &&
          std::equal(before.begin() + start, before.end(), w.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        c.candidates.push_back({w, " "});
      }
    }
    return c;
  }
  std::optional<std::string> Help(std::string_view before) override {
    ++helped;
    if (down) return std::nullopt;
    helpFor = std::string(before);
    return "help line 1\nhelp line 2\n";
  }
  // A stand-in for values: text after the last "=" is being typed, "k=" is not yet.
  bool InText(std::string_view before) override {
    inTextFor = std::string(before);
    const size_t equals = before.rfind('=');
    return equals != std::string_view::npos && equals + 1 < before.size();
  }

  bool down = false;
  int asked = 0;  // Complete
  int helped = 0;
  std::string helpFor;
  std::string inTextFor;

 private:
  std::vector<std::string> words_;
};

struct HelpedSession : Session {
  explicit HelpedSession(std::vector<std::string> words, int width = 40)
      : Session(width), helper(std::move(words)) {
    // The helper is built after the Session base, so it can only be set here. The editor keeps a
    // pointer to this member; a copied session would go on asking the helper of the one it was
    // copied from.
    editor.SetHelper(&helper);
  }
  // Ends the line without starting another, so it belongs at the end of a test.
  std::string Line() {
    Event e = Keys("\r");
    EXPECT_EQ(e.kind, EventKind::kLine);
    return e.line;
  }
  WordHelper helper;
};

TEST(LineEditorCompletion, TabCompletesOneOrTheCommonPrefix) {
  struct Case {
    std::string keys;
    std::string line;  // after Enter
    int bells;
  };
  const std::vector<Case> cases = {
      {"LS\t", "LST ", 0},             // one candidate, with what follows it
      {"ls\t", "LST ", 0},             // letter case ignored, the candidate's own kept
      {"ADD BO\t", "ADD BOARD", 0},     // common prefix of BOARD and BOARDS; no space yet
      {"ADD BOARD\t", "ADD BOARD", 1},  // nothing more to add: the bell
      {"xyz\t", "xyz", 1},              // no candidate: the bell
      {"LST\x02\x02\t", "LST", 1},      // the word before the cursor is "L": several, no progress
  };
  for (const Case& c : cases) {
    HelpedSession s({"LST", "LOAD", "BOARD", "BOARDS", "ADD"});
    s.Keys(c.keys);
    // The bells are read before Line() sends Enter, so they count only what the keys of the case
    // caused.
    EXPECT_EQ(s.screen.bells(), c.bells) << c.keys;
    EXPECT_EQ(s.Line(), c.line) << c.keys;
  }
}

TEST(LineEditorCompletion, SecondTabListsInColumnsAndRedrawsTheLine) {
  HelpedSession s({"BOARD1", "BOARD2", "BOARD3", "BOARD4", "BOARD5"}, 30);
  s.Keys("ADD BOARD");
  // The two Tabs come in separate reads, so the editor must remember across calls that the last
  // key was a Tab. Five words in three columns need two rows, which gives 1 and 2, then 3 and 4,
  // then 5.
  s.Keys("\t");
  EXPECT_EQ(s.screen.bells(), 1);
  s.Keys("\t");
  // Eight cells a column (the widest word and two spaces) fit three times in 30, filled column
  // by column.
  EXPECT_EQ(s.screen.Row(0), "> ADD BOARD");
  EXPECT_EQ(s.screen.Row(1), "BOARD1  BOARD3  BOARD5");
  EXPECT_EQ(s.screen.Row(2), "BOARD2  BOARD4");
  EXPECT_EQ(s.screen.Row(3), "> ADD BOARD");
  EXPECT_EQ(s.screen.row(), 3);
  EXPECT_EQ(s.screen.col(), 11);
  s.Keys("3\t");
  EXPECT_EQ(s.Line(), "ADD BOARD3 ");
}

TEST(LineEditorCompletion, ListingKeepsTheCursorInsideTheLine) {
  HelpedSession s({"AB", "AC"});
  s.Keys("A tail");
  s.Keys(std::string(5, '\x02'));  // the cursor after "A"
  // Only "A" counts as the word, although more text follows the cursor. AB and AC share no more
  // than that, so the first Tab adds nothing and the second lists them; column 3 is the prompt
  // plus one letter.
  s.Keys("\t\t");
  EXPECT_EQ(s.screen.Row(1), "AB  AC");
  EXPECT_EQ(s.screen.Row(2), "> A tail");
  EXPECT_EQ(s.screen.row(), 2);
  EXPECT_EQ(s.screen.col(), 3);
  EXPECT_EQ(s.Line(), "A tail");
}

TEST(LineEditorCompletion, HelperDownRingsTheBellAndEditingGoesOn) {
  HelpedSession s({"LST"});
  s.helper.down = true;
  s.Keys("L\t?");
  // One bell for the Tab and one for the question mark. A refused "?" is not inserted as text
  // either, as the final "LST" shows.
  EXPECT_EQ(s.screen.bells(), 2);
  s.Keys("ST");
  EXPECT_EQ(s.Line(), "LST");
}

TEST(LineEditorHelp, QuestionMarkShowsHelpOutsideTextAndDrawsTheLineAgain) {
  HelpedSession s({});
  s.Keys("LST CELL:NAME=?");
  EXPECT_EQ(s.helper.helpFor, "LST CELL:NAME=");
  EXPECT_EQ(s.screen.Row(0), "> LST CELL:NAME=");
  EXPECT_EQ(s.screen.Row(1), "help line 1");
  EXPECT_EQ(s.screen.Row(2), "help line 2");
  EXPECT_EQ(s.screen.Row(3), "> LST CELL:NAME=");
  s.Keys("\"a?b\",X='?'");
  EXPECT_EQ(s.Line(), "LST CELL:NAME=\"a?b\",X='?'");  // the ? of the help itself is not kept
}

const std::string kPasteStart = "\x1b[200~";
const std::string kPasteEnd = "\x1b[201~";

// Typed, "?" and Tab are keys only where the helper says no text is typed; pasted, they are
// text like everything else, and no control character edits. The same whether the input comes
// in one read or a byte at a time.
TEST(LineEditorPaste, TypedAndPastedKeys) {
  // Each letter followed by a control key that edits when typed: Ctrl-C, Ctrl-D, Backspace,
  // Ctrl-A, Ctrl-U, Ctrl-R, Ctrl-H, Ctrl-L, Ctrl-K, Ctrl-W, Ctrl-N, Ctrl-P, Ctrl-B, Ctrl-F,
  // Ctrl-E, Ctrl-G, NUL.
  const std::string keys("\x03\x04\x7f\x01\x15\x12\x08\x0c\x0b\x17\x0e\x10\x02\x06\x05\x07\0", 17);
  std::string lettersAndKeys;
  for (size_t i = 0; i < keys.size(); ++i) lettersAndKeys += {static_cast<char>('a' + i), keys[i]};
  // Colours, an Up key, a Delete key, an SS3 key, and an Escape with a letter after it.
  const std::string escapes = "a\x1b[31mb\x1b[0mc\x1b[Ad\x1b[3~e\x1bOAf\x1b";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // the lines ended, in order
    bool help;                       // Help was asked
    bool complete;                   // Complete was asked
  };
  const Case cases[] = {
      {"typed ? on an empty line", "?\r", {""}, true, false},
      {"typed ? right after =", "k=?\r", {"k="}, true, false},
      {"typed ? in a value is text", "k=a?b\r", {"k=a?b"}, false, false},
      {"typed Tab in a value rings the bell", "k=a\tb\r", {"k=ab"}, false, false},
      {"typed ? helps again once the value is gone", "k=a??\x7f\x7f\x7f?\r", {"k="}, true,
       false},
      {"typed Tab elsewhere completes", "ki\t\r", {"kilo "}, false, true},
      {"pasted ? and Tab where typed ones would act",
       kPasteStart + "?k=\t?" + kPasteEnd + "\r",
       {"?k=\t?"},
       false,
       false},
      {"pasted quotes and braces",
       kPasteStart + "N={a?b},M=\"c?\td\",O='?'" + kPasteEnd + "\r",
       {"N={a?b},M=\"c?\td\",O='?'"},
       false,
       false},
      {"pasted control keys are nothing",
       kPasteStart + lettersAndKeys + kPasteEnd + "\r",
       {"abcdefghijklmnopq"},
       false,
       false},
      {"pasted escape sequences are dropped, text after a lone Escape kept",
       kPasteStart + escapes + "x" + kPasteEnd + "\r",
       {"abcdeOAfx"},
       false,
       false},
      {"pasted line ends end lines; the rest waits as typeahead",
       kPasteStart + "one\r\ntwo\nthree\rfour?" + kPasteEnd + "\r",
       {"one", "two", "three", "four?"},
       false,
       false},
      {"a second start mark changes nothing",
       kPasteStart + "a?" + kPasteStart + "b?" + kPasteEnd + "\r",
       {"a?b?"},
       false,
       false},
      {"keys act again after the end mark",
       kPasteStart + "ab" + kPasteEnd + "\x01X?\r",
       {"Xab"},
       true,
       false},
      {"an end mark alone changes nothing", kPasteEnd + "?\r", {""}, true, false},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      const std::string name = std::string(c.name) + (byteByByte ? " (a byte at a time)" : "");
      HelpedSession s({"kilo"});
      std::vector<std::string> lines;
      std::string out;
      auto take = [&] {
        for (Event e = s.editor.Next(out); e.kind != EventKind::kNeedInput;
             e = s.editor.Next(out)) {
          ASSERT_EQ(e.kind, EventKind::kLine) << name;
          lines.push_back(e.line);
          out += s.editor.Start();
        }
      };
      if (byteByByte) {
        for (char b : c.input) {
          s.editor.Feed(std::string_view(&b, 1));
          take();
        }
      } else {
        s.editor.Feed(c.input);
        take();
      }
      EXPECT_EQ(lines, c.lines) << name;
      EXPECT_EQ(s.helper.helped > 0, c.help) << name;
      EXPECT_EQ(s.helper.asked > 0, c.complete) << name;
      // Nothing pasted reaches the terminal raw: only the editor's own line ends, bells and
      // cursor sequences (which the model screen checks) are there.
      for (char b : out) {
        const auto u = static_cast<unsigned char>(b);
        EXPECT_TRUE(u >= 0x20 || b == '\r' || b == '\n' || b == '\a' || b == '\x1b')
            << name << ": byte " << static_cast<int>(u);
      }
      s.screen.Write(out);
    }
  }
}

// A Tab in the line is shown as "^I", two cells that wrap like typed text; the cursor and later
// redraws count them so.
TEST(LineEditorPaste, ATabIsShownAsCaretIAndTheCursorCountsItsCells) {
  Session s(10);
  s.Keys(kPasteStart + "abcdefg\tcd" + kPasteEnd);  // "> abcdefg" leaves one cell for "^"
  EXPECT_EQ(s.screen.Row(0), "> abcdefg^");
  EXPECT_EQ(s.screen.Row(1), "Icd");
  EXPECT_EQ(s.screen.row(), 1);
  EXPECT_EQ(s.screen.col(), 3);
  s.Keys(kLeft + kLeft + kLeft);  // onto the Tab: where its form begins
  EXPECT_EQ(s.screen.row(), 0);
  EXPECT_EQ(s.screen.col(), 9);
  s.Keys("X");  // pushes the whole form onto the next row
  EXPECT_EQ(s.screen.Row(0), "> abcdefgX");
  EXPECT_EQ(s.screen.Row(1), "^Icd");
  EXPECT_EQ(s.screen.row(), 1);
  EXPECT_EQ(s.screen.col(), 0);
  s.Keys("\x05");
  EXPECT_EQ(s.screen.col(), 4);
  EXPECT_EQ(s.Keys("\r").line, "abcdefgX\tcd");
}

TEST(LineEditorPaste, ControlCharactersFromTheHistoryAreShownSafely) {
  Session s(40);
  const std::string line = "a\tb\u0085c\x1b[31m";
  s.editor.LoadHistory({line}, 10);
  s.Keys(kUp);
  EXPECT_EQ(s.screen.Row(0), "> a^Ib\\u0085c^[[31m");
  EXPECT_EQ(s.screen.col(), 19);
  EXPECT_EQ(s.Keys("\r").line, line);
}

// The editor keeps the text before the cursor from one question to the next: whatever the
// edits in between, the helper is given the line as it stands.
TEST(LineEditorHelp, TheHelperIsGivenTheTextBeforeTheCursorAfterEveryEdit) {
  struct Step {
    std::string keys;  // a "?" at the end asks for help
    std::string before;
  };
  const std::vector<Step> steps = {
      {"abc?", "abc"},
      {"中d?", "abc中d"},
      {kLeft + kLeft + "?", "abc"},
      {"\x05\x7f?", "abc中"},
      {"\x01x?", "x"},
      {"\x05?", "xabc中"},
      {"\x15" "e?", "e"},
      {"\r" + kUp + "?", "e"},  // the line recalled from the history
      {"\x17" "f\x02?", ""},
      {"\x12" "e\x05?", "e"},  // the match of a search taken
      {"\x0c" "g?", "eg"},
  };
  HelpedSession s({});
  for (const Step& step : steps) {
    s.helper.helpFor = s.helper.inTextFor = "(not asked)";
    for (size_t from = 0; from < step.keys.size();) {
      const size_t enter = step.keys.find('\r', from);
      if (enter == std::string::npos) {
        s.Keys(step.keys.substr(from));
        break;
      }
      s.Keys(step.keys.substr(from, enter + 1 - from));
      s.screen.Write(s.editor.Start());
      from = enter + 1;
    }
    EXPECT_EQ(s.helper.inTextFor, step.before) << step.keys;
    EXPECT_EQ(s.helper.helpFor, step.before) << step.keys;
  }
}

TEST(LineEditorHelp, WithoutAHelperTabIsDroppedAndQuestionMarkIsText) {
  Session s(40);
  s.Keys("a\t?");
  EXPECT_EQ(s.screen.bells(), 0);
  EXPECT_EQ(s.Keys("\r").line, "a?");
}

}  // namespace
}  // namespace term

namespace term {
namespace {

struct HistorySession : Session {
  HistorySession() : Session(60) {
    // The list runs from oldest to newest, so "DSP BOARD:ID=2" is the first entry a backward
    // search meets.
    editor.LoadHistory({"LST BOARD", "DSP BOARD:ID=1", "LST CELL", "DSP BOARD:ID=2"}, 1000);
  }
};

TEST(LineEditorSearch, CtrlRFindsOlderMatches) {
  struct Case {
    std::string keys;
    std::string line;  // the line Enter gives
  };
  const std::vector<Case> cases = {
      {"\x12" "BOARD\r", "DSP BOARD:ID=2"},             // the newest match
      {"\x12" "BOARD\x12\r", "DSP BOARD:ID=1"},       // Ctrl-R again: the next older
      {"\x12" "BOARD\x12\x12\r", "LST BOARD"},
      {"\x12" "LST\x12\x12\r", "LST BOARD"},             // no older one: the last match stays
      {"\x12" "CELLX\x7f\r", "LST CELL"},                // Backspace widens the search
      {"draft\x12" "CELL\x07\r", "draft"},               // Ctrl-G gives the line back
      {"draft\x12" "CELL\x03\r", "draft"},               // so does Ctrl-C, and the input goes on
      {"\x12" "ID=1\x01X\r", "XDSP BOARD:ID=1"},         // another key takes the match and acts
      {"\x12\x1b[200~CE\tLL\x1b[201~\r", "LST CELL"},  // a paste searches as typed, Tab aside
  };
  for (const Case& c : cases) {
    HistorySession s;
    const Event e = s.Keys(c.keys);
    EXPECT_EQ(e.kind, EventKind::kLine) << c.keys;
    EXPECT_EQ(e.line, c.line) << c.keys;
  }
}

TEST(LineEditorSearch, ShowsTheSearchPromptAndGivesThePromptBack) {
  HistorySession s;
  s.Keys("\x12" "CEL");
  EXPECT_EQ(s.screen.Row(0), "(reverse-i-search)`CEL': LST CELL");
  // The search prompt takes 25 cells and CELL begins four characters into "LST CELL", so the
  // cursor stands on the match at 29.
  EXPECT_EQ(s.screen.col(), 29);  // on the match
  s.Keys("Z");
  EXPECT_EQ(s.screen.Row(0), "(failed reverse-i-search)`CELZ': LST CELL");
  EXPECT_EQ(s.screen.bells(), 1);
  s.Keys("\x7f\x05");  // End takes the match
  EXPECT_EQ(s.screen.Row(0), "> LST CELL");
  EXPECT_EQ(s.screen.Row(1), "");
  EXPECT_EQ(s.screen.col(), 10);
}

TEST(LineEditorSearch, HistoryLimitFollowsTheLoad) {
  LineEditor editor("> ");
  std::vector<std::string> lines;
  for (int i = 0; i < 1200; ++i) lines.push_back("line " + std::to_string(i));
  lines.push_back("");
  editor.LoadHistory(lines, 1000);
  ASSERT_EQ(editor.history().size(), 1000u);
  EXPECT_EQ(ToUtf8(editor.history().front()), "line 1199");
  EXPECT_EQ(ToUtf8(editor.history().back()), "line 200");
}

}  // namespace
}  // namespace term
