// A line editor for a remote terminal: bytes typed by the user go in, bytes to show on the
// terminal come out. It knows nothing about the transport, so it can sit behind an SSH channel,
// a socket or a test.
//
//   term::LineEditor editor("[admin@ne]> ");
//   std::string out = editor.Start();          // the prompt
//   editor.Feed(bytes_from_client);
//   term::Event event = editor.Next(out);      // echo and redraws are appended to `out`
//   if (event.kind == term::EventKind::kLine) Use(event.line);
//
// Editing keys: printable text (UTF-8) is inserted at the cursor; Backspace (127, Ctrl-H) and
// Delete; Left/Right, Ctrl-B/Ctrl-F; Home/End, Ctrl-A/Ctrl-E; Ctrl-K (to end), Ctrl-U (to start),
// Ctrl-W (word before the cursor); Up/Down (and Ctrl-P/Ctrl-N) walk the history; Ctrl-R searches
// it backwards as readline does (typed text narrows the search, Ctrl-R again finds an older
// match, Backspace widens it, Ctrl-G or Ctrl-C give the line back as it was, Enter runs the
// match, any other key takes the match into the line and then acts); Ctrl-L redraws;
// Enter (CR, LF or CR LF) ends the line; Ctrl-D on an empty line and Ctrl-C end the input.
// With a Helper set, Tab completes the word before the cursor and "?" shows help, except where
// the helper says the user is typing text such as a value: there "?" is a character and Tab
// rings the bell (see Helper). Without a helper Tab is dropped and "?" is text.
// Bracketed paste (ESC[200~ ... ESC[201~, which a terminal sends around pasted text once the
// program has written ESC[?2004h): what is pasted is text, "?" and Tab included; line ends in it
// still end lines, and the rest of the paste waits as typeahead for the next line. No other key
// acts inside a paste: other control characters and escape sequences are dropped.
// A line holds at most kMaxLineBytes of UTF-8; text beyond that rings the bell (BEL) and is
// dropped, and Enter still ends the line.
// Escape sequences of xterm and VT100 terminals are decoded; unknown ones are dropped whole,
// never echoed. Output uses only CR, CR LF and the ANSI cursor sequences CUU/CUD/CUF/CUB and ED.
// Control characters in the line (a pasted Tab) are drawn in a printable form, Tab as "^I",
// while the line keeps them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// What Tab and "?" offer, supplied by the program that knows the words; the editor only draws.
// Called on the thread that feeds the editor. Texts are UTF-8 and must be safe for a terminal.
class Helper {
 public:
  virtual ~Helper() = default;

  struct Candidate {
    std::string text;    // the whole word
    std::string append;  // written after the word when it is the only candidate
  };
  struct Completion {
    size_t start = 0;  // where the word being completed begins, in bytes of the text given
    std::vector<Candidate> candidates;
  };

  // The candidates for the word that ends at the end of `beforeCursor`; nullopt when none can be
  // had now (the bell rings). One candidate replaces the word (plus its `append`); several
  // complete their common prefix (letter case of ASCII letters ignored), and a second Tab in a
  // row lists them in columns under the line.
  virtual std::optional<Completion> Complete(std::string_view beforeCursor) = 0;

  // Help on the text before the cursor, shown under the line (a line feed ends each line); nullopt rings
  // the bell. The line is drawn again as it was.
  virtual std::optional<std::string> Help(std::string_view beforeCursor) = 0;

  // Whether the cursor, with `beforeCursor` before it, stands in text that the user is typing
  // (for MML: in a value, or inside quotes or brackets). There a typed "?" goes into the line as
  // a character and Tab rings the bell; neither Help nor Complete is asked. The answer must
  // depend on the text alone, and text with a "?" added to it must still be text: the editor
  // does not ask again while the line before the cursor has not changed otherwise, so that a
  // run of keys costs in proportion to the line once, not once a key.
  virtual bool InText(std::string_view beforeCursor) = 0;
};

enum class EventKind {
  kNeedInput,   // every byte fed so far has been used; feed more
  kLine,        // the user pressed Enter; `line` holds the text (UTF-8, without the line end)
  kEndOfInput,  // Ctrl-D on an empty line
  kInterrupt,   // Ctrl-C
};

struct Event {
  EventKind kind = EventKind::kNeedInput;
  std::string line;
};

class LineEditor {
 public:
  static constexpr int kDefaultWidth = 80;
  static constexpr int kDefaultHeight = 24;
  static constexpr size_t kHistoryLimit = 100;
  // A command line is short; the cap keeps a paste of any size from costing more than this.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  explicit LineEditor(std::string prompt);

  // Begins reading a new line: returns the prompt to write. Call before feeding a line's input
  // and again after each event that ends a line.
  std::string Start();

  // Queues bytes typed by the user. Input beyond one line stays queued for the next line.
  void Feed(std::string_view bytes);

  // Consumes queued input until a line ends, the input ends, or nothing is left; the bytes to
  // write to the terminal are appended to `out`.
  Event Next(std::string& out);

  // Follows a change of the terminal's size; a line being edited is redrawn into `out`.
  // Values below 1 keep the current value.
  void Resize(int width, int height, std::string& out);

  int width() const { return width_; }
  int height() const { return height_; }

  // Tab and "?" ask `helper` from now on (nullptr: nobody). The helper must outlive the editor
  // or be unset first.
  void SetHelper(Helper* helper) { helper_ = helper; }

  // Candidates listed after a second Tab at most; a line says how many more there were.
  static constexpr size_t kMaxListed = 1000;

  // The lines entered, newest first (at most the history limit, empty lines left out).
  const std::deque<std::u32string>& history() const { return history_; }

  // Replaces the history with `lines` (oldest first, as a history file holds them) and keeps
  // the last `limit` lines from now on (kHistoryLimit until this is called). Empty lines are
  // left out; call between lines.
  void LoadHistory(const std::vector<std::string>& lines, size_t limit);

 private:
  enum class Key {
    kNone,
    kText,
    kEnter,
    kBackspace,
    kDelete,
    kLeft,
    kRight,
    kHome,
    kEnd,
    kUp,
    kDown,
    kWordLeft,
    kWordRight,
    kKillToEnd,
    kKillToStart,
    kKillWord,
    kCtrlD,
    kCtrlC,
    kRedraw,
    kTab,
    kHelp,
    kSearch,      // Ctrl-R
    kCancel,      // Ctrl-G
    kPasteStart,  // ESC[200~
    kPasteEnd,    // ESC[201~
  };
  struct Decoded {
    Key key = Key::kNone;
    char32_t ch = 0;
    size_t length = 0;  // bytes consumed; 0 when the input so far is an incomplete sequence
  };

  Decoded Decode(std::string_view input) const;
  Decoded DecodeEscape(std::string_view input) const;
  Decoded DecodePasted(std::string_view input) const;  // inside a bracketed paste
  Event Apply(const Decoded& d, std::string& out);

  // Screen handling. Positions are counted in terminal cells from the start of the prompt.
  struct Cell {
    int row = 0;
    int col = 0;
  };
  Cell PositionOf(size_t index);  // where character `index` of the line starts
  // Forgets the layout (and the UTF-8 text kept for the helper) from character `index` on, after
  // the line changed there.
  void LayoutChangedFrom(size_t index);
  void MoveTo(Cell target, std::string& out);
  void WriteFrom(size_t index, std::string& out);  // redraws from `index` to the end
  void Draw(char32_t ch, std::string& out);        // one character of the line, at cursor_
  // Edits and cursor moves change the line at once but the screen only in Flush, at the end of
  // the input at hand: a paste of keys then redraws the line once, not once per key, and the
  // work stays in proportion to the input and the line, however the two combine. Typing at the
  // end of an up-to-date line is echoed as it comes.
  void Insert(std::u32string_view text, std::string& out);
  void Erase(size_t from, size_t to);
  void SetCursor(size_t index);
  void ReplaceLine(std::u32string text);
  void Flush(std::string& out);
  void Redraw(std::string& out);
  void AddHistory(const std::u32string& line);
  void Complete(std::string& out);
  void ShowHelp(std::string& out);
  // Asks the helper whether the cursor stands in text, unless it has said so for the line before
  // the cursor as it is.
  bool InText();
  // The line before the cursor in UTF-8, for the helper. Kept from one question to the next and
  // made again only from where the line changed, or the cursor moved back to.
  const std::string& BeforeCursor();
  // Writes `text` on the lines under the line being edited, then draws the prompt and the line
  // again with the cursor where it was.
  void ShowBelow(std::string_view text, std::string& out);
  // Reverse search: the search prompt stands in for the prompt while it lasts.
  void BeginSearch(std::string& out);
  void SearchFrom(size_t index, std::string& out);  // the newest match at index or older
  void EndSearch(bool keepMatch, std::string& out);
  void ShowSearch(std::string& out);
  // Draws the prompt and the line anew from the first row of the prompt, which cursor_ leads
  // back to; the screen must be up to date (nothing waiting for Flush).
  void RedrawInPlace(std::string& out);
  // Writes the prompt and then the whole line, the terminal's cursor being at the start of a row,
  // and puts the cursor back at pos_; the line, pos_ and the history walk stay as they were.
  void DrawPromptAndLine(std::string& out);

  std::string prompt_;
  std::u32string promptChars_;
  std::u32string line_;
  size_t lineBytes_ = 0;  // the UTF-8 length of line_
  size_t pos_ = 0;        // cursor index into line_
  Cell cursor_;           // where the terminal's cursor is now
  static constexpr size_t kNotStale = static_cast<size_t>(-1);
  size_t staleFrom_ = kNotStale;  // the screen shows line_ right only before this index
  bool cursorStale_ = false;      // the terminal's cursor is not yet where pos_ is
  // Where the prompt and the first k * kLayoutStride characters of the line end (before the
  // next character wraps), for the k known so far: a cursor key on a long line then walks at
  // most kLayoutStride characters instead of the whole line, which mattered when a client sends
  // each key in a packet of its own.
  static constexpr size_t kLayoutStride = 256;
  std::vector<Cell> layout_;
  int width_ = kDefaultWidth;
  int height_ = kDefaultHeight;
  bool editing_ = false;  // between Start and the event that ends the line

  std::string pending_;                 // fed and not yet decoded
  bool lastWasCarriageReturn_ = false;  // an LF right after a CR is part of the same Enter
  // Between the marks of a bracketed paste; it outlasts the lines the paste holds.
  bool pasting_ = false;

  std::deque<std::u32string> history_;
  int historyIndex_ = -1;  // -1: editing the new line; otherwise an index into history_
  std::u32string draft_;   // the new line, kept while walking the history

  size_t historyLimit_ = kHistoryLimit;

  bool searching_ = false;
  bool searchFailed_ = false;
  std::u32string query_;
  int matchIndex_ = -1;  // the history entry shown, -1 for none yet
  std::string savedPrompt_;
  std::u32string savedLine_;
  size_t savedPos_ = 0;

  Helper* helper_ = nullptr;
  uint64_t lineChanges_ = 0;  // counts every change of line_
  std::string utf8_;          // line_ up to utf8Chars_ in UTF-8
  size_t utf8Chars_ = 0;
  // The helper took the text before textPos_ for text when lineChanges_ was textChanges_.
  uint64_t textChanges_ = static_cast<uint64_t>(-1);
  size_t textPos_ = 0;
  bool lastWasTab_ = false;  // the key before was a Tab: another one lists the candidates
  bool listNext_ = false;    // this Tab is the second in a row
};

// Text for the terminal: every line feed is sent as carriage return plus line feed, also one
// that already follows a carriage return.
std::string CrLf(std::string_view text);

std::string ToUtf8(std::u32string_view text);

}  // namespace term
