/*
 * Tests the Transcriber helpers that turn a blocklist text into normalised phrase keys and drop
 * hallucinated sentences from recognised text. parseBlocklist normalises each line with
 * normalizedKey, and the tests expect the keys back in sorted order. splitSentencesKeepingTrailing
 * cuts text into sentences that carry their trailing whitespace. stripHallucinations drops a piece
 * whose key is listed or that holds a credit substring, logging each drop. cleanRecognised applies
 * that and then tidies the white space.
 */
#include "core/AppSettings.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "transcription/Transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace supportlines = testenv::supportlines;

namespace {

// Concatenates pieces with no separator, so a split that lost or doubled any character would fail
// to rebuild its input.
std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) {
        out += p;
    }
    return out;
}

// Parsed once on first use and shared by every test; a function-local static is initialised lazily
// and only once, even across threads.
const Transcriber::Blocklist& defaults() {
    static const Transcriber::Blocklist list =
        Transcriber::parseBlocklist(kDefaultHallucinationBlocklist);
    return list;
}

}  // namespace

// The expected keys are in sorted order, so the tests expect parseBlocklist to return its phrases
// sorted.
TEST(TranscriberBlocklist, ParsesTheDefaultPhrasesNormalised) {
    EXPECT_THAT(defaults(), ElementsAre("подписывайтесь на канал", "подписывайтесь на наш канал",
                                        "продолжение следует", "спасибо за просмотр",
                                        "ставьте лайки и подписывайтесь"));
}

// Edge punctuation (quotes, dashes, brackets, ellipses, question and exclamation marks) is
// stripped, while an inner hyphen or comma stays. Cyrillic is lowercased and ё becomes е; for
// example, "— (ЁЛКИ-палки) —" gives "елки-палки".
TEST(TranscriberBlocklist, NormalisesCaseYoPunctuationAndSpaces) {
    struct Case {
        const char* line;
        const char* key;
    };
    const Case cases[] = {
        {"  Спасибо   за  просмотр! ", "спасибо за просмотр"},
        {"«Всё хорошо…»", "все хорошо"},
        {"— (ЁЛКИ-палки) —", "елки-палки"},
        {"\t'Hello,  World?'\r", "hello, world"},
        {"... !!! ...", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Transcriber::normalizedKey(c.line), c.key) << "line: " << c.line;
    }
}

TEST(TranscriberBlocklist, EmptyLinesAndPunctuationOnlyLinesGiveNoPhrases) {
    EXPECT_THAT(Transcriber::parseBlocklist(""), IsEmpty());
    EXPECT_THAT(Transcriber::parseBlocklist("\n\n\n"), IsEmpty());
    EXPECT_THAT(Transcriber::parseBlocklist("\n  \n...\n"), IsEmpty());
    // Windows line ends leave a carriage return on the line; it is trimmed like a space.
    EXPECT_THAT(Transcriber::parseBlocklist("Раз\r\nДва\r\n"), ElementsAre("два", "раз"));
}

// Every piece must keep the whitespace that followed its sentence end, so the join check on each
// case rebuilds the exact input; empty text yields one empty piece, not none.
TEST(TranscriberBlocklist, SplitKeepsTrailingWhitespaceAndJoinsBack) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"Одно предложение", {"Одно предложение"}},
        {"Привет. Как дела?  Хорошо!\n", {"Привет. ", "Как дела?  ", "Хорошо!\n"}},
        {"Ну… ладно", {"Ну… ", "ладно"}},
        // A full stop without whitespace after it (a number, a domain) is no break.
        {"Версия 3.5 вышла. Да", {"Версия 3.5 вышла. ", "Да"}},
        {"Trailing. ", {"Trailing. "}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        const auto pieces = Transcriber::splitSentencesKeepingTrailing(c.text);
        EXPECT_EQ(pieces, c.pieces) << "text: " << c.text;
        EXPECT_EQ(join(pieces), c.text);
    }
}

// A sentence end after the two emoji must still fall right after the full stop, so "Смешно 😀😀. "
// keeps its space and "Ещё" starts the next piece.
TEST(TranscriberBlocklist, SplitCountsPositionsBeyondTheBasicPlane) {
    // Emoji are two UTF-16 units; offsets must not drift by one after each of them.
    const std::string text = "Смешно 😀😀. Ещё 🎉! Конец";
    EXPECT_THAT(Transcriber::splitSentencesKeepingTrailing(text),
                ElementsAre("Смешно 😀😀. ", "Ещё 🎉! ", "Конец"));
}

// The log line is the fixed prefix, then the key, then a closing quote. The second case shows that
// a listed phrase inside a longer sentence is no match, because the whole sentence's key is
// compared.
TEST(TranscriberBlocklist, DropsOnlyWholeSentencesThatMatch) {
    testenv::LogCapture log;
    EXPECT_EQ(Transcriber::stripHallucinations("Привет. Подписывайтесь на канал.", defaults()),
              "Привет. ");
    EXPECT_THAT(log.messages(), ElementsAre(std::string(supportlines::kBlocklistDroppedSentence) +
                                            "подписывайтесь на канал\""));

    const std::string inside = "Я говорю: подписывайтесь на канал моего друга.";
    EXPECT_EQ(Transcriber::stripHallucinations(inside, defaults()), inside);
}

TEST(TranscriberBlocklist, PhraseWrittenLooselyMatchesSentenceWrittenNormally) {
    const auto list = Transcriber::parseBlocklist("  Всем   ПОКА ! \n");
    EXPECT_EQ(Transcriber::stripHallucinations("Итак. Всем пока. Дальше", list), "Итак. Дальше");
}

// No phrases are listed here, so only the credit substrings can drop these sentences. "А.Синецкая"
// has no space after its full stop, so the whole credit tail stays one sentence and goes at once.
TEST(TranscriberBlocklist, CreditSubstringsDropTheirSentenceWhereverTheyStand) {
    const Transcriber::Blocklist none;
    struct Case {
        const char* text;
        const char* kept;
    };
    const Case cases[] = {
        {"Good. Subtitles by the community. Bye", "Good. Bye"},
        {"Текст. Редактор субтитров А.Синецкая Корректор А.Егорова", "Текст. "},
        {"Субтитры сделал DimaTorzok. Да.", "Да."},
        {"Раз. Субтитры создавал Amara.org", "Раз. "},
    };
    for (const Case& c : cases) {
        testenv::LogCapture log;
        EXPECT_EQ(Transcriber::stripHallucinations(c.text, none), c.kept) << c.text;
        EXPECT_TRUE(log.contains(supportlines::kBlocklistDroppedSubstring)) << c.text;
    }
}

TEST(TranscriberBlocklist, EmptyTextComesBackWithoutLogging) {
    testenv::LogCapture log;
    EXPECT_EQ(Transcriber::stripHallucinations("", defaults()), "");
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(TranscriberBlocklist, PunctuationOnlyPiecesAreKept) {
    // Their key is empty, which must not match an empty blocklist entry or be dropped.
    EXPECT_EQ(Transcriber::stripHallucinations("... Спасибо за просмотр. !", defaults()), "... !");
}

// "subtitles by " is 13 characters, so 47 x's fill the 60 that are logged; the final full stop is
// already gone from the key.
TEST(TranscriberBlocklist, LogShowsAtMostSixtyCharactersOfTheKey) {
    const std::string longCredit = "subtitles by " + std::string(100, 'x') + ".";
    testenv::LogCapture log;
    Transcriber::stripHallucinations(longCredit, {});
    EXPECT_THAT(log.messages(), ElementsAre(std::string(supportlines::kBlocklistDroppedSubstring) +
                                            "subtitles by " + std::string(60 - 13, 'x') + "\""));
}

// After blocklisted sentences are removed, the result is trimmed at both ends and runs of white
// space become one space; a recording made only of a listed phrase ends up empty.
TEST(TranscriberBlocklist, CleanedTextLosesBlocklistedSentencesOuterSpaceAndDoubleSpaces) {
    struct Case {
        const char* recognised;
        const char* cleaned;
    };
    const Case cases[] = {
        // The greeting's trailing space goes with the dropped sentence after it.
        {"Привет.  Спасибо за просмотр!", "Привет."},
        {"\n раз  два   три \t", "раз два три"},
        // Line and paragraph separators and no-break spaces count as white space too.
        {"\u00a0слово\u2029\u2028", "слово"},
        {"Продолжение следует...", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Transcriber::cleanRecognised(c.recognised, defaults()), c.cleaned)
            << "recognised: " << c.recognised;
    }
}
