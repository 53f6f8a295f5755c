#include "mmlgw/telnet/telnet.h"

namespace mmlgw::telnet {

// Placeholder until the Telnet service is built.
void TelnetHandler::StartTelnetServer() {}

}  // namespace mmlgw::telnet
