// The alias step against the command dictionary in a real MariaDB server of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "lib/dborm/dborm.h"
#include "lib/mml/parser.h"
#include "lib/testutil/test_mariadb.h"

namespace mmlgw::mmlp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class DatabaseAliases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testutil::TestMariaDb::Start();
    if (!started) {
      startError_ = new std::string(started.error());
      return;
    }
    server_ = started->release();
    const auto inserted = server_->Execute(
        R"(INSERT INTO mml_command (operation, object, param_json) VALUES
           ('set', 'item', '[{"name":"id","alias":"itemId","apostr":"false","loc":"true"},
                             {"name":"label","alias":"","apostr":"true","loc":"false"},
                             {"NAME":"size","Type":"int","apostr":"true","loc":"true"}]'),
           ('get', 'item', NULL),
           ('x''y', 'item', '[]'))");
    if (!inserted) startError_ = new std::string(inserted.error());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(startError_, nullptr) << *startError_;
    auto opened = dborm::Client::Open("mysql", server_->user(), server_->password(),
                                      server_->host(), server_->port(), server_->database(),
                                      std::string(testutil::TestMariaDb::kConnParam));
    ASSERT_TRUE(opened) << opened.error();
    client_ = std::move(*opened);
    dictionary_ = std::make_unique<DbDictionary>(*client_);
  }

  std::unique_ptr<dborm::Client> client_;
  std::unique_ptr<DbDictionary> dictionary_;

  static inline testutil::TestMariaDb* server_ = nullptr;
  static inline std::string* startError_ = nullptr;
};

TEST_F(DatabaseAliases, WorkedExample) {
  std::vector<MmlCommand> commands;
  ASSERT_TRUE(
      ParseMMLCommand("set item:label=a b,id=7,size=3,colour=red", commands, *dictionary_));
  ASSERT_EQ(commands.size(), 1u);
  const MmlCommand& c = commands[0];
  EXPECT_THAT(c.AaList, ElementsAre("label='a b'", "itemId=7", "size='3'"));
  EXPECT_THAT(c.AaLoc, ElementsAre("itemId=7", "size='3'"));
  EXPECT_THAT(c.AaUri, ElementsAre("7", "'3'"));
  EXPECT_THAT(c.AaMap,
              UnorderedElementsAre(Pair("label", "'a b'"), Pair("itemId", "7"), Pair("size", "3")));
  EXPECT_THAT(c.NaMap,
              UnorderedElementsAre(Pair("label", "a b"), Pair("itemId", "7"), Pair("size", "3")));
}

TEST_F(DatabaseAliases, NullDescriptionListRecognisesNothing) {
  std::vector<MmlCommand> commands;
  ASSERT_TRUE(ParseMMLCommand("get item:id=7", commands, *dictionary_));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_THAT(commands[0].AaList, IsEmpty());
  EXPECT_THAT(commands[0].NaMap, IsEmpty());
}

// Quotes in what the operator typed are compared as plain characters, never read as SQL.
TEST_F(DatabaseAliases, LookupIsByTheTypedCharacters) {
  const std::pair<const char*, bool> cases[] = {
      {"x'y item", true},           {"x''y item", false}, {"get' item", false},
      {"'get' item", false},        {"del item", false},  {"GET\\ item", false},
      {"x'y item;del item", false},
  };
  for (const auto& [line, found] : cases) {
    std::vector<MmlCommand> commands;
    const auto result = ParseMMLCommand(line, commands, *dictionary_);
    EXPECT_EQ(result.has_value(), found) << line;
    if (!result) {
      EXPECT_EQ(result.error(), "invalid mml command format") << line;
    }
  }
}

TEST_F(DatabaseAliases, UnreachableDatabaseIsTheFormatError) {
  ASSERT_TRUE(server_->Stop());
  std::vector<MmlCommand> commands;
  const auto result = ParseMMLCommand("set item:id=7", commands, *dictionary_);
  ASSERT_TRUE(server_->Restart());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid mml command format");
}

}  // namespace
}  // namespace mmlgw::mmlp
