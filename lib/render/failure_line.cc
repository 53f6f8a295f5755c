#include "lib/render/failure_line.h"

#include "lib/render/format.h"

namespace mmlgw::mmlp {

std::string ParseErrorOutput(std::string_view text) {
  return Sprintf("RetCode = -1 operation failed: %v\n\n", {text});
}

}  // namespace mmlgw::mmlp
