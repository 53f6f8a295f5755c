#include "mmlgw/logmml/logmml.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "lib/testutil/memory_sink.h"

namespace mmlgw::logmml {
namespace {

using testutil::MemorySink;

TEST(MmlLog, LineFormatPutsThePrefixAfterTheTime) {
  MemorySink sink;
  SetMmlLogger(NewMmlLogger3(sink, "zafel", MmlLevel::kRet));
  Cmd("dsp variables");
  Ret("version: 2\n Output: table\n");
  SetMmlLogger(nullptr);
  ASSERT_EQ(sink.Lines().size(), 2u);
  EXPECT_TRUE(std::regex_match(
      sink.Lines()[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[zafel\] \[cmd\]: dsp variables\n)")))
      << sink.Lines()[0];
  // A multi-line result keeps its lines; only the first carries the stamp, and the values
  // operation's own line feed follows the text's.
  EXPECT_TRUE(sink.Lines()[1].ends_with(" [zafel] [ret]: version: 2\n Output: table\n\n"))
      << sink.Lines()[1];
}

TEST(MmlLog, CmdLevelDropsResults) {
  MemorySink sink;
  SetMmlLogger(NewMmlLogger3(sink, "zafel", MmlLevel::kCmd));
  Cmd("hello");
  Ret("Hello, world!");
  EXPECT_EQ(GetLevelString(), "cmd");
  SetMmlLogger(nullptr);
  ASSERT_EQ(sink.Lines().size(), 1u);
  EXPECT_NE(sink.Lines()[0].find("[cmd]: hello\n"), std::string::npos);
}

}  // namespace
}  // namespace mmlgw::logmml
