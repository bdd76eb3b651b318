// The word diff and what one manual edit teaches the dictionary.

#include "dictionary/CorrectionLearner.h"
#include "dictionary/DiffEngine.h"

#include "dictionary/Printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds a word token for expected operations.
Token w(std::string text) {
    return {TokenKind::word, std::move(text)};
}
// Builds a non-word token, such as spacing or punctuation.
Token o(std::string text) {
    return {TokenKind::other, std::move(text)};
}

// Tokenizes both strings and diffs the token lists, so each case is written as plain text.
std::vector<DiffOp> diffOf(const std::string& a, const std::string& b) {
    return DiffEngine::diff(Tokenizer::tokenize(a), Tokenizer::tokenize(b));
}

}  // namespace

TEST(DiffEngine, WordLevelOperations) {
    struct Case {
        const char* a;
        const char* b;
        std::vector<DiffOp> ops;
    };
    // The first case shows a difference in letter case alone is an equal operation, and that the
    // equal token carries the second text's spelling, "Раму". A ", " or "; " run is a single other
    // token.
    const Case cases[] = {
        {"мама мыла раму",
         "мама мыла Раму",
         {DiffOp::equal(w("мама")), DiffOp::equal(o(" ")), DiffOp::equal(w("мыла")),
          DiffOp::equal(o(" ")), DiffOp::equal(w("Раму"))}},
        {"привет мир",
         "привет миру",
         {DiffOp::equal(w("привет")), DiffOp::equal(o(" ")), DiffOp::replace(w("мир"), w("миру"))}},
        {"а б", "а", {DiffOp::equal(w("а")), DiffOp::del(o(" ")), DiffOp::del(w("б"))}},
        {"", "а б", {DiffOp::insert(w("а")), DiffOp::insert(o(" ")), DiffOp::insert(w("б"))}},
        {"а", "", {DiffOp::del(w("а"))}},
        {"", "", {}},
        // Punctuation is compared exactly; a changed mark is an insert and a delete, never a
        // replace.
        {"да, нет",
         "да; нет",
         {DiffOp::equal(w("да")), DiffOp::insert(o("; ")), DiffOp::del(o(", ")),
          DiffOp::equal(w("нет"))}},
        {"открой ворд сейчас",
         "открой Microsoft Word сейчас",
         {DiffOp::equal(w("открой")), DiffOp::insert(o(" ")), DiffOp::insert(w("Microsoft")),
          DiffOp::equal(o(" ")), DiffOp::replace(w("ворд"), w("Word")), DiffOp::equal(o(" ")),
          DiffOp::equal(w("сейчас"))}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diffOf(c.a, c.b), c.ops) << c.a << " → " << c.b;
    }
}

TEST(DiffEngine, VeryLongTextsDiffWithoutAHugeTable) {
    // 6,000 tokens on each side would need 36 million cells; the common end is still found.
    std::string a, b;
    // Each side gets 3000 words plus their spaces, 6000 tokens, and no word is shared between the
    // sides except the final one.
    for (int i = 0; i < 3000; ++i) {
        a += "а" + std::to_string(i) + " ";
        b += "б" + std::to_string(i) + " ";
    }
    a += "конец";
    b += "конец";
    const std::vector<DiffOp> ops = diffOf(a, b);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), DiffOp::equal(w("конец")));
    // Whatever the alignment, the operations must rebuild both texts.
    std::string first, second;
    // The first text is rebuilt from every operation except insert. The second uses the new token
    // of a replace, and the token of each equal or insert.
    for (const DiffOp& op : ops) {
        if (op.kind != DiffOp::Kind::insert) {
            first += op.token.text;
        }
        if (op.kind != DiffOp::Kind::del) {
            second += op.kind == DiffOp::Kind::replace ? op.newToken.text : op.token.text;
        }
    }
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
}

TEST(CorrectionLearner, LearnsWhatTheUserChanged) {
    struct Case {
        const char* name;
        std::string raw, applied, final;
        std::vector<CorrectionTriple> autoApplied;
        LearningSignals signals;
    };
    // Each expected value is a pair of lists, confirmations then rejections. A triple's context is
    // the word before the edited one, or nullopt for a first word. Changes already present in the
    // applied text, such as the added period, the joined number, or a dictionary substitution, are
    // not learned. An applied substitution the user undid becomes a rejection.
    const Case cases[] = {
        {"a replaced word with its context",
         "открой кубернетес",
         "открой кубернетес",
         "открой Kubernetes",
         {},
         {{{"кубернетес", "Kubernetes", "открой"}}, {}}},
        {"a replaced first word has no context",
         "ворд открыт",
         "ворд открыт.",
         "Word открыт.",
         {},
         {{{"ворд", "Word", std::nullopt}}, {}}},
        {"undoing the dictionary rejects it",
         "сервис упал",
         "сервер упал",
         "сервис упал",
         {{"сервис", "сервер", std::nullopt}},
         {{}, {{"сервис", "сервер", std::nullopt}}}},
        {"a case-only change teaches nothing", "москва", "москва", "Москва", {}, {}},
        {"an inserted word teaches nothing",
         "привет мир",
         "привет мир",
         "привет большой мир",
         {},
         {}},
        // The review fault: what the chain changed is not the user's correction.
        {"an unedited text teaches nothing",
         "1 000 000 рублей",
         "1000000 рублей",
         "1000000 рублей",
         {},
         {}},
        {"the chain's change beside a real edit",
         "1 000 000 рублей ворд",
         "1000000 рублей ворд",
         "1000000 рублей Word",
         {},
         {{{"ворд", "Word", "рублей"}}, {}}},
        {"a word the chain joined is learned only where the user edited",
         "надо 1 000 000 раз",
         "надо 1000000 раз",
         "нужно 1000000 раз",
         {},
         {{{"надо", "нужно", std::nullopt}}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // extract compares the raw recognition, the text after the chain's steps, and the user's
        // final text, along with the substitutions the dictionary applied.
        EXPECT_EQ(CorrectionLearner::extract(c.raw, c.applied, c.final, c.autoApplied), c.signals);
    }
}
