#include "lib/net/errno_text.h"

#include <cctype>
#include <cstring>

namespace mmlgw::net {

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU form: returns the message, which need not be in `buffer`.
  std::string text = strerror_r(error, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace mmlgw::net
