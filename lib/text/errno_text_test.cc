#include "lib/text/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace text {
namespace {

// Both wordings reach operators and scripts as they are; only the first letter differs.
TEST(ErrnoTextTest, TwoWordingsOfOneMessage) {
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrnoTextLowerFirst(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EADDRINUSE), "Address already in use");
  EXPECT_EQ(ErrnoTextLowerFirst(EADDRINUSE), "address already in use");
  EXPECT_EQ(ErrnoText(123456), "Unknown error 123456");
  EXPECT_EQ(ErrnoTextLowerFirst(123456), "unknown error 123456");
}

}  // namespace
}  // namespace text
