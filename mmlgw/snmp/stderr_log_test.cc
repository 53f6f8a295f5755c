/*
 * Checks the line format against a fixed time, and the exiting variant in a child process whose
 * standard error is matched.
 */
#include "mmlgw/snmp/stderr_log.h"

#include <gtest/gtest.h>

namespace mmlgw::snmpservice::stderrlog {
namespace {

TEST(StderrLogTest, LineHasDateTimePrefixAndOneLineFeed) {
  struct tm t {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(FormatLine(t, "trap sent successfully"),
            "2024/03/05 07:08:09 trap sent successfully\n");
  // A line feed already present is not doubled.
  EXPECT_EQ(FormatLine(t, "got trapdata from 127.0.0.1\n"),
            "2024/03/05 07:08:09 got trapdata from 127.0.0.1\n");
  EXPECT_EQ(FormatLine(t, ""), "2024/03/05 07:08:09 \n");
}

TEST(StderrLogDeathTest, PrintAndExitWritesThenExitsWithOne) {
  EXPECT_EXIT(PrintAndExit("Error in listen: boom"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Error in listen: boom\n$");
}

}  // namespace
}  // namespace mmlgw::snmpservice::stderrlog
