#include "lib/mmlp/local_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mmlgw::mmlp {
namespace {

std::string RunHandler(std::vector<Param> params, const std::string& home = "") {
  MmlCommand command;
  command.Operation = "run";
  command.Object = "shell";
  command.Params = std::move(params);
  MmlVar mmlVar;
  mmlVar.MmlHome = home;
  return RunShellCommand(command, mmlVar, MmlOutput{});
}

TEST(RunShellCommandTest, ResultText) {
  struct Case {
    std::vector<Param> params;
    std::string expected;
  } cases[] = {
      {{}, "Command:  output:\n\n\n"},
      {{{"cmd", "echo hi"}}, "Command: echo hi output:\n\nhi\n\n"},
      // The last "cmd" counts; other names, and "CMD", are not the command line.
      {{{"cmd", "echo one"}, {"x", "echo x"}, {"cmd", "echo two"}, {"CMD", "echo three"}},
       "Command: echo two output:\n\ntwo\n\n"},
      // A failing command shows what it wrote, in the order written, and nothing else.
      {{{"cmd", "echo a; echo b >&2; echo c; exit 4"}},
       "Command: echo a; echo b >&2; echo c; exit 4 output:\n\na\nb\nc\n\n"},
      {{{"cmd", "'echo' \"q\""}}, "Command: 'echo' \"q\" output:\n\nq\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunHandler(c.params), c.expected);
}

TEST(RunShellCommandTest, RunsInMmlHome) {
  std::string home = std::filesystem::temp_directory_path() / "local_handler_XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  std::string real = std::filesystem::canonical(home);
  EXPECT_EQ(RunHandler({{"cmd", "pwd"}}, home), "Command: pwd output:\n\n" + real + "\n\n");
  std::filesystem::remove(home);
  // A home that does not exist runs nothing: the output is empty.
  EXPECT_EQ(RunHandler({{"cmd", "pwd"}}, home), "Command: pwd output:\n\n\n");
}

}  // namespace
}  // namespace mmlgw::mmlp
