// An in-memory command dictionary for unit tests of the MML engine.
#pragma once

#include <map>
#include <stop_token>
#include <string>
#include <utility>

#include "lib/mml/dictionary.h"

namespace mmlgw::testutil {

class TestDictionary final : public mmlp::Dictionary {
 public:
  // With `acceptAll`, a command without an entry of its own finds a row without parameter
  // descriptions instead of none.
  explicit TestDictionary(bool acceptAll = false) : acceptAll_(acceptAll) {}

  void AddCommand(dborm::MmlCommand row) {
    commands_[{row.Operation, row.Object}] = std::move(row);
  }
  void AddHttpMap(dborm::MmlHttpMap row) { maps_[{row.Operation, row.Object}] = std::move(row); }
  // Every lookup fails with `error` (an empty text clears it).
  void FailWith(std::string error) { error_ = std::move(error); }

  // Nothing here waits, so a stop changes nothing.
  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string& operation, const std::string& object,
      std::stop_token = {}) const override {
    if (!error_.empty()) return std::unexpected(error_);
    if (auto it = commands_.find({operation, object}); it != commands_.end()) return it->second;
    if (!acceptAll_) return std::nullopt;
    dborm::MmlCommand row;
    row.Operation = operation;
    row.Object = object;
    return row;
  }

  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object,
      std::stop_token = {}) const override {
    if (!error_.empty()) return std::unexpected(error_);
    if (auto it = maps_.find({operation, object}); it != maps_.end()) return it->second;
    return std::nullopt;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  bool acceptAll_;
  std::string error_;
  std::map<Key, dborm::MmlCommand> commands_;
  std::map<Key, dborm::MmlHttpMap> maps_;
};

}  // namespace mmlgw::testutil
