#include "lib/mml/line_dictionary.h"

namespace mmlgw::mmlp {

std::expected<std::optional<dborm::MmlCommand>, std::string> LineDictionary::GetMmlCommand(
    const std::string& operation, const std::string& object, std::stop_token stop) const {
  if (maps_.size() >= kMaxKeptMapRows && !maps_.contains(Key(operation, object))) {
    return source_.GetMmlCommand(operation, object, std::move(stop));
  }
  auto rows = source_.GetMmlCommandAndMap(operation, object, std::move(stop));
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!*rows) return std::nullopt;
  maps_.insert_or_assign(Key(operation, object), std::move((*rows)->map));
  return std::move((*rows)->command);
}

std::expected<std::optional<dborm::MmlHttpMap>, std::string> LineDictionary::GetMmlHttpMap(
    const std::string& operation, const std::string& object, std::stop_token stop) const {
  if (auto kept = maps_.find(Key(operation, object)); kept != maps_.end()) return kept->second;
  return source_.GetMmlHttpMap(operation, object, std::move(stop));
}

}  // namespace mmlgw::mmlp
