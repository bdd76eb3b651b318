// The byte-level BPE tokenizer and the engine's special tokens, on the fixture's
// "tokenizer.json" and on hand-made ones.

#include "Sonabel/Tokenizer.h"
#include "WhisperFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace sonabel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::shared_ptr<const BPETokenizer> fixtureTokenizer() {
    auto tokenizer = BPETokenizer::fromFolder(whisperfixture::exportFolder());
    EXPECT_TRUE(tokenizer.ok()) << (tokenizer.ok() ? "" : tokenizer.error().message);
    return tokenizer.ok() ? *tokenizer : nullptr;
}

// Without the start and end tokens the template puts around every text.
std::vector<int> ordinary(const std::vector<int>& ids) {
    std::vector<int> out;
    for (int id : ids) {
        if (id < 50257) {
            out.push_back(id);
        }
    }
    return out;
}

TEST(Tokenizer, TemplateWrapsTheTextInStartAndEndTokens) {
    auto tokenizer = fixtureTokenizer();
    ASSERT_TRUE(tokenizer);
    const auto ids = tokenizer->encode(" Да.");
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids[0], 50258);
    EXPECT_EQ(ids[1], 50363);
    EXPECT_EQ(ids.back(), 50257);
}

TEST(Tokenizer, RoundTripsText) {
    auto tokenizer = fixtureTokenizer();
    ASSERT_TRUE(tokenizer);
    // Words the fixture's merges know, words they do not (byte pieces), a dash outside
    // Latin-1, "ё", digits, an emoji, runs of spaces and a line break.
    for (const std::string text : {" Привет, друзья! Всё хорошо — спасибо.", "Как ваши дела?",
                                   " Съешь же ещё этих мягких французских булок", "Hello  world\n",
                                   " 2024 год 🙂", "  "}) {
        const auto ids = ordinary(tokenizer->encode(text));
        EXPECT_EQ(tokenizer->decode(ids), text) << text;
    }
}

TEST(Tokenizer, KnownWordsBecomeSingleTokens) {
    auto tokenizer = fixtureTokenizer();
    ASSERT_TRUE(tokenizer);
    const auto word = ordinary(tokenizer->encode(" Привет"));
    ASSERT_EQ(word.size(), 1u) << "the merges should join the whole word";
    EXPECT_EQ(tokenizer->convertIdToToken(word[0]), "ĠÐŁÑĢÐ¸Ð²ÐµÑĤ");
    EXPECT_EQ(tokenizer->convertTokenToId("ĠÐŁÑĢÐ¸Ð²ÐµÑĤ"), word[0]);
    EXPECT_EQ(ordinary(tokenizer->encode(" Привет, мир.")).size(), 4u);
}

TEST(Tokenizer, AddedTokensInTheTextAreMatchedWhole) {
    auto tokenizer = fixtureTokenizer();
    ASSERT_TRUE(tokenizer);
    const auto ids = tokenizer->encode("<|ru|> Да<|endoftext|>");
    ASSERT_GE(ids.size(), 5u);
    EXPECT_EQ(ids[2], 50263);
    EXPECT_EQ(tokenizer->decode({50258, 50263, 50359, 50363}),
              "<|startoftranscript|><|ru|><|transcribe|><|notimestamps|>");
    EXPECT_TRUE(tokenizer->isSpecial(50263));
    EXPECT_FALSE(tokenizer->isSpecial(ids[3]));
}

TEST(Tokenizer, DecodingHalfACharacterGivesTheReplacementCharacter) {
    auto tokenizer = fixtureTokenizer();
    ASSERT_TRUE(tokenizer);
    // The byte tokens of "Д" (D0 94) are ids 0xD0 and 0x94 in the fixture's vocabulary.
    EXPECT_EQ(tokenizer->decode({0xD0, 0x94}), "Д");
    EXPECT_EQ(tokenizer->decode({0xD0}), "\xEF\xBF\xBD");
    EXPECT_EQ(tokenizer->decode({0x94, 'a' - 0}),
              "\xEF\xBF\xBD"
              "a");
}

TEST(Tokenizer, MergesApplyByRankNotByPosition) {
    // "b c" ranks before "a b": "abc" must become [a, bc], not [ab, c].
    const std::string json = R"({"model": {"type": "BPE",
        "vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "bc": 4},
        "merges": ["b c", ["a", "b"]]}})";
    auto tokenizer = BPETokenizer::fromJSON(json);
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message;
    EXPECT_THAT((*tokenizer)->encode("abc"), ElementsAre(0, 4));
    EXPECT_THAT((*tokenizer)->encode("ab"), ElementsAre(3));
    EXPECT_EQ((*tokenizer)->decode({0, 4}), "abc");
}

TEST(Tokenizer, UnusableFilesFailWithTokenizerUnavailable) {
    for (const std::string json :
         {"not json", "[]", R"({"model": {"type": "WordPiece", "vocab": {}}})",
          R"({"model": {"type": "BPE", "vocab": {"a": "zero"}}})"}) {
        auto tokenizer = BPETokenizer::fromJSON(json);
        ASSERT_FALSE(tokenizer.ok()) << json;
        EXPECT_EQ(tokenizer.error().kind, WhisperError::Kind::tokenizerUnavailable);
        EXPECT_THAT(tokenizer.error().message, HasSubstr("Tokenizer is unavailable"));
    }
    auto missing = BPETokenizer::fromFolder(testenv::freshDir("no-tokenizer"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, WhisperError::Kind::tokenizerUnavailable);
}

TEST(WhisperTokenizerWrapper, SpecialTokensComeFromTheVocabularyOrTheirUsualIds) {
    WhisperTokenizerWrapper wrapper(fixtureTokenizer());
    const SpecialTokens& s = wrapper.specialTokens();
    EXPECT_EQ(s.endToken, 50257);
    EXPECT_EQ(s.startOfTranscriptToken, 50258);
    EXPECT_EQ(s.englishToken, 50259);
    EXPECT_EQ(s.translateToken, 50358);
    EXPECT_EQ(s.transcribeToken, 50359);
    EXPECT_EQ(s.startOfPreviousToken, 50361);
    EXPECT_EQ(s.noTimestampsToken, 50363);
    EXPECT_EQ(s.timeTokenBegin, 50364);
    // The fixture calls 50362 "<|nocaptions|>", as the published vocabularies do.
    EXPECT_EQ(s.noSpeechToken, 50362);
    // " " is "Ġ" in a byte-level vocabulary, so the usual id stands.
    EXPECT_EQ(s.whitespaceToken, 220);
    EXPECT_EQ(wrapper.allLanguageTokens().size(), 99u);
    EXPECT_TRUE(wrapper.allLanguageTokens().contains(50263));
    EXPECT_FALSE(wrapper.allLanguageTokens().contains(50358));
}

TEST(WhisperTokenizerWrapper, TokensMissingFromTheVocabularyKeepTheirUsualIds) {
    auto tokenizer = BPETokenizer::fromJSON(R"({"model": {"type": "BPE", "vocab": {"a": 0}},
        "added_tokens": [{"id": 7, "content": "<|endoftext|>", "special": true},
                         {"id": 9, "content": "<|ru|>", "special": true},
                         {"id": 3, "content": "<|en|>", "special": true}]})");
    ASSERT_TRUE(tokenizer.ok());
    WhisperTokenizerWrapper wrapper(*tokenizer);
    EXPECT_EQ(wrapper.specialTokens().endToken, 7);
    EXPECT_EQ(wrapper.specialTokens().specialTokenBegin, 7);
    EXPECT_EQ(wrapper.specialTokens().englishToken, 3);
    EXPECT_EQ(wrapper.specialTokens().startOfTranscriptToken, 50258);
    // Language tokens count only above the first special token.
    EXPECT_THAT(wrapper.allLanguageTokens(), ElementsAre(9));
}

}  // namespace
