#include "lib/mml/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mmlgw::mmlp {
namespace {

constexpr char kBase[] = "http://127.0.0.1:8080";

struct UriCase {
  std::string name;
  std::string uri, extUri, params, paramTag;
  std::vector<std::string> aaUri, aaLoc;
  std::string expected;  // after the base
};

TEST(ParseRequestUriTest, Table) {
  const UriCase cases[] = {
      {"worked example",
       "/api/items",
       "/%s",
       "?SQL=select+*+from+item",
       "SQL",
       {"7"},
       {"itemId=7", "label='a b'"},
       "/api/items/7?SQL=select+*+from+item+where+itemId=7+and+label='a+b'"},
      {"worked example without conditions",
       "/api/items",
       "/%s",
       "?SQL=select+*+from+item",
       "SQL",
       {"7"},
       {},
       "/api/items/7?SQL=select+*+from+item"},
      {"several path values",
       "/api/items",
       "/%s/state",
       "",
       "",
       {"a", "b"},
       {"x=a"},
       "/api/items/a/b/state"},
      {"extension without values", "/api/items", "/%s", "?q=", "", {}, {}, "/api/items?q="},
      {"no extension pattern", "/api/items", "", "", "", {"7"}, {"id=7"}, "/api/items"},
      {"no Params drops the conditions", "/api/items", "", "", "SQL", {}, {"id=7"}, "/api/items"},
      {"query without SQL tag",
       "/api/items",
       "",
       "?",
       "",
       {},
       {"id=7", "name=x"},
       "/api/items?id=7+and+name=x"},
      {"lower-case sql tag",
       "/api/items",
       "",
       "?SQL=select",
       "sql",
       {},
       {"id=7"},
       "/api/items?SQL=selectid=7"},
      {"SQL tag and no conditions",
       "/api/items",
       "",
       "?SQL=select+*",
       "SQL",
       {},
       {},
       "/api/items?SQL=select+*"},
      {"row texts stay as stored",
       "/api/a b",
       "/x y/%s",
       "?a b=",
       "",
       {"1"},
       {"k=v"},
       "/api/a b/x y/1?a b=k=v"},
      {"spaces in a dictionary name become +",
       "/q",
       "",
       "?",
       "",
       {},
       {"my name=v"},
       "/q?my+name=v"},
  };
  for (const UriCase& c : cases) {
    dborm::MmlHttpMap row;
    row.URI = c.uri;
    row.ExtUri = c.extUri;
    row.Params = c.params;
    row.ParamTag = c.paramTag;
    MmlCommand command;
    command.AaUri = c.aaUri;
    command.AaLoc = c.aaLoc;
    EXPECT_EQ(parseRequestUri(kBase, row, command), kBase + c.expected) << c.name;
  }
}

// Typed values can neither leave their path segment nor add query fields.
TEST(ParseRequestUriTest, TypedValuesAreEncoded) {
  struct Case {
    std::string value;
    std::string inPath;
    std::string inQuery;
  } cases[] = {
      {"a b", "a%20b", "a+b"},
      {"'x'", "'x'", "'x'"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"..", "%2E%2E", "%2E%2E"},
      {".", "%2E", "%2E"},
      {"a..b", "a..b", "a..b"},
      {"x?y#z", "x%3Fy%23z", "x%3Fy%23z"},
      {"a&b=c", "a%26b%3Dc", "a%26b%3Dc"},
      {"50%+1", "50%25%2B1", "50%25%2B1"},
      {"-._~AZaz09", "-._~AZaz09", "-._~AZaz09"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"tab\there", "tab%09here", "tab%09here"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    dborm::MmlHttpMap row;
    row.URI = "/r";
    row.ExtUri = "/%s";
    row.Params = "?";
    MmlCommand command;
    command.AaUri = {c.value};
    command.AaLoc = {"name=" + c.value};
    EXPECT_EQ(parseRequestUri("", row, command), "/r/" + c.inPath + "?name=" + c.inQuery)
        << c.value;
  }
}

TEST(ParseRequestUriTest, OnlyTheValueOfAConditionIsEncoded) {
  dborm::MmlHttpMap row;
  row.URI = "/r";
  row.Params = "?SQL=select";
  row.ParamTag = "SQL";
  MmlCommand command;
  // The value itself holds "=": only the text after the first one is the value.
  command.AaLoc = {"label='a=b c'", "x=1 or 1=1"};
  EXPECT_EQ(parseRequestUri("B", row, command),
            "B/r?SQL=select+where+label='a%3Db+c'+and+x=1+or+1%3D1");
}

}  // namespace
}  // namespace mmlgw::mmlp
