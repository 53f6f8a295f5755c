// The dictionary as one typed line sees it.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/mml/dictionary.h"

namespace mmlgw::mmlp {

// Looking up a command also reads its map row (Dictionary::GetMmlCommandAndMap: one statement
// on the database), and the translation of that command then finds the row here instead of
// asking the database again. Parsing a line looks up all of its commands before the first is
// translated, so the map rows of the line's first kMaxKeptMapRows commands are kept until this
// object goes; the commands after those are looked up as before, one row at a time, so that a
// line of thousands of commands does not hold thousands of rows.
//
// Made for one line and dropped after it: a change of the dictionary shows at the next line.
// Within a line every row is as it was when the line was parsed (before, a map row was read when
// its command was translated, after the commands before it had run). Used by one thread;
// `source` must outlive it.
class LineDictionary final : public Dictionary {
 public:
  static constexpr size_t kMaxKeptMapRows = 16;

  explicit LineDictionary(const Dictionary& source) : source_(source) {}

  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const override;
  // The row read with the command, failure included; a command not looked up is asked for.
  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const override;

 private:
  using Key = std::pair<std::string, std::string>;  // operation, object as looked up

  const Dictionary& source_;
  mutable std::map<Key, std::expected<std::optional<dborm::MmlHttpMap>, std::string>> maps_;
};

}  // namespace mmlgw::mmlp
