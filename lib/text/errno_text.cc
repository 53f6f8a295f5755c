#include "lib/text/errno_text.h"

#include <cstring>

namespace text {

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU form: returns the message, which need not be in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string ErrnoTextLowerFirst(int error) {
  std::string text = ErrnoText(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace text
