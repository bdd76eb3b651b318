#include "text/Unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, CountsGraphemeClustersNotBytesOrCodePoints) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"привет", 6},
        {"и\u0306", 1},                                     // и + combining breve is one letter
        {"\U0001F1F7\U0001F1FA", 1},                        // a flag: two regional indicators
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // a family joined by ZWJ
        {"a\r\nb", 3},                                      // CR LF is one cluster
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unicode::characterCount(c.text), c.count) << c.text;
    }
}

TEST(Unicode, PrefixNeverSplitsACharacter) {
    EXPECT_EQ(Unicode::characterPrefix("привет", 3), "при");
    EXPECT_EQ(Unicode::characterPrefix("и\u0306к", 1), "и\u0306");
    EXPECT_EQ(Unicode::characterPrefix("ab", 10), "ab");
    EXPECT_EQ(Unicode::characterPrefix("ab", 0), "");
}

TEST(Unicode, InvalidBytesBecomeReplacementCharacters) {
    const std::string bad = std::string("a\xff") + "b\xd0";  // a stray byte and a cut sequence
    EXPECT_EQ(Unicode::repairUtf8(bad), "a\uFFFDb\uFFFD");
    EXPECT_EQ(Unicode::characterCount(bad), 4u);
    EXPECT_EQ(Unicode::repairUtf8("ёлка"), "ёлка");
}

TEST(Unicode, LowerCasesEveryScript) {
    EXPECT_EQ(Unicode::toLower("ПРИВЕТ Ёж HELLO"), "привет ёж hello");
}
