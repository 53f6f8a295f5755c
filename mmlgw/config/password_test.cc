/*
 * Checks CheckConfiguredPassword with one table of cases, covering plain configured values, crypt
 * strings behind the {CRYPT} prefix, and hashes that can't be used. Each row becomes a test of its
 * own through gtest's value parameters, with the row's name as the last part of the test name.
 */
#include "mmlgw/config/password.h"

#include <gtest/gtest.h>

#include <string>

namespace mmlgw::config {
namespace {

using namespace std::string_literals;

// Made with `mkpasswd -m yescrypt 's3cret pass'` and `mkpasswd -m sha-512 's3cret pass'`.
constexpr char kYescrypt[] =
    "{CRYPT}$y$j9T$zbFyfZxknWPfR6QsLuQ3s.$xlRC5fspRZpOckMOTBZV3vAREfqYtbw1pPEGOgKXY91";
// The adjacent literals join into one string. Its first seven characters are the {CRYPT} prefix,
// which substr(7) removes in the cases below.
constexpr char kSha512[] =
    "{CRYPT}$6$e2WMeCvUFui3RDHg$X3/YmuidtFOn/"
    "rAmgsHPbtFh8So9ORHwD0W8bgxHf9UM8PSOw9mWFTVLUH1ij0.xj7M654konfWSdZPsmAofY/";

struct Case {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A std::string rather than a C string, so that a NUL byte inside the value survives. The
  // literals with such a byte need the s suffix for the same reason.
  std::string configured;
  std::string given;
  bool accepted;
};

// Needs no set-up; it exists to tie the Case parameter to TEST_P.
class CheckConfiguredPasswordTest : public testing::TestWithParam<Case> {};

TEST_P(CheckConfiguredPasswordTest, Decides) {
  const Case& c = GetParam();
  EXPECT_EQ(CheckConfiguredPassword(c.configured, c.given), c.accepted);
}

// PlainNulDiffers differs only after the NUL, where a C string comparison would already have
// stopped and called the two equal. YescryptHashAsPassword makes sure that the configured text
// itself doesn't pass as the password. PrefixOnly is refused although nothing follows the prefix
// and nothing was given, unlike PlainBothEmpty, where two equal plain values match.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckConfiguredPasswordTest,
    testing::Values(Case{"PlainEqual", "admin123", "admin123", true},
                    Case{"PlainOtherCase", "admin123", "Admin123", false},
                    Case{"PlainPrefix", "admin123", "admin12", false},
                    Case{"PlainLonger", "admin123", "admin1234", false},
                    Case{"PlainEmptyGiven", "admin123", "", false},
                    Case{"PlainBothEmpty", "", "", true},
                    Case{"PlainWithNulByte", "ab\0c"s, "ab\0c"s, true},
                    Case{"PlainNulDiffers", "ab\0c"s, "ab\0d"s, false},
                    // A crypt string without the prefix is just a plain password.
                    Case{"HashWithoutPrefixIsPlain", std::string(kSha512).substr(7),
                         std::string(kSha512).substr(7), true},
                    Case{"HashWithoutPrefixRefusesPassword", std::string(kSha512).substr(7),
                         "s3cret pass", false},
                    Case{"YescryptRight", kYescrypt, "s3cret pass", true},
                    Case{"YescryptWrong", kYescrypt, "s3cret Pass", false},
                    Case{"YescryptEmpty", kYescrypt, "", false},
                    Case{"YescryptHashAsPassword", kYescrypt, kYescrypt, false},
                    Case{"Sha512Right", kSha512, "s3cret pass", true},
                    Case{"Sha512Wrong", kSha512, "s3cret pas", false},
                    // crypt(3) would stop at the NUL and accept the shorter password.
                    Case{"Sha512NulInGiven", kSha512, "s3cret pass\0x"s, false},
                    Case{"PrefixOnly", "{CRYPT}", "", false},
                    Case{"UnusableHash", "{CRYPT}*", "*", false},
                    Case{"TruncatedHash", "{CRYPT}$6$e2WMeCvUFui3RDHg", "s3cret pass", false},
                    Case{"PrefixIsCaseSensitive", "{crypt}abc", "{crypt}abc", true}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace mmlgw::config
