// Text that the gateway did not write itself (answers of the management API, values that SNMP
// managers set, banners of SSH clients) made safe to show: on an operator's terminal a control
// character could set the window title, clear the screen or draw a fake prompt, and in a log a
// line feed could forge a whole entry.
//
// C0 control characters (U+0000 to U+001F) become caret forms ("^[" for ESC, "^M" for CR), DEL
// becomes "^?", and C1 control characters (U+0080 to U+009F, two bytes in UTF-8) become "\u0080"
// to "\u009F". TAB, and LF where lines are allowed, stay as they are. Every other byte, invalid
// UTF-8 included, is copied unchanged: a lone byte of 0x80 to 0x9F is not a control character to
// a UTF-8 terminal. The forms are printable ASCII, so making safe text safe again changes nothing.
//
// Pure functions; any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace text {

// For a terminal, where line feeds are wanted.
std::string TerminalSafe(std::string_view text);
bool IsTerminalSafe(std::string_view text);

// For one entry of a log: as TerminalSafe, and CR and LF written as "\r" and "\n".
std::string LogLineSafe(std::string_view text);
bool IsLogLineSafe(std::string_view text);

}  // namespace text
