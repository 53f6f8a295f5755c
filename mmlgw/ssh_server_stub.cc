#include "mmlgw/ssh_server.h"

namespace mmlgw {

// Placeholder until the SSH front end is built: no listener, so start-up stops here.
std::expected<std::unique_ptr<SshServer>, int> SshServer::Create(const config::YamlConfig&) {
  return std::unexpected(4);
}

}  // namespace mmlgw
