/*
 * Reads the two dictionary tables through lib/dborm, with the table names fixed here. The base
 * class pairs the rows by two lookups, which DbDictionary replaces with one dborm call.
 */
#include "lib/mmlp/dictionary.h"

#include <utility>

#include "lib/dborm/dborm.h"

namespace mmlgw::mmlp {
namespace {

class DbDictionary final : public Dictionary {
 public:
  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string& operation, const std::string& object) const override {
    return dborm::GetMmlCommand("mml_command", operation, object);
  }
  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string& operation, const std::string& object) const override {
    return dborm::GetMmlHttpMap("mml_http_map", operation, object);
  }
  std::expected<std::optional<dborm::MmlCommandRows>, std::string> GetMmlCommandAndMap(
      const std::string& operation, const std::string& object) const override {
    return dborm::GetMmlCommandAndMap("mml_command", "mml_http_map", operation, object);
  }
};

}  // namespace

std::expected<std::optional<dborm::MmlCommandRows>, std::string> Dictionary::GetMmlCommandAndMap(
    const std::string& operation, const std::string& object) const {
  auto command = GetMmlCommand(operation, object);
  if (!command) return std::unexpected(std::move(command.error()));
  // The outer layer carries a failure and the inner one a missing row, so both are tested before
  // the row is moved out.
  if (!*command) return std::nullopt;
  // The map lookup's result is stored unopened: its failure does not cost the caller the command
  // row.
  return dborm::MmlCommandRows{std::move(**command), GetMmlHttpMap(operation, object)};
}

const Dictionary& DatabaseDictionary() {
  // Built on first use, and only once even when several threads arrive together.
  static const DbDictionary dictionary;
  return dictionary;
}

}  // namespace mmlgw::mmlp
