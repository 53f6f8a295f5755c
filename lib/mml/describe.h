// One-line texts of the translator's records, for its trace and debug log lines.
#pragma once

#include <string>

#include "lib/dborm/records.h"
#include "lib/mml/input_desc.h"
#include "lib/mml/mml_command.h"
#include "lib/render/output_desc.h"

namespace mmlgw::mmlp {

std::string DescribeCommand(const MmlCommand& command);
std::string DescribeHttpMap(const dborm::MmlHttpMap& row);
std::string DescribeInput(const MmlInput& input);
std::string DescribeOutput(const MmlOutput& output);

}  // namespace mmlgw::mmlp
