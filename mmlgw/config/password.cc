#include "mmlgw/config/password.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

namespace mmlgw::config {
namespace {

// Looks at every byte of `given` whatever the contents, so the time taken shows at most the
// lengths.
bool ConstantTimeEquals(std::string_view expected, std::string_view given) {
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    const unsigned char want = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned char>(want ^ static_cast<unsigned char>(given[i]));
  }
  return diff == 0;
}

bool MatchesCryptHash(std::string_view hash, std::string_view given) {
  // crypt(3) takes C strings: a NUL inside either value would silently cut it short.
  if (hash.empty() || hash.find('\0') != std::string_view::npos ||
      given.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string setting(hash);
  const std::string phrase(given);
  // struct crypt_data is tens of kilobytes: too large for a connection thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // On failure libxcrypt yields NULL or a token starting with '*' that never equals the setting;
  // refuse both explicitly rather than rely on that.
  if (out == nullptr || out[0] == '*') return false;
  const bool match = ConstantTimeEquals(setting, out);
  explicit_bzero(data.get(), sizeof(crypt_data));
  return match;
}

}  // namespace

bool CheckConfiguredPassword(std::string_view configured, std::string_view given) {
  if (configured.starts_with(kCryptPrefix)) {
    return MatchesCryptHash(configured.substr(kCryptPrefix.size()), given);
  }
  return ConstantTimeEquals(configured, given);
}

}  // namespace mmlgw::config
