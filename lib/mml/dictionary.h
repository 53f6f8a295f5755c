// Where the MML engine finds its two dictionary tables.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/dborm/dborm.h"
#include "lib/dborm/records.h"

namespace mmlgw::mmlp {

// The command dictionary (mml_command) and the MML-to-HTTP map (mml_http_map). Lookups return
// the first matching row, nullopt when none matches, or the database error. A lookup that waits
// for the database gives up as soon as `stop` is requested, and fails with kInterrupted
// (outcome.h); one that waits for nothing may ignore it. Overrides keep the same default, so a
// call means the same through any type.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  virtual std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string& operation, const std::string& object, std::stop_token stop = {}) const = 0;
  virtual std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object, std::stop_token stop = {}) const = 0;

  // Both rows of one command, for a caller that will want the map row next: the command row as
  // GetMmlCommand finds it and, in `map`, what GetMmlHttpMap returns, its failure included.
  // nullopt when no command row matches. By default the two lookups, one after the other; a
  // dictionary that can read both at once does so.
  virtual std::expected<std::optional<dborm::MmlCommandRows>, std::string> GetMmlCommandAndMap(
      const std::string& operation, const std::string& object, std::stop_token stop = {}) const;
};

// The dictionary in the management system's database, through its client; it reads both rows
// of a command in one statement. The client must outlive it.
class DbDictionary final : public Dictionary {
 public:
  explicit DbDictionary(const dborm::Client& client) : client_(client) {}

  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const override;
  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const override;
  std::expected<std::optional<dborm::MmlCommandRows>, std::string> GetMmlCommandAndMap(
      const std::string& operation, const std::string& object,
      std::stop_token stop = {}) const override;

 private:
  const dborm::Client& client_;
};

}  // namespace mmlgw::mmlp
