// What the MML shell offers on Tab and on "?": the words that may stand at the cursor, and help
// on the command being typed, both from the rows of the command dictionary.
//
// An index is built once from a set of rows and then only read; any thread may read it. Texts
// come from the database as they are: the caller makes them safe before they reach a terminal.
// Operations and objects match without regard to ASCII letter case, as the dictionary lookup
// does; parameter names match exactly, as the alias step does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dborm/records.h"
#include "lib/mml/nesting.h"

namespace mmlgw::mmlp {

struct CompletionWord {
  std::string text;    // the whole word
  std::string append;  // written after the word when it is the only candidate: " " or "="
};

struct Completion {
  size_t start = 0;  // where the word being completed begins, in bytes of the text before the cursor
  std::vector<CompletionWord> words;  // sorted, each once; empty when nothing fits there
};

// Whether the end of `beforeCursor` stands in a value being typed: inside quotes or brackets, or
// after a parameter's "=" once anything but blanks follows it, until the next "," or ";" that
// separates. Right after the "=" (blanks aside) the value has not begun.
bool InValue(std::string_view beforeCursor);

// InValue for the line of one shell, asked at keys while the line grows at its end: the scan of
// the text asked about last is kept, and a text that begins with it is scanned on from there.
// One thread at a time.
class ValueScanner {
 public:
  bool InValue(std::string_view beforeCursor);

 private:
  struct State {
    Nesting nesting;
    bool colon = false;   // the command's ":" has come
    bool equals = false;  // the parameter's "=" has come
    bool begun = false;   // and something after it
  };
  void Take(char c);

  std::string scanned_;
  State state_;
};

class CommandIndex {
 public:
  // The built-in words of the shell that complete as a first word.
  static const std::vector<std::string>& BuiltinWords();

  // Parameter descriptions are decoded when a command's parameters are wanted; a command whose
  // descriptions cannot be decoded shows none.
  explicit CommandIndex(std::vector<dborm::MmlCommandEntry> rows);

  // The candidates for the word that ends at the end of `beforeCursor` (the text of the line up
  // to the cursor): the first word of a command (after a ";" as well) completes to built-in
  // words and operations, the second to the objects of that operation, a word after ":" or ","
  // to the parameter names of that command. Inside a value, inside quotes or after the second
  // word, nothing.
  Completion Complete(std::string_view beforeCursor) const;

  // Help on what is typed before the cursor: the built-in words and the operations on an empty
  // command, the objects of an operation with their display names after one word, the command's
  // display name and its parameters after two, and after a parameter's "=" the display name and
  // that parameter alone (all of them, after a line saying so, when the command has no such
  // parameter). Lines end in "\n".
  std::string Help(std::string_view beforeCursor) const;

 private:
  struct Command {
    std::string foldedOperation;
    std::string foldedObject;
    dborm::MmlCommandEntry row;
  };
  static std::vector<dborm::MmlParamDesc> ParamsOf(const Command& command);
  // The rows of `operation` (any case), in the order of their objects.
  std::vector<const Command*> ObjectsOf(std::string_view operation) const;
  const Command* Find(std::string_view operation, std::string_view object) const;

  std::vector<Command> commands_;             // sorted by folded operation, then folded object
  std::vector<std::string> operations_;       // each once, as first met
};

}  // namespace mmlgw::mmlp
