#include "lib/text/unicode_case.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

struct UpperCaseCase {
  std::string in;
  std::string want;
};

const UpperCaseCase kUpperCaseCases[] = {
    {"", ""},
    {"ne01-x_Y z", "NE01-X_Y Z"},
    {"nœud", "NŒUD"},
    {"straße", "STRAßE"},
    {"élan ÿ", "ÉLAN Ÿ"},
    {"αβγ ς", "ΑΒΓ Σ"},
    {"узел", "УЗЕЛ"},
    {"节点-1", "节点-1"},
    // The upper case takes fewer or more bytes than the lower case.
    {"ı", "I"},
    {"\u0250", "\u2C6F"},
    {"\U00010428", "\U00010400"},  // outside the Basic Multilingual Plane
    // Not UTF-8, copied as they are while the letters around them still change: a lone
    // continuation byte, a lead byte cut short (at the end, before a letter), an overlong "/",
    // a surrogate, a code point beyond U+10FFFF and bytes that never occur.
    {"z\x80z", "Z\x80Z"},
    {"œ\xC5", "Œ\xC5"},
    {"\xC5z", "\xC5Z"},
    {"\xC0\xAFz", "\xC0\xAFZ"},
    {"\xED\xA0\x80z", "\xED\xA0\x80Z"},
    {"\xF4\x90\x80\x80z", "\xF4\x90\x80\x80Z"},
    {"\xFE\xFFz", "\xFE\xFFZ"},
};

class UpperCaseTest : public testing::TestWithParam<UpperCaseCase> {};

TEST_P(UpperCaseTest, MapsEachCodePoint) { EXPECT_EQ(UpperCase(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Table, UpperCaseTest, testing::ValuesIn(kUpperCaseCases));

}  // namespace
}  // namespace text
