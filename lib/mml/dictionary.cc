#include "lib/mml/dictionary.h"

#include <utility>

#include "lib/dborm/dborm.h"
#include "lib/render/outcome.h"

namespace mmlgw::mmlp {
namespace {

// The database's failure of a stopped lookup is the engine's own, so that every layer above can
// tell an interrupt from any other failure.
static_assert(dborm::kInterrupted == kInterrupted);

}  // namespace

std::expected<std::optional<dborm::MmlCommandRows>, std::string> Dictionary::GetMmlCommandAndMap(
    const std::string& operation, const std::string& object, std::stop_token stop) const {
  auto command = GetMmlCommand(operation, object, stop);
  if (!command) return std::unexpected(std::move(command.error()));
  if (!*command) return std::nullopt;
  return dborm::MmlCommandRows{std::move(**command), GetMmlHttpMap(operation, object, stop)};
}

std::expected<std::optional<dborm::MmlCommand>, std::string> DbDictionary::GetMmlCommand(
    const std::string& operation, const std::string& object, std::stop_token stop) const {
  return client_.GetMmlCommand("mml_command", operation, object, std::move(stop));
}

std::expected<std::optional<dborm::MmlHttpMap>, std::string> DbDictionary::GetMmlHttpMap(
    const std::string& operation, const std::string& object, std::stop_token stop) const {
  return client_.GetMmlHttpMap("mml_http_map", operation, object, std::move(stop));
}

std::expected<std::optional<dborm::MmlCommandRows>, std::string>
DbDictionary::GetMmlCommandAndMap(const std::string& operation, const std::string& object,
                                  std::stop_token stop) const {
  return client_.GetMmlCommandAndMap("mml_command", "mml_http_map", operation, object,
                                     std::move(stop));
}

}  // namespace mmlgw::mmlp
