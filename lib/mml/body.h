// The JSON body of a PUT or POST, built from a command's recognised parameters.
#pragma once

#include <string>

#include "lib/mml/input_desc.h"
#include "lib/mml/mml_command.h"

namespace mmlgw::mmlp {

// {"<bodyKey>":[NaMap]} (list form), or {"<bodyKey>":NaMap} after the fixed columns have been
// set into the command's NaMap (object form, bodyFmt "putdb" in any letter case). Written as
// compact JSON (see json_text.h). Never fails: a value JSON cannot hold is logged and gives
// the empty body.
std::string ParseInputBody(const MmlInput& input, MmlCommand& command);

}  // namespace mmlgw::mmlp
