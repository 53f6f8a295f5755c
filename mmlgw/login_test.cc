/*
 * Checks the login rules from a table of cases and the session counter by direct calls. Each login
 * case runs Authenticate with the same configured account and a fake account table that records
 * who asked, so both the verdict and the route to it are compared. The counter tests cover the
 * limit, the release callback and waiting with a deadline, the last with a second thread.
 */
#include "mmlgw/login.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace mmlgw::login {
namespace {

using namespace std::chrono_literals;

// The cases hold spans over these arrays, which stay valid because the arrays have static storage.
constexpr std::string_view kSshTable[] = {"radius"};
constexpr std::string_view kTelnetTable[] = {"zafel", "radius"};

struct AuthCase {
  const char* name;
  std::string_view authType;
  std::span<const std::string_view> table;
  std::string user;
  std::string password;
  // True in the refused "local" cases as well, so a login wrongly sent to the table would be
  // accepted and show up.
  bool tableAnswer;  // what the account table says, if it is asked
  bool accepted;
  bool tableAsked;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class AuthenticateTest : public testing::TestWithParam<AuthCase> {};

TEST_P(AuthenticateTest, ChecksByTheServicesAuthTypes) {
  const AuthCase& c = GetParam();
  std::vector<std::string> asked;
  const AccountTable table = [&](const std::string& user, const std::string& password) {
    asked.push_back(user + "/" + password);
    return c.tableAnswer;
  };
  const LoginRules rules{.authType = c.authType,
                         .userName = "admin",
                         .password = "secret",
                         .accountTableTypes = c.table};
  EXPECT_EQ(Authenticate(rules, table, c.user, c.password), c.accepted);
  // An exact match of the list also catches a second call to the table, or swapped arguments.
  EXPECT_EQ(asked, c.tableAsked ? std::vector<std::string>{c.user + "/" + c.password}
                                : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthenticateTest,
    testing::Values(
        AuthCase{"LocalAccount", "local", kSshTable, "admin", "secret", true, true, false},
        AuthCase{"LocalWrongPassword", "local", kSshTable, "admin", "secreT", true, false, false},
        AuthCase{"LocalWrongName", "local", kTelnetTable, "admiN", "secret", true, false, false},
        AuthCase{"LocalNamePrefix", "local", kTelnetTable, "admi", "secret", true, false, false},
        AuthCase{"LocalNameLonger", "local", kSshTable, "admin ", "secret", true, false, false},
        AuthCase{"LocalEmpty", "local", kSshTable, "", "", true, false, false},
        // The account table answers for the types of its service, and only those.
        AuthCase{"SshRadius", "radius", kSshTable, "oper", "pa55", true, true, true},
        AuthCase{"SshRadiusRefused", "radius", kSshTable, "oper", "pa55", false, false, true},
        AuthCase{"SshZafel", "zafel", kSshTable, "oper", "pa55", true, false, false},
        AuthCase{"TelnetZafel", "zafel", kTelnetTable, "oper", "pa55", true, true, true},
        AuthCase{"TelnetRadius", "radius", kTelnetTable, "oper", "pa55", true, true, true},
        // Exact case, and no type at all, refuse every login.
        AuthCase{"OtherCase", "Local", kTelnetTable, "admin", "secret", true, false, false},
        AuthCase{"RadiusOtherCase", "RADIUS", kTelnetTable, "oper", "pa55", true, false, false},
        AuthCase{"NoType", "", kSshTable, "admin", "secret", true, false, false}),
    [](const testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

TEST(SessionLimitTest, AdmitsUpToTheLimitAndAgainAfterARelease) {
  SessionLimit sessions;
  EXPECT_FALSE(sessions.TryAdmit(0));  // 0 refuses all
  EXPECT_TRUE(sessions.TryAdmit(2));
  EXPECT_TRUE(sessions.TryAdmit(2));
  EXPECT_FALSE(sessions.TryAdmit(2));
  EXPECT_EQ(sessions.count(), 2);
  bool closed = false;
  // The freed place is taken again below, which brings the count back to 2.
  sessions.Release([&] { closed = true; });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(sessions.TryAdmit(2));
  EXPECT_EQ(sessions.count(), 2);
}

TEST(SessionLimitTest, WaitForNoneEndsWithTheLastReleaseOrTheDeadline) {
  SessionLimit sessions;
  // The deadline is already due, yet the answer is true because nothing is counted.
  EXPECT_TRUE(sessions.WaitForNone(std::chrono::steady_clock::now()));
  ASSERT_TRUE(sessions.TryAdmit(1));
  EXPECT_FALSE(sessions.WaitForNone(std::chrono::steady_clock::now() + 20ms));
  // Whether Release comes before or after this thread starts to wait, the result is true: the
  // count is checked before any sleep.
  auto waiting = std::async(std::launch::async, [&] {
    return sessions.WaitForNone(std::chrono::steady_clock::now() + 60s);
  });
  sessions.Release();
  // 10s is well short of the 60s deadline, so a waiter that missed its wake-up and returned only
  // at the deadline would fail here.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

}  // namespace
}  // namespace mmlgw::login
