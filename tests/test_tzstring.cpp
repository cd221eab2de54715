#include <gtest/gtest.h>

#include <climits>

#include "tzstring.h"

namespace {

TEST(TZStringTrim, RemovesTheGivenCharactersAtBothEndsOnly) {
    EXPECT_EQ(TZString::Trim(" \r\n\t 12 34\t\r\n ", " \r\n\t"), "12 34");
    EXPECT_EQ(TZString::Trim("xxabcxx", "x"), "abc");
    EXPECT_EQ(TZString::Trim(" \t\r\n", " \r\n\t"), "");
    EXPECT_EQ(TZString::Trim("", " "), "");
    EXPECT_EQ(TZString::Trim("abc", ""), "abc");
}

struct SplitCase {
    std::string text;
    bool keepEmpty;
    bool trimPieces;
    std::vector<std::string> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class TZStringSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TZStringSplit, GivesThePiecesBetweenSeparators) {
    const SplitCase& c = GetParam();
    std::vector<std::string> pieces{"stale"};
    TZString::Split(pieces, c.text, "|", c.keepEmpty, c.trimPieces);
    EXPECT_EQ(pieces, c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TZStringSplit,
    ::testing::Values(SplitCase{"3|4|5|6", false, false, {"3", "4", "5", "6"}},
                      SplitCase{"|3||4|", false, false, {"3", "4"}},
                      SplitCase{"|3||4|", true, false, {"", "3", "", "4", ""}},
                      SplitCase{" 3 | 4 ", false, false, {" 3 ", " 4 "}},
                      SplitCase{" 3 | | 4 ", false, true, {"3", "4"}},
                      SplitCase{"", false, false, {}}, SplitCase{"", true, false, {""}},
                      SplitCase{"no separator", false, false, {"no separator"}}));

TEST(TZStringSplit, TakesMultiCharacterSeparators) {
    std::vector<std::string> pieces;
    TZString::Split(pieces, "a::b:c::", "::", false, false);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b:c"}));
}

TEST(TZStringFormat, FormatsLikePrintfAtAnyLength) {
    EXPECT_EQ(TZString::Format("%010u", 305419896U), "0305419896");
    EXPECT_EQ(TZString::Format("%010u", 0U), "0000000000");
    EXPECT_EQ(TZString::Format("%010u", 0xFFFFFFFEU), "4294967294");
    const std::string longText(5000, 'x');
    EXPECT_EQ(TZString::Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(TZStringGetInt, ReadsLeadingDecimalNumbers) {
    EXPECT_EQ(TZString::GetInt("42"), 42);
    EXPECT_EQ(TZString::GetInt("  -7"), -7);
    EXPECT_EQ(TZString::GetInt("+8"), 8);
    EXPECT_EQ(TZString::GetInt("12ab"), 12);
    EXPECT_EQ(TZString::GetInt("ab"), 0);
    EXPECT_EQ(TZString::GetInt(""), 0);
    EXPECT_EQ(TZString::GetInt("-"), 0);
    EXPECT_EQ(TZString::GetInt("2147483647"), INT_MAX);
    EXPECT_EQ(TZString::GetInt("-2147483648"), INT_MIN);
    // Wraps modulo 2^32 like the profile integers.
    EXPECT_EQ(TZString::GetInt("4294967295"), -1);
    EXPECT_EQ(TZString::GetInt("4294967297"), 1);
}

struct UnsignedCase {
    std::string text;
    unsigned int value;
};

void PrintTo(const UnsignedCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
}

class TZStringGetUnsignedInt : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(TZStringGetUnsignedInt, TellsNumbersTokensAndNoiseApart) {
    EXPECT_EQ(TZString::GetUnsignedInt(GetParam().text), GetParam().value) << GetParam().text;
}

constexpr unsigned int kPassOn = 0xFFFFFFFFU;

INSTANTIATE_TEST_SUITE_P(
    Cases, TZStringGetUnsignedInt,
    ::testing::Values(
        // Decimal digits that fit 32 bits: the value.
        UnsignedCase{"0012345678", 12345678U}, UnsignedCase{"4294967294", 4294967294U},
        UnsignedCase{"0000000000", 0U}, UnsignedCase{"00000000000000000007", 7U},
        // One clean printable token: passed on unchanged.
        UnsignedCase{"4294967296", kPassOn}, UnsignedCase{"99999999999999999999", kPassOn},
        UnsignedCase{"04A3F2C1", kPassOn}, UnsignedCase{"ID-1234", kPassOn},
        UnsignedCase{"+123", kPassOn}, UnsignedCase{"-5", kPassOn},
        // Noise: dropped.
        UnsignedCase{"", 0U}, UnsignedCase{"12 34", 0U}, UnsignedCase{"12\r\n34", 0U},
        UnsignedCase{"12\t", 0U},
        UnsignedCase{std::string("12\0"
                                 "34",
                                 5),
                     0U},
        UnsignedCase{"12\x7f", 0U}, UnsignedCase{"\xb2\xd9\xd7\xf7", 0U},
        UnsignedCase{"1234\x80", 0U}));

}  // namespace
