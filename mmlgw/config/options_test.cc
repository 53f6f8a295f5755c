/*
 * Runs ParseOptions on small argument lists and checks the record or the exact error text, then
 * checks the layout of the usage and version texts. The Parse helper turns plain strings into the
 * char pointers that a real command line would supply.
 */
#include "mmlgw/config/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace mmlgw::config {
namespace {

// Takes the strings by value because argv points into them; they live until ParseOptions has
// returned, and Options keeps its own copy of the path.
std::expected<Options, std::string> Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return ParseOptions(argv);
}

TEST(ParseOptions, ConfigPathForms) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "./etc/mmlgw.yaml"},
      {{"-c", "a.yaml"}, "a.yaml"},
      {{"--c", "b.yaml"}, "b.yaml"},
      {{"-c=c.yaml"}, "c.yaml"},
      {{"--c=d=e.yaml"}, "d=e.yaml"},
      {{"-c", "-v"}, "-v"},  // a text option takes the next argument whatever it is
      {{"-c", "x", "extra", "-v"}, "x"},  // the first non-option ends the options
  };
  for (const auto& [args, path] : cases) {
    auto options = Parse(args);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->configPath, path);
  }
  // The -v stands after the non-option "extra", so it must not be seen at all.
  EXPECT_FALSE(Parse({"-c", "x", "extra", "-v"})->version);
}

TEST(ParseOptions, BooleanFlags) {
  auto options = Parse({"-v", "-h"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->version);
  EXPECT_TRUE(options->help);
  EXPECT_TRUE(Parse({"--version"})->version);
  EXPECT_TRUE(Parse({"-help"})->help);
  EXPECT_FALSE(Parse({"-v=false"})->version);
  EXPECT_TRUE(Parse({"-h=true"})->help);
}

TEST(ParseOptions, Errors) {
  // An unknown name is reported with one dash however many were typed, so "--verbose" gives
  // "-verbose". A syntax error quotes the argument whole.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose"}, "flag provided but not defined: -verbose"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v"},
      {{"---c", "x"}, "bad flag syntax: ---c"},
  };
  for (const auto& [args, message] : cases) {
    auto options = Parse(args);
    ASSERT_FALSE(options) << message;
    EXPECT_EQ(options.error(), message);
  }
}

TEST(Texts, UsageListsOptionsAlphabetically) {
  const std::string usage = UsageText("./mmlgw");
  EXPECT_TRUE(usage.starts_with("Usage of ./mmlgw:\n"));
  // The tab after the name keeps "-h" from matching inside "-help", and "-v" inside "-version".
  const size_t c = usage.find("-c string"), h = usage.find("-h\t"), help = usage.find("-help\t"),
               v = usage.find("-v\t"), version = usage.find("-version\t");
  // This one check covers all five positions: npos is the largest size_t, so a missing entry would
  // break the rising chain below.
  ASSERT_NE(version, std::string::npos);
  EXPECT_LT(c, h);
  EXPECT_LT(h, help);
  EXPECT_LT(help, v);
  EXPECT_LT(v, version);
  EXPECT_NE(usage.find("config file (default \"./etc/mmlgw.yaml\")"), std::string::npos);
}

TEST(Texts, Version) {
  const std::string text = VersionText();
  EXPECT_TRUE(text.starts_with("ZAFEL mmlgw version: 2.2410.2\n"));
  EXPECT_TRUE(text.ends_with("\n\n"));
}

}  // namespace
}  // namespace mmlgw::config
