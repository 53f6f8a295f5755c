#include "lib/render/failure_line.h"

#include <gtest/gtest.h>

namespace mmlgw::mmlp {
namespace {

TEST(ParseErrorOutputTest, Line) {
  EXPECT_EQ(ParseErrorOutput("connection refused"),
            "RetCode = -1 operation failed: connection refused\n\n");
  EXPECT_EQ(ParseErrorOutput(""), "RetCode = -1 operation failed: \n\n");
  EXPECT_EQ(ParseErrorOutput("100%d"), "RetCode = -1 operation failed: 100%d\n\n");
}

}  // namespace
}  // namespace mmlgw::mmlp
