// The log lines the parser and the alias step write while they work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "lib/log/log.h"
#include "lib/mml/parser.h"
#include "lib/testutil/memory_sink.h"
#include "lib/testutil/test_dictionary.h"

namespace mmlgw::mmlp {
namespace {

using testutil::TestDictionary;

using ::testing::HasSubstr;
using ::testing::Not;

using LogLines = testutil::MemorySink;

// Whether `text` holds a line of `level` ("trace", "info " ...) whose message starts with
// `message` (a whole message when it ends in a line feed).
bool HasLine(const std::string& text, std::string_view level, std::string_view message) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + begin, end - begin);
    const std::size_t at = line.find(".cc:");
    const std::size_t messageStart = line.find(": ", at);
    if (line.find("[" + std::string(level) + "]") != std::string_view::npos &&
        messageStart != std::string_view::npos &&
        line.substr(messageStart + 2).starts_with(message)) {
      return true;
    }
    begin = end;
  }
  return false;
}

class ParserLog : public ::testing::Test {
 protected:
  void SetUp() override {
    static auto* lines = new LogLines();  // the logger may outlive the test
    lines_ = lines;
    log::SetLogger(log::NewEmsLogger3(*lines_, "test", log::LogLevel::kTrace));
    lines_->Take();
  }
  void TearDown() override { log::SetLogger(nullptr); }

  LogLines* lines_ = nullptr;
};

TEST_F(ParserLog, TraceLinesOfEveryStep) {
  TestDictionary dictionary;
  dborm::MmlCommand row;
  row.Operation = "get";
  row.Object = "item";
  row.ParamJson = {dborm::MmlParamDesc{"id", "itemId", "", "", "", "true", "", "", ""}};
  dictionary.AddCommand(row);
  std::vector<MmlCommand> commands;
  ASSERT_TRUE(ParseMMLCommand("get item:id = 7,,x=1", commands, dictionary));
  const std::string text = lines_->Take();
  EXPECT_TRUE(HasLine(text, "info ", "ParseMMLCommand processing ...\n")) << text;
  EXPECT_TRUE(HasLine(text, "debug", "mmlStr: get item:id = 7,,x=1\n")) << text;
  EXPECT_TRUE(HasLine(text, "debug", "mml command: ")) << text;
  for (const char* line :
       {"mml: get item:id = 7,,x=1\n", "p: id = 7\n", "pvs: [id 7]\n", "p: \n", "p: x=1\n",
        "pvs: [x 1]\n", "pn: {id 7}\n", "pn: {x 1}\n", "param: {id itemId ",
        "mml.AaMap: map[itemId:7]\n", "mml.NaMap: map[itemId:7]\n", "mml.AaList: [itemId=7]\n"}) {
    EXPECT_TRUE(HasLine(text, "trace", line)) << line << "\n" << text;
  }
  EXPECT_THAT(text, Not(HasSubstr("invalid mml command format")));
}

TEST_F(ParserLog, FailuresAreLoggedAtErrorLevel) {
  const TestDictionary dictionary;
  std::vector<MmlCommand> commands;
  ASSERT_FALSE(ParseMMLCommand("get item", commands, dictionary));
  std::string text = lines_->Take();
  EXPECT_TRUE(HasLine(text, "error", "Not found mml map\n")) << text;
  EXPECT_TRUE(HasLine(text, "error", "invalid mml command format\n")) << text;

  ASSERT_FALSE(ParseMMLCommand("get item:a=1:2", commands, dictionary));
  text = lines_->Take();
  EXPECT_TRUE(HasLine(text, "error", "invalid mml command format\n")) << text;
}

}  // namespace
}  // namespace mmlgw::mmlp
