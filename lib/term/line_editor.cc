#include "lib/term/line_editor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/term/cell_width.h"
#include "lib/term/columns.h"
#include "lib/text/utf8.h"

namespace term {
namespace {

constexpr char kEsc = '\x1b';
// Longer control sequences than this are not typed by any keyboard; drop them as garbage.
constexpr size_t kMaxSequence = 32;

// Each bad byte is one U+FFFD; a sequence cut off at the end is one for the rest.
std::u32string FromUtf8(std::string_view text) {
  std::u32string result;
  while (!text.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(text);
    result += c.ch;
    text.remove_prefix(c.status == text::Utf8Status::kIncomplete ? text.size() : c.size);
  }
  return result;
}

bool IsSpace(char32_t ch) { return ch == U' ' || ch == U'\t'; }

size_t Utf8Length(std::u32string_view text) {
  size_t length = 0;
  for (char32_t ch : text) length += text::Utf8Size(ch);
  return length;
}

// C0 controls, DEL and C1 controls: never written to the terminal as they are.
bool IsControl(char32_t ch) { return ch < 0x20 || (ch >= 0x7f && ch < 0xa0); }

// The printable form a control character of the line is drawn in, the one TerminalSafe gives
// ("^I" for Tab, "^?" for DEL, "\u0085" for C1). Forms are ASCII: a byte is a cell.
std::string ControlForm(char32_t ch) {
  if (ch < 0x20) return {'^', static_cast<char>(ch + 0x40)};
  if (ch == 0x7f) return "^?";
  constexpr char kHex[] = "0123456789ABCDEF";
  return {'\\', 'u', '0', '0', kHex[(ch >> 4) & 0xf], kHex[ch & 0xf]};
}

// The first line feed from `from` on, or `end`.
const char* NextFeed(const char* from, const char* end) {
  // The data pointer of an empty view may be null, which memchr must not be given even for a
  // length of zero.
  if (from == end) return end;
  const void* feed = std::memchr(from, '\n', static_cast<size_t>(end - from));
  return feed != nullptr ? static_cast<const char*>(feed) : end;
}

}  // namespace

std::string CrLf(std::string_view text) {
  // Every answer shown passes here, tables of many kilobytes among them.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  size_t feeds = 0;
  for (const char* p = NextFeed(begin, end); p != end; p = NextFeed(p + 1, end)) ++feeds;
  std::string out;
  out.resize_and_overwrite(text.size() + feeds, [&](char* buffer, size_t) {
    char* w = buffer;
    for (const char* r = begin;;) {
      const char* feed = NextFeed(r, end);
      w = std::copy(r, feed, w);
      if (feed == end) break;
      *w++ = '\r';
      *w++ = '\n';
      r = feed + 1;
    }
    return static_cast<size_t>(w - buffer);
  });
  return out;
}

std::string ToUtf8(std::u32string_view text) {
  // The line before the cursor goes through here at every Tab, "?" and Enter.
  std::string out;
  out.reserve(text.size());
  for (char32_t ch : text) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      text::AppendUtf8(out, ch);
    }
  }
  return out;
}

// Members are initialised in the order of their declaration, so prompt_ has to be declared before
// promptChars_.
LineEditor::LineEditor(std::string prompt)
    : prompt_(std::move(prompt)), promptChars_(FromUtf8(prompt_)) {}

std::string LineEditor::Start() {
  line_.clear();
  ++lineChanges_;
  utf8_.clear();
  utf8Chars_ = 0;
  lineBytes_ = 0;
  pos_ = 0;
  historyIndex_ = -1;
  draft_.clear();
  editing_ = true;
  std::string out = prompt_;
  cursor_ = {0, 0};
  staleFrom_ = kNotStale;
  cursorStale_ = false;
  layout_.clear();
  for (char32_t ch : promptChars_) {
    const int w = CellWidth(ch);
    if (w == 0) continue;
    if (cursor_.col + w > width_) cursor_ = {cursor_.row + 1, 0};
    cursor_.col += w;
  }
  if (cursor_.col >= width_) {
    // The terminal holds the cursor on the last column until the next character; make the
    // wrap happen now so that cursor movements start from a known cell.
    out += "\r\n";
    cursor_ = {cursor_.row + 1, 0};
  }
  return out;
}

void LineEditor::Feed(std::string_view bytes) { pending_.append(bytes); }

Event LineEditor::Next(std::string& out) {
  size_t used = 0;
  Event event;
  std::u32string text;  // a run of typed or pasted characters, inserted together
  size_t textBytes = 0;
  bool full = false;  // some of that run did not fit in the line
  while (used < pending_.size()) {
    const Decoded d = Decode(std::string_view(pending_).substr(used));
    if (d.length == 0) break;  // the rest is the start of a sequence; wait for more bytes
    used += d.length;
    if (d.key == Key::kText && searching_) {
      lastWasCarriageReturn_ = false;
      lastWasTab_ = false;
      if (IsControl(d.ch)) continue;  // the search prompt shows the query as it stands
      if (query_.size() < kMaxLineBytes / 4) query_ += d.ch;
      SearchFrom(matchIndex_ < 0 ? 0 : static_cast<size_t>(matchIndex_), out);
      continue;
    }
    if (d.key == Key::kText) {
      lastWasCarriageReturn_ = false;
      lastWasTab_ = false;
      if (!full && lineBytes_ + textBytes + text::Utf8Size(d.ch) <= kMaxLineBytes) {
        text += d.ch;
        textBytes += text::Utf8Size(d.ch);
      } else {
        full = true;  // the rest of the run goes too, even a character that would still fit
      }
      continue;
    }
    if (!text.empty()) Insert(text, out);
    text.clear();
    textBytes = 0;
    if (full) out += '\a';
    full = false;
    event = Apply(d, out);
    if (event.kind != EventKind::kNeedInput) break;
  }
  if (!text.empty()) Insert(text, out);
  if (full) out += '\a';
  Flush(out);
  pending_.erase(0, used);
  return event;
}

LineEditor::Decoded LineEditor::Decode(std::string_view input) const {
  if (pasting_) return DecodePasted(input);
  const auto byte = static_cast<unsigned char>(input[0]);
  switch (byte) {
    case 0x1b:
      return DecodeEscape(input);
    case 0x01:
      return {Key::kHome, 0, 1};
    case 0x02:
      return {Key::kLeft, 0, 1};
    case 0x03:
      return {Key::kCtrlC, 0, 1};
    case 0x04:
      return {Key::kCtrlD, 0, 1};
    case 0x05:
      return {Key::kEnd, 0, 1};
    case 0x06:
      return {Key::kRight, 0, 1};
    case 0x08:
    case 0x7f:
      return {Key::kBackspace, 0, 1};
    case 0x0b:
      return {Key::kKillToEnd, 0, 1};
    case 0x0c:
      return {Key::kRedraw, 0, 1};
    case '\r':
      return {Key::kEnter, U'\r', 1};
    case '\n':
      return {Key::kEnter, U'\n', 1};
    case 0x0e:
      return {Key::kDown, 0, 1};
    case 0x10:
      return {Key::kUp, 0, 1};
    case 0x15:
      return {Key::kKillToStart, 0, 1};
    case 0x17:
      return {Key::kKillWord, 0, 1};
    case '\t':
      return {helper_ != nullptr ? Key::kTab : Key::kNone, 0, 1};
    case 0x12:
      return {Key::kSearch, 0, 1};
    case 0x07:
      return {Key::kCancel, 0, 1};
    case '?':
      if (helper_ != nullptr) return {Key::kHelp, U'?', 1};
      break;
    default:
      break;
  }
  if (byte < 0x20) return {Key::kNone, 0, 1};  // other control characters, Tab included
  const text::Utf8Char c = text::DecodeUtf8(input);
  if (c.status == text::Utf8Status::kIncomplete) return {Key::kNone, 0, 0};
  return {Key::kText, c.ch, c.size};
}

LineEditor::Decoded LineEditor::DecodeEscape(std::string_view input) const {
  if (input.size() < 2) return {Key::kNone, 0, 0};
  const char kind = input[1];
  if (kind == kEsc) return {Key::kNone, 0, 1};  // a lone Escape key, then a new sequence
  if (kind == 'O') {  // SS3: cursor keys in application mode, Home/End of some terminals
    if (input.size() < 3) return {Key::kNone, 0, 0};
    switch (input[2]) {
      case 'A':
        return {Key::kUp, 0, 3};
      case 'B':
        return {Key::kDown, 0, 3};
      case 'C':
        return {Key::kRight, 0, 3};
      case 'D':
        return {Key::kLeft, 0, 3};
      case 'H':
        return {Key::kHome, 0, 3};
      case 'F':
        return {Key::kEnd, 0, 3};
      default:
        return {Key::kNone, 0, 3};
    }
  }
  if (kind != '[') {  // Alt plus a key
    if (kind == 'b') return {Key::kWordLeft, 0, 2};
    if (kind == 'f') return {Key::kWordRight, 0, 2};
    if (kind == 0x7f) return {Key::kKillWord, 0, 2};
    return {Key::kNone, 0, 2};
  }
  // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
  size_t i = 2;
  while (i < input.size() && input[i] >= 0x20 && input[i] <= 0x3F) {
    if (i >= kMaxSequence) return {Key::kNone, 0, i};
    ++i;
  }
  if (i == input.size()) return {Key::kNone, 0, 0};
  const char final = input[i];
  if (final < 0x40 || final > 0x7E) return {Key::kNone, 0, i};  // broken: drop what came before
  const std::string_view params = input.substr(2, i - 2);
  const size_t length = i + 1;
  // A modifier (";5" Ctrl, ";3" Alt) on Left/Right moves by words.
  const bool modified = params.find(';') != std::string_view::npos;
  switch (final) {
    case 'A':
      return {Key::kUp, 0, length};
    case 'B':
      return {Key::kDown, 0, length};
    case 'C':
      return {modified ? Key::kWordRight : Key::kRight, 0, length};
    case 'D':
      return {modified ? Key::kWordLeft : Key::kLeft, 0, length};
    case 'H':
      return {Key::kHome, 0, length};
    case 'F':
      return {Key::kEnd, 0, length};
    case '~':
      if (params == "1" || params == "7") return {Key::kHome, 0, length};
      if (params == "4" || params == "8") return {Key::kEnd, 0, length};
      if (params == "3") return {Key::kDelete, 0, length};
      if (params == "200") return {Key::kPasteStart, 0, length};
      if (params == "201") return {Key::kPasteEnd, 0, length};
      return {Key::kNone, 0, length};  // Insert, PageUp/PageDown, function keys
    default:
      return {Key::kNone, 0, length};
  }
}

LineEditor::Decoded LineEditor::DecodePasted(std::string_view input) const {
  const auto byte = static_cast<unsigned char>(input[0]);
  switch (byte) {
    case '\r':
      return {Key::kEnter, U'\r', 1};
    case '\n':
      return {Key::kEnter, U'\n', 1};
    case '\t':
      return {Key::kText, U'\t', 1};
    case 0x1b: {
      // Only the end mark counts. Pasted terminal output may hold colour sequences: a CSI goes
      // whole, any other Escape alone, and the text after it stays text.
      if (input.size() < 2) return {Key::kNone, 0, 0};
      if (input[1] != '[') return {Key::kNone, 0, 1};
      const Decoded d = DecodeEscape(input);
      return {d.key == Key::kPasteEnd ? Key::kPasteEnd : Key::kNone, 0, d.length};
    }
    default:
      break;
  }
  // Other control characters would be editing keys if typed; pasted, they are nothing.
  if (byte < 0x20 || byte == 0x7f) return {Key::kNone, 0, 1};
  const text::Utf8Char c = text::DecodeUtf8(input);
  if (c.status == text::Utf8Status::kIncomplete) return {Key::kNone, 0, 0};
  return {Key::kText, c.ch, c.size};
}

Event LineEditor::Apply(const Decoded& d, std::string& out) {
  const bool afterCarriageReturn = lastWasCarriageReturn_;
  lastWasCarriageReturn_ = d.key == Key::kEnter && d.ch == U'\r';
  const bool afterTab = lastWasTab_;
  lastWasTab_ = d.key == Key::kTab;
  if (searching_) {
    switch (d.key) {
      case Key::kNone:
      case Key::kText:
      case Key::kPasteStart:  // the search goes on with the pasted text as typed
      case Key::kPasteEnd:
        break;
      case Key::kSearch:
        SearchFrom(matchIndex_ < 0 ? 0 : static_cast<size_t>(matchIndex_) + 1, out);
        return {};
      case Key::kBackspace:
        if (!query_.empty()) query_.pop_back();
        SearchFrom(0, out);
        return {};
      case Key::kCancel:
      case Key::kCtrlC:
        EndSearch(false, out);
        return {};
      default:
        EndSearch(true, out);  // then the key acts on the line taken
        break;
    }
  }
  switch (d.key) {
    case Key::kNone:
      break;
    case Key::kText:  // Next inserts text in runs, under the cap
      break;
    case Key::kPasteStart:
    case Key::kPasteEnd:
      pasting_ = d.key == Key::kPasteStart;
      break;
    case Key::kEnter: {
      if (d.ch == U'\n' && afterCarriageReturn) break;  // CR LF is one Enter
      SetCursor(line_.size());
      Flush(out);
      out += "\r\n";
      Event event{EventKind::kLine, ToUtf8(line_)};
      AddHistory(line_);
      line_.clear();
      LayoutChangedFrom(0);
      lineBytes_ = 0;
      pos_ = 0;
      editing_ = false;
      return event;
    }
    case Key::kBackspace:
      if (pos_ > 0) Erase(pos_ - 1, pos_);
      break;
    case Key::kDelete:
      if (pos_ < line_.size()) Erase(pos_, pos_ + 1);
      break;
    case Key::kCtrlD:
      if (line_.empty()) {
        Flush(out);
        out += "\r\n";
        editing_ = false;
        return {EventKind::kEndOfInput, ""};
      }
      if (pos_ < line_.size()) Erase(pos_, pos_ + 1);
      break;
    case Key::kCtrlC:
      SetCursor(line_.size());
      Flush(out);
      out += "^C\r\n";
      editing_ = false;
      return {EventKind::kInterrupt, ""};
    case Key::kLeft:
      if (pos_ > 0) SetCursor(pos_ - 1);
      break;
    case Key::kRight:
      if (pos_ < line_.size()) SetCursor(pos_ + 1);
      break;
    case Key::kHome:
      SetCursor(0);
      break;
    case Key::kEnd:
      SetCursor(line_.size());
      break;
    case Key::kWordLeft: {
      size_t i = pos_;
      while (i > 0 && IsSpace(line_[i - 1])) --i;
      while (i > 0 && !IsSpace(line_[i - 1])) --i;
      SetCursor(i);
      break;
    }
    case Key::kWordRight: {
      size_t i = pos_;
      while (i < line_.size() && IsSpace(line_[i])) ++i;
      while (i < line_.size() && !IsSpace(line_[i])) ++i;
      SetCursor(i);
      break;
    }
    case Key::kKillToEnd:
      if (pos_ < line_.size()) Erase(pos_, line_.size());
      break;
    case Key::kKillToStart:
      if (pos_ > 0) Erase(0, pos_);
      break;
    case Key::kKillWord: {
      size_t i = pos_;
      while (i > 0 && IsSpace(line_[i - 1])) --i;
      while (i > 0 && !IsSpace(line_[i - 1])) --i;
      if (i < pos_) Erase(i, pos_);
      break;
    }
    case Key::kUp:
      if (historyIndex_ + 1 < static_cast<int>(history_.size())) {
        if (historyIndex_ == -1) draft_ = line_;
        ++historyIndex_;
        ReplaceLine(history_[historyIndex_]);
      }
      break;
    case Key::kDown:
      if (historyIndex_ >= 0) {
        --historyIndex_;
        ReplaceLine(historyIndex_ < 0 ? draft_ : history_[historyIndex_]);
      }
      break;
    case Key::kRedraw:
      Redraw(out);
      break;
    case Key::kTab: {
      if (InText()) {  // a value is the user's own: nothing to complete
        out += '\a';
        break;
      }
      if (afterTab) {
        lastWasTab_ = false;
        listNext_ = true;
      }
      Complete(out);
      listNext_ = false;
      break;
    }
    case Key::kSearch:
      BeginSearch(out);
      break;
    case Key::kCancel:
      break;
    case Key::kHelp: {
      // A full line takes no "?", and gives no help either: a paste of "?"s would draw all of
      // its 64 KiB again for each.
      if (lineBytes_ + 1 > kMaxLineBytes) {
        out += '\a';
        break;
      }
      if (InText()) {
        Insert(U"?", out);
        // Text with a "?" after it is still text (see Helper::InText).
        textChanges_ = lineChanges_;
        textPos_ = pos_;
      } else {
        ShowHelp(out);
      }
      break;
    }
  }
  return {};
}

namespace {

char32_t FoldAscii(char32_t ch) { return ch >= U'A' && ch <= U'Z' ? ch - U'A' + U'a' : ch; }

}  // namespace

const std::string& LineEditor::BeforeCursor() {
  if (pos_ > utf8Chars_) {
    const std::u32string_view more =
        std::u32string_view(line_).substr(utf8Chars_, pos_ - utf8Chars_);
    utf8_.reserve(utf8_.size() + more.size());
    for (char32_t ch : more) text::AppendUtf8(utf8_, ch);
  } else if (pos_ < utf8Chars_) {
    utf8_.resize(
        utf8_.size() == utf8Chars_ ? pos_ : Utf8Length(std::u32string_view(line_).substr(0, pos_)));
  }
  utf8Chars_ = pos_;
  return utf8_;
}

bool LineEditor::InText() {
  if (textChanges_ == lineChanges_ && textPos_ == pos_) return true;
  if (!helper_->InText(BeforeCursor())) return false;
  textChanges_ = lineChanges_;
  textPos_ = pos_;
  return true;
}

void LineEditor::Complete(std::string& out) {
  const std::string before = BeforeCursor();  // the line changes below
  const std::optional<Helper::Completion> completion = helper_->Complete(before);
  if (!completion || completion->candidates.empty() || completion->start > before.size()) {
    out += '\a';
    return;
  }
  const size_t start = FromUtf8(std::string_view(before).substr(0, completion->start)).size();
  const size_t typed = pos_ - start;
  std::u32string replacement;
  const auto& candidates = completion->candidates;
  if (candidates.size() == 1) {
    replacement = FromUtf8(candidates[0].text + candidates[0].append);
  } else {
    std::u32string prefix = FromUtf8(candidates[0].text);
    for (size_t i = 1; i < candidates.size() && !prefix.empty(); ++i) {
      const std::u32string other = FromUtf8(candidates[i].text);
      size_t same = 0;
      while (same < prefix.size() && same < other.size() &&
             FoldAscii(prefix[same]) == FoldAscii(other[same])) {
        ++same;
      }
      prefix.resize(same);
    }
    if (prefix.size() > typed) {
      replacement = std::move(prefix);
    } else if (listNext_) {
      std::vector<std::string> names;
      for (size_t i = 0; i < candidates.size() && i < kMaxListed; ++i) {
        names.push_back(candidates[i].text);
      }
      std::string listing = Columns(names, width_);
      if (candidates.size() > kMaxListed) {
        listing += "(" + std::to_string(candidates.size() - kMaxListed) + " more)\n";
      }
      ShowBelow(listing, out);
      return;
    } else {
      out += '\a';
      lastWasTab_ = true;
      return;
    }
  }
  const std::u32string_view current = std::u32string_view(line_).substr(start, typed);
  if (replacement == current) return;
  if (lineBytes_ - Utf8Length(current) + Utf8Length(replacement) > kMaxLineBytes) {
    out += '\a';
    return;
  }
  Erase(start, pos_);
  Insert(replacement, out);
}

void LineEditor::ShowHelp(std::string& out) {
  const std::optional<std::string> help = helper_->Help(BeforeCursor());
  if (!help) {
    out += '\a';
    return;
  }
  ShowBelow(*help, out);
}

// Writes text below the last row of the line, then draws prompt and line again under it, with the
// cursor back at its old index.
void LineEditor::ShowBelow(std::string_view text, std::string& out) {
  const size_t pos = pos_;
  SetCursor(line_.size());
  Flush(out);
  out += "\r\n";
  out += CrLf(text);
  if (!text.empty() && text.back() != '\n') out += "\r\n";
  pos_ = pos;
  DrawPromptAndLine(out);
}

LineEditor::Cell LineEditor::PositionOf(size_t index) {
  Cell c;
  auto walkPrompt = [&](char32_t ch) {
    const int w = CellWidth(ch);
    if (w == 0) return;
    if (c.col + w > width_) c = {c.row + 1, 0};  // the terminal wraps before a character
    c.col += w;                                  // that does not fit
  };
  auto walk = [&](char32_t ch) {  // as Draw draws it
    if (!IsControl(ch)) return walkPrompt(ch);
    for (size_t cells = ControlForm(ch).size(); cells > 0; --cells) {
      if (c.col + 1 > width_) c = {c.row + 1, 0};
      ++c.col;
    }
  };
  if (layout_.empty()) {
    for (char32_t ch : promptChars_) walkPrompt(ch);
    layout_.push_back(c);
  }
  const size_t end = std::min(index, line_.size());
  const size_t known = std::min(end / kLayoutStride, layout_.size() - 1);
  c = layout_[known];
  for (size_t i = known * kLayoutStride; i < end; ++i) {
    walk(line_[i]);
    if ((i + 1) % kLayoutStride == 0 && (i + 1) / kLayoutStride == layout_.size()) {
      layout_.push_back(c);
    }
  }
  const int next = index < line_.size() ? std::max(CellWidth(line_[index]), 1) : 1;
  if (c.col + next > width_) c = {c.row + 1, 0};
  return c;
}

// Moves relative to cursor_, which must match the terminal: from row 2, column 5 to row 0, column
// 7 it writes two up and two right.
void LineEditor::MoveTo(Cell target, std::string& out) {
  if (target.row < cursor_.row) {
    out += "\x1b[" + std::to_string(cursor_.row - target.row) + "A";
  } else if (target.row > cursor_.row) {
    out += "\x1b[" + std::to_string(target.row - cursor_.row) + "B";
  }
  if (target.col == 0 && cursor_.col != 0) {
    out += '\r';
  } else if (target.col > cursor_.col) {
    out += "\x1b[" + std::to_string(target.col - cursor_.col) + "C";
  } else if (target.col < cursor_.col) {
    out += "\x1b[" + std::to_string(cursor_.col - target.col) + "D";
  }
  cursor_ = target;
}

void LineEditor::WriteFrom(size_t index, std::string& out) {
  MoveTo(PositionOf(index), out);
  for (size_t i = index; i < line_.size(); ++i) Draw(line_[i], out);
  if (cursor_.col >= width_) {
    out += "\r\n";
    cursor_ = {cursor_.row + 1, 0};
  }
  out += "\x1b[J";  // clear what is left of a longer former line
  MoveTo(PositionOf(pos_), out);
}

void LineEditor::Draw(char32_t ch, std::string& out) {
  if (IsControl(ch)) {
    // The form's cells are characters of their own and may wrap between them, as typed text.
    for (char cell : ControlForm(ch)) {
      if (cursor_.col + 1 > width_) cursor_ = {cursor_.row + 1, 0};
      out += cell;
      ++cursor_.col;
    }
    return;
  }
  const int w = CellWidth(ch);
  if (w > 0 && cursor_.col + w > width_) {
    // A wide character that does not fit: the terminal leaves the last cell empty.
    cursor_ = {cursor_.row + 1, 0};
  }
  text::AppendUtf8(out, ch);
  cursor_.col += w;
}

void LineEditor::LayoutChangedFrom(size_t index) {
  ++lineChanges_;
  if (index < utf8Chars_) {
    // Cut back cheaply while the text is ASCII; otherwise made again at the next question.
    utf8Chars_ = utf8_.size() == utf8Chars_ ? index : 0;
    utf8_.resize(utf8Chars_);
  }
  // layout_[k] depends on the characters before k * kLayoutStride only.
  layout_.resize(std::min(layout_.size(), index / kLayoutStride + 1));
}

void LineEditor::Insert(std::u32string_view text, std::string& out) {
  const size_t at = pos_;
  line_.insert(at, text);
  LayoutChangedFrom(at);
  lineBytes_ += Utf8Length(text);
  pos_ += text.size();
  if (pos_ < line_.size() || staleFrom_ != kNotStale || cursorStale_) {
    staleFrom_ = std::min(staleFrom_, at);
    return;
  }
  // Typing at the end of the line, the common case: echo the characters alone.
  for (char32_t ch : text) {
    Draw(ch, out);
    if (cursor_.col >= width_) {
      out += "\r\n";
      cursor_ = {cursor_.row + 1, 0};
    }
  }
}

// Removes [from, to) and leaves pos_ at from. The bytes are counted while the characters are still
// there. The smallest stale index is kept, so one drawing covers several edits.
void LineEditor::Erase(size_t from, size_t to) {
  lineBytes_ -= Utf8Length(std::u32string_view(line_).substr(from, to - from));
  line_.erase(from, to - from);
  LayoutChangedFrom(from);
  pos_ = from;
  staleFrom_ = std::min(staleFrom_, from);
}

// Only marks the move; the mark also keeps a following Insert from echoing at the old cell.
void LineEditor::SetCursor(size_t index) {
  pos_ = index;
  cursorStale_ = true;
}

void LineEditor::ReplaceLine(std::u32string text) {
  line_ = std::move(text);
  LayoutChangedFrom(0);
  lineBytes_ = Utf8Length(line_);
  pos_ = line_.size();
  staleFrom_ = 0;
}

void LineEditor::Flush(std::string& out) {
  if (staleFrom_ != kNotStale) {
    WriteFrom(staleFrom_, out);  // leaves the cursor at pos_
  } else if (cursorStale_) {
    MoveTo(PositionOf(pos_), out);
  }
  staleFrom_ = kNotStale;
  cursorStale_ = false;
}

void LineEditor::Redraw(std::string& out) {
  // Home and clear leave the terminal's cursor at the top left, which matches the row 0, column 0
  // that Start sets.
  out += "\x1b[H\x1b[2J";
  DrawPromptAndLine(out);
}

// A size of zero or less leaves the old one in place, and a new height alone redraws nothing.
void LineEditor::Resize(int width, int height, std::string& out) {
  if (height > 0) height_ = height;
  if (width <= 0 || width == width_) return;
  if (!editing_) {
    width_ = width;
    layout_.clear();
    return;
  }
  // cursor_ still says where the old width put the cursor, which is what the way back to the
  // prompt's first row needs; the drawing after it is laid out for the new width.
  width_ = width;
  RedrawInPlace(out);
}

// The newest line goes to the front, index 0. Empty lines are skipped and repeated ones kept; with
// a limit of 0 the line is dropped again at once.
void LineEditor::AddHistory(const std::u32string& line) {
  if (line.empty()) return;
  history_.push_front(line);
  while (history_.size() > historyLimit_) history_.pop_back();
}

// Takes lines from oldest to newest, since each goes to the front: a, b, c with a limit of 2
// leaves c, b.
void LineEditor::LoadHistory(const std::vector<std::string>& lines, size_t limit) {
  historyLimit_ = limit;
  history_.clear();
  for (const std::string& line : lines) AddHistory(FromUtf8(line));
}

// Climbs to the prompt's first row, clears from there down and draws again. cursor_ must still
// hold the position on the screen, so nothing may reset it before this.
void LineEditor::RedrawInPlace(std::string& out) {
  if (cursor_.row > 0) out += "\x1b[" + std::to_string(cursor_.row) + "A";
  out += "\r\x1b[J";
  DrawPromptAndLine(out);
}

void LineEditor::DrawPromptAndLine(std::string& out) {
  // Start() begins a new line; everything it resets but the screen state is put back after it.
  std::u32string line = std::move(line_);
  const size_t lineBytes = lineBytes_;
  const size_t pos = pos_;
  const int historyIndex = historyIndex_;
  std::u32string draft = std::move(draft_);
  std::string utf8 = std::move(utf8_);
  const size_t utf8Chars = utf8Chars_;
  out += Start();
  line_ = std::move(line);
  lineBytes_ = lineBytes;
  pos_ = pos;
  historyIndex_ = historyIndex;
  draft_ = std::move(draft);
  utf8_ = std::move(utf8);
  utf8Chars_ = utf8Chars;
  WriteFrom(0, out);
}

// Sets prompt, line and cursor aside for EndSearch. No entry is looked up until a character or
// another Ctrl-R comes.
void LineEditor::BeginSearch(std::string& out) {
  searching_ = true;
  searchFailed_ = false;
  query_.clear();
  matchIndex_ = -1;
  savedPrompt_ = prompt_;
  savedLine_ = line_;
  savedPos_ = pos_;
  ShowSearch(out);
}

// Looks from index towards older entries. Without a match matchIndex_ stays, so the earlier match
// remains on screen under the failed prompt. An empty query is found in every entry.
void LineEditor::SearchFrom(size_t index, std::string& out) {
  searchFailed_ = true;
  for (size_t i = index; i < history_.size(); ++i) {
    if (history_[i].find(query_) != std::u32string::npos) {
      matchIndex_ = static_cast<int>(i);
      searchFailed_ = false;
      break;
    }
  }
  if (searchFailed_) out += '\a';
  ShowSearch(out);
}

// Puts the query into prompt_ and the match into line_, so the usual drawing code shows the
// search. The cursor goes to where the query begins in the line, or to the end when it is not
// found.
void LineEditor::ShowSearch(std::string& out) {
  prompt_ = (searchFailed_ ? "(failed reverse-i-search)`" : "(reverse-i-search)`") +
            ToUtf8(query_) + "': ";
  promptChars_ = FromUtf8(prompt_);
  line_ = matchIndex_ < 0 ? savedLine_ : history_[matchIndex_];
  lineBytes_ = Utf8Length(line_);
  LayoutChangedFrom(0);
  const size_t at = query_.empty() ? std::u32string::npos : line_.find(query_);
  pos_ = at == std::u32string::npos ? line_.size() : at;
  staleFrom_ = kNotStale;
  cursorStale_ = false;
  RedrawInPlace(out);
}

// With keepMatch and a match, line_ and pos_ stay as ShowSearch left them, so the key that ended
// the search acts on the matched text; otherwise the line and cursor from before the search
// return.
void LineEditor::EndSearch(bool keepMatch, std::string& out) {
  searching_ = false;
  prompt_ = savedPrompt_;
  promptChars_ = FromUtf8(prompt_);
  if (!keepMatch || matchIndex_ < 0) {
    line_ = savedLine_;
    pos_ = savedPos_;
  }
  lineBytes_ = Utf8Length(line_);
  LayoutChangedFrom(0);
  staleFrom_ = kNotStale;
  cursorStale_ = false;
  RedrawInPlace(out);
}

}  // namespace term
