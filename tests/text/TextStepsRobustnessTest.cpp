// Hostile input through every text step: nothing may crash, every result must be valid UTF-8,
// and each step keeps the promises that do not depend on the words.

#include "text/EmojiEnhancer.h"
#include "text/NumberNormalizer.h"
#include "text/PunctuationFixer.h"
#include "text/TextFormatter.h"
#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Pairs a label used in failure messages with a callable, so every loop below runs the four text
// steps the same way.
struct Step {
    const char* name;
    std::function<std::string(const std::string&)> run;
};

// Built once on first call as a function-local static; each entry wraps one step's static
// function, which takes and returns a std::string.
const std::vector<Step>& steps() {
    static const std::vector<Step> all{
        {"normalize", [](const std::string& t) { return NumberNormalizer::normalize(t); }},
        {"fix", [](const std::string& t) { return PunctuationFixer::fix(t); }},
        {"format", [](const std::string& t) { return TextFormatter::format(t); }},
        {"enhance", [](const std::string& t) { return EmojiEnhancer::enhance(t); }},
    };
    return all;
}

bool validUtf8(const std::string& text) {
    return Unicode::repairUtf8(text) == text;
}

}  // namespace

TEST(TextSteps, OddInputComesBackSane) {
    const std::vector<std::string> inputs{
        "",
        " \t\n\u00a0\u2028",
        "?!.,;:—-…",
        "\xff\xfe\xd0",
        "Hello, мир! 日本語のテキスト. שלום. 2 тысячи 😀👍🏽🇷🇺",
        std::string(1, '\0') + "что это.",
        "ё\u0308\u0301\u0301\u0301",
    };
    for (const Step& step : steps()) {
        for (const std::string& in : inputs) {
            const std::string out = step.run(in);
            EXPECT_TRUE(validUtf8(out)) << step.name << " on «" << in << "»";
        }
        // Beyond being valid, empty input must come back empty from every step.
        EXPECT_EQ(step.run(""), "") << step.name;
    }
}

// A 100,000-character dictation in one piece: the steps finish and keep its bulk.
TEST(TextSteps, HandleAHundredThousandCharacters) {
    const std::string sentence =
        "Где ты был. Сначала 2 тысячи, потом 3 тысячи, затем спасибо, ха-ха. Купить молоко, хлеб и "
        "яйца. ";
    std::string text;
    // Integer division gives the number of whole sentences that stay below 100,000 characters, and
    // +1 adds one more sentence to pass that mark; both counts are in grapheme clusters, not
    // bytes.
    for (std::size_t n = 100000 / Unicode::characterCount(sentence) + 1; n > 0; --n) {
        text += sentence;
    }
    for (const Step& step : steps()) {
        const std::string out = step.run(text);
        EXPECT_TRUE(validUtf8(out)) << step.name;
        // The 80,000 floor lets a step shorten the text somewhat but catches any step that loses a
        // fifth of it or more.
        EXPECT_GT(Unicode::characterCount(out), 80000u) << step.name;
    }
}

TEST(TextSteps, RandomTextNeverBreaksThem) {
    const std::vector<std::string> pieces{
        "во-первых", "во-вторых", "сначала", "потом", "затем",  "абзац", "новый абзац", "список:",
        "купить",    "молоко",    "и",       "что",   "ли",     "ну",    "тысяч",       "миллиона",
        "2",         "500",       "000",     "-",     ",",      ".",     "?",           "!",
        ":",         " ",         "  ",      "\n",    "\n\n\n", "\t",    "\u00a0",      "ё",
        "Ё",         "спасибо",   "ха-ха",   "😀",     "\u0301", "\xff",  "A",           "ok",
    };
    // A fixed seed makes all 500 rounds the same on every run, so a failure can be reproduced from
    // the text it prints.
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        // Draws 0 to 40 pieces, so some rounds test the empty string.
        for (int n = length(rng); n > 0; --n) {
            text += pieces[pick(rng)];
        }
        for (const Step& step : steps()) {
            const std::string out = step.run(text);
            ASSERT_TRUE(validUtf8(out)) << step.name << " on «" << text << "»";
        }
        const std::string formatted = TextFormatter::format(text);
        // Formatting must never leave three newlines in a row, even when the input is built from
        // "\n\n\n" pieces.
        ASSERT_EQ(formatted.find("\n\n\n"), std::string::npos) << "«" << text << "»";
        const std::string enhanced = EmojiEnhancer::enhance(text);
        // Enhancing may add at most two characters. The limit is measured against the repaired
        // input because the raw text can hold the stray "\xff" piece.
        ASSERT_LE(Unicode::characterCount(enhanced),
                  Unicode::characterCount(Unicode::repairUtf8(text)) + 2)
            << "«" << text << "»";
    }
}
