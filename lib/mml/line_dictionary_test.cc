#include "lib/mml/line_dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/testutil/test_dictionary.h"

namespace mmlgw::mmlp {
namespace {

dborm::MmlCommand Command(const std::string& operation, const std::string& object) {
  dborm::MmlCommand row;
  row.Operation = operation;
  row.Object = object;
  return row;
}

dborm::MmlHttpMap Map(const std::string& operation, const std::string& object,
                      const std::string& method) {
  dborm::MmlHttpMap row;
  row.Operation = operation;
  row.Object = object;
  row.Method = method;
  return row;
}

TEST(LineDictionaryTest, TheMapRowIsReadWithItsCommand) {
  testutil::TestDictionary source;
  source.AddCommand(Command("LST", "NE"));
  source.AddHttpMap(Map("LST", "NE", "GET"));
  source.AddHttpMap(Map("DSP", "NE", "GET"));
  LineDictionary line(source);
  auto command = line.GetMmlCommand("LST", "NE");
  ASSERT_TRUE(command && command->has_value());
  EXPECT_EQ((*command)->Operation, "LST");

  // Were it asked again, the source would now answer otherwise.
  source.AddHttpMap(Map("LST", "NE", "PUT"));
  auto map = line.GetMmlHttpMap("LST", "NE");
  ASSERT_TRUE(map && map->has_value());
  EXPECT_EQ((*map)->Method, "GET");

  // A command not looked up on this line is asked for, and so is one that was not found.
  source.AddHttpMap(Map("DSP", "NE", "DELETE"));
  auto other = line.GetMmlHttpMap("DSP", "NE");
  ASSERT_TRUE(other && other->has_value());
  EXPECT_EQ((*other)->Method, "DELETE");
  EXPECT_EQ(line.GetMmlCommand("DSP", "NE"), std::nullopt);
  source.AddHttpMap(Map("DSP", "NE", "PATCH"));
  EXPECT_EQ((*line.GetMmlHttpMap("DSP", "NE"))->Method, "PATCH");

  source.FailWith("server gone");
  EXPECT_EQ((*line.GetMmlHttpMap("LST", "NE"))->Method, "GET");
  EXPECT_EQ(line.GetMmlCommand("LST", "NE").error(), "server gone");
}

TEST(LineDictionaryTest, KeepsTheMapRowsOfTheFirstCommandsOnly) {
  testutil::TestDictionary source;
  const size_t commands = LineDictionary::kMaxKeptMapRows + 3;
  for (size_t i = 0; i < commands; ++i) {
    source.AddCommand(Command("DSP", std::to_string(i)));
    source.AddHttpMap(Map("DSP", std::to_string(i), "GET"));
  }
  LineDictionary line(source);
  for (size_t i = 0; i < commands; ++i) ASSERT_TRUE(line.GetMmlCommand("DSP", std::to_string(i)));
  for (size_t i = 0; i < commands; ++i) source.AddHttpMap(Map("DSP", std::to_string(i), "PUT"));
  for (size_t i = 0; i < commands; ++i) {
    auto map = line.GetMmlHttpMap("DSP", std::to_string(i));
    ASSERT_TRUE(map && map->has_value());
    EXPECT_EQ((*map)->Method, i < LineDictionary::kMaxKeptMapRows ? "GET" : "PUT") << i;
  }
}

// A dictionary whose command table answers and whose map table fails.
class BrokenMaps final : public Dictionary {
 public:
  std::expected<std::optional<dborm::MmlCommand>, std::string> GetMmlCommand(
      const std::string& operation, const std::string& object,
      std::stop_token = {}) const override {
    return Command(operation, object);
  }
  std::expected<std::optional<dborm::MmlHttpMap>, std::string> GetMmlHttpMap(
      const std::string&, const std::string&, std::stop_token = {}) const override {
    return std::unexpected(std::string("no such table"));
  }
};

TEST(LineDictionaryTest, AFailedMapRowFailsOnlyTheMapLookup) {
  BrokenMaps source;
  LineDictionary line(source);
  ASSERT_TRUE(line.GetMmlCommand("LST", "NE"));
  auto map = line.GetMmlHttpMap("LST", "NE");
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error(), "no such table");
}

}  // namespace
}  // namespace mmlgw::mmlp
