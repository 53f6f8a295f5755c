#include "lib/mmlp/dictionary.h"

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
};

}  // namespace

const Dictionary& DatabaseDictionary() {
  static const DbDictionary dictionary;
  return dictionary;
}

}  // namespace mmlgw::mmlp
