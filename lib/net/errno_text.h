// The text of an errno value as the services word it: the C library's message with a small first
// letter ("address already in use"), so that it reads well after "bind: ".
#pragma once

#include <string>

namespace mmlgw::net {

std::string ErrnoText(int error);

}  // namespace mmlgw::net
