/*
 * Checks the tokenizer, which splits UTF-8 text into alternating runs of word and other characters
 * and joins them back. Fixed cases pin down exact splits, the join, and Token equality and
 * hashing. Seeded random text is then checked against an independent ICU set of word characters:
 * the join must be lossless, every token must be non-empty, and kinds must alternate strictly. A
 * final random-bytes test requires the join to equal the repaired input, so invalid bytes come
 * back as replacement characters. The word, other and describe helpers build expected tokens and
 * print results in a readable form.
 */
#include "text/Tokenizer.h"

#include "text/Unicode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <random>

using ::testing::ElementsAre;

namespace {

Token word(std::string text) {
    return {TokenKind::word, std::move(text)};
}
Token other(std::string text) {
    return {TokenKind::other, std::move(text)};
}

// Renders tokens like W[Привет]O[, ] so that a failed comparison shows where the split went wrong.
std::string describe(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        out += (t.kind == TokenKind::word ? "W[" : "O[") + t.text + "]";
    }
    return out;
}

// Independent oracle for the word-character set, written as an ICU set pattern.
const icu::UnicodeSet& referenceWordSet() {
    // The lambda runs once. freeze makes the set immutable and faster for the many contains()
    // calls. The EXPECT inside it reports a bad pattern without aborting the initialisation.
    static const icu::UnicodeSet set = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Word characters are letters, marks, ASCII digits, hyphen, underscore, and both the
        // typographic and the ASCII apostrophe.
        icu::UnicodeSet s(icu::UnicodeString::fromUTF8("[[:L:][:M:]0-9\\-_’']"), status);
        EXPECT_TRUE(U_SUCCESS(status));
        s.freeze();
        return s;
    }();
    return set;
}

void appendUtf8(std::string& out, UChar32 c) {
    uint8_t buf[4];
    int32_t n = 0;
    // The unsafe macro does no range check. Callers here pass only scalar values, because the
    // generator below redraws surrogates.
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

TEST(Tokenizer, SplitsIntoAlternatingRuns) {
    struct Case {
        std::string text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"Привет, мир!", {word("Привет"), other(", "), word("мир"), other("!")}},
        {"кто-то сказал it’s ok_2",
         {word("кто-то"), other(" "), word("сказал"), other(" "), word("it’s"), other(" "),
          word("ok_2")}},
        {"  ", {other("  ")}},
        {"", {}},
        {"2,5", {word("2"), other(","), word("5")}},
        {"-5", {word("-5")}},
        // A combining mark belongs to its letter; an emoji never joins a word.
        {"и\u0306да🙂ok", {word("и\u0306да"), other("🙂"), word("ok")}},
        {"don't\n\n«да»", {word("don't"), other("\n\n«"), word("да"), other("»")}},
        {"日本語 text", {word("日本語"), other(" "), word("text")}},
    };
    for (const Case& c : cases) {
        // The second tokenize call runs only when the expectation fails, to print what was
        // actually produced.
        EXPECT_EQ(Tokenizer::tokenize(c.text), c.tokens)
            << c.text << " gave " << describe(Tokenizer::tokenize(c.text));
    }
}

TEST(Tokenizer, JoinConcatenates) {
    EXPECT_EQ(Tokenizer::join({word("a"), other(", "), word("b")}), "a, b");
    EXPECT_EQ(Tokenizer::join({}), "");
}

TEST(Tokenizer, TokensHashAndCompareOnBothFields) {
    EXPECT_NE(word("a"), other("a"));
    EXPECT_EQ(std::hash<Token>{}(word("a")), std::hash<Token>{}(word("a")));
    // Requires the kind to take part in the hash, so equal text of different kinds hashes
    // differently.
    EXPECT_NE(std::hash<Token>{}(word("a")), std::hash<Token>{}(other("a")));
}

// Random text drawn from every plane (plus a bias towards the characters that matter here)
// must come back unchanged, split into non-empty alternating runs that agree with the set.
TEST(Tokenizer, LosslessOnRandomUnicode) {
    std::mt19937 rng(20240607);
    const UChar32 common[] = {U' ', U'\n', U'\t',  U'-',   U'_',   U'\'',  0x2019,  U',',   U'.',
                              U'0', U'9',  0x0439, 0x0451, 0x0306, 0x00A0, 0x1F600, 0x200D, 0xFE0F};
    // Values 0 to 3 choose the source: 0 is any scalar, 1 is a common character, and 2 or 3 is
    // Cyrillic. Half of all picks are therefore Cyrillic.
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<UChar32> anyScalar(1, 0x10FFFF);
    std::uniform_int_distribution<std::size_t> pickCommon(0, std::size(common) - 1);
    std::uniform_int_distribution<UChar32> cyrillic(0x0400, 0x04FF);
    std::uniform_int_distribution<int> length(0, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            UChar32 c;
            switch (pick(rng)) {
                case 0:
                    do {
                        c = anyScalar(rng);
                    } while (c >= 0xD800 && c <= 0xDFFF);
                    break;
                case 1:
                    c = common[pickCommon(rng)];
                    break;
                default:
                    c = cyrillic(rng);
                    break;
            }
            appendUtf8(text, c);
        }
        const std::vector<Token> tokens = Tokenizer::tokenize(text);
        ASSERT_EQ(Tokenizer::join(tokens), text) << "round " << round;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            ASSERT_FALSE(tokens[t].text.empty());
            if (t > 0) {
                ASSERT_NE(tokens[t].kind, tokens[t - 1].kind) << describe(tokens);
            }
            const icu::UnicodeString u = icu::UnicodeString::fromUTF8(tokens[t].text);
            const bool isWord = tokens[t].kind == TokenKind::word;
            // Walks by code point. moveIndex32 steps over surrogate pairs in the UTF-16 copy, so
            // supplementary characters such as the emoji are tested whole.
            for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
                ASSERT_EQ(referenceWordSet().contains(u.char32At(i)), isWord)
                    << "U+" << std::hex << u.char32At(i) << " in " << describe(tokens);
            }
        }
    }
}

// Arbitrary bytes never crash, and the join is the repaired text.
TEST(Tokenizer, RepairsInvalidUtf8) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            bytes.push_back(static_cast<char>(byte(rng)));
        }
        ASSERT_EQ(Tokenizer::join(Tokenizer::tokenize(bytes)), Unicode::repairUtf8(bytes));
    }
    // Each invalid byte becomes its own replacement character, and the two together form one other
    // run between the words.
    EXPECT_THAT(Tokenizer::tokenize("да\xff\xfeнет"),
                ElementsAre(word("да"), other("\uFFFD\uFFFD"), word("нет")));
}
