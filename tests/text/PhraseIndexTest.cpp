/*
 * Tests PhraseIndex, which reports the UTF-16 offsets where one of its phrases may start, keeping
 * only those the caller's predicate accepts. The first test pins case folding, any whitespace run
 * between words, and offsets after surrogate pairs. The second runs a case-insensitive Regex only
 * at the candidates on random texts and requires the same starts and ends as a full search.
 */
#include "text/PhraseIndex.h"

#include "text/Regex.h"
#include "text/Unicode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using ::testing::ElementsAre;

namespace {

// Includes a phrase that is a prefix of another, phrases with a space or hyphen inside, ё, and a
// Latin phrase.
const std::vector<std::string> kPhrases{"купи", "купить", "пункт один", "во-первых", "ёж", "ok go"};

// Mirrors the pattern's left context, start of text or (?<=[\s,]), so candidates are filtered
// exactly as the lookbehind would; moveIndex32 steps back over a whole surrogate pair.
bool afterSpaceOrComma(const icu::UnicodeString& text, int32_t at) {
    if (at == 0) {
        return true;
    }
    const UChar32 c = text.char32At(text.moveIndex32(at, -1));
    return isRegexSpace(c) || c == u',';
}

// Only starts are compared as vectors; ends are compared one by one afterwards.
std::vector<int32_t> starts(const std::vector<Regex::Match>& matches) {
    std::vector<int32_t> out;
    for (const Regex::Match& m : matches) {
        out.push_back(m.start);
    }
    return out;
}

}  // namespace

TEST(PhraseIndex, FindsPhrasesInAnyCaseAndSpacing) {
    const PhraseIndex index(kPhrases);
    const auto at = [&](const char* text) {
        return index.candidates(Unicode::toUtf16(text),
                                [](const icu::UnicodeString&, int32_t) { return true; });
    };
    EXPECT_THAT(at("КУПИТЬ"), ElementsAre(0));
    EXPECT_THAT(at("пункт\u00a0\n ОДИН"), ElementsAre(0));
    EXPECT_THAT(at("Во-Первых"), ElementsAre(0));
    // «ёжик» at offset 5 is still a candidate: the index does not check the right word boundary,
    // which is left to the pattern's lookahead.
    EXPECT_THAT(at("Ёж и ёжик"), ElementsAre(0, 5));
    EXPECT_THAT(at("пунктодин во первых"), ElementsAre());
    EXPECT_THAT(at("OK GO"), ElementsAre(0));
    // The emoji takes two UTF-16 units, so «купи» starts at 2.
    EXPECT_THAT(at("\U0001F600купи"), ElementsAre(2));  // after a surrogate pair
    EXPECT_THAT(at(""), ElementsAre());
}

// The pattern tried at the index's candidates alone must find exactly what a full search
// finds, on text made of phrase pieces, case changes, odd spaces and other scripts.
TEST(PhraseIndex, CandidatesLoseNoMatchOfThePattern) {
    const PhraseIndex index(kPhrases);
    const Regex pattern(
        R"((?:^|(?<=[\s,]))(купить|купи|пункт\s+один|во\-первых|ёж|ok\s+go)(?![\p{L}\p{M}\p{N}])\s*,?)",
        UREGEX_CASE_INSENSITIVE);
    // Besides phrase fragments, the pieces include a combining acute, which the \p{M} lookahead
    // must treat as continuing a word, and the Kelvin sign U+212A, which case-insensitive matching
    // folds to k.
    const std::vector<std::string> pieces{
        "купи", "КУПИ",   "ть",         "Купить", "пункт",  "ПУНКТ", "один", "Один", "во",
        "-",    "первых", "ПЕРВЫХ",     "ёж",     "ЁЖ",     "ок",    "ok",   "OK",   "go",
        "Go",   " ",      "  ",         "\u00a0", "\n",     "\t",    ",",    ", ",   ".",
        "é",    "\u0301", "\U0001F600", "k",      "\u212A", "ik"};
    // A fixed seed makes the 4000 texts identical on every run, so a failure can be reproduced
    // from the printed text.
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 25);
    std::size_t matched = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string raw;
        for (int n = length(rng); n > 0; --n) {
            raw += pieces[pick(rng)];
        }
        const icu::UnicodeString text = Unicode::toUtf16(raw);
        const auto full = pattern.findAll(text);
        const auto indexed = pattern.findAllAt(text, index.candidates(text, afterSpaceOrComma));
        ASSERT_EQ(starts(indexed), starts(full)) << "«" << raw << "»";
        for (std::size_t i = 0; i < full.size(); ++i) {
            ASSERT_EQ(indexed[i].end, full[i].end) << "«" << raw << "»";
        }
        matched += full.size();
    }
    // Without enough real matches, agreement on mostly empty results would prove little.
    EXPECT_GT(matched, 300u) << "the generated texts hardly exercise the pattern";
}
