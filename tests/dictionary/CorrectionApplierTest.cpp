// Exact and fuzzy application of the active entries to recognised text.

#include "dictionary/CorrectionApplier.h"
#include "dictionary/DictionaryFixture.h"

#include "dictionary/Printers.h"

#include "text/Tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Confirmed defaults to 1 and rejected to 0, which makes the entry active under the default
// settings unless a case says otherwise.
CorrectionEntry entry(std::string wrong, std::string right, std::int64_t confirmed = 1,
                      std::int64_t rejected = 0,
                      std::optional<std::string> context = std::nullopt) {
    CorrectionEntry e;
    e.wrong = std::move(wrong);
    e.right = std::move(right);
    e.confirmedCount = confirmed;
    e.rejectedCount = rejected;
    e.contextBefore = std::move(context);
    return e;
}

// The position is an index into the output tokens, spaces and punctuation included: in "открой
// Word" the replacement sits at 2.
AppliedSubstitution sub(std::string wrong, std::string right, std::int64_t position,
                        bool fuzzy = false, std::optional<std::string> context = std::nullopt) {
    return {std::move(wrong), std::move(right), std::move(context), position, fuzzy};
}

}  // namespace

TEST(CorrectionApplier, RewritesTextAsTheEntriesSay) {
    struct Case {
        const char* name;
        std::vector<CorrectionEntry> entries;  // most recently used first
        ApplierSettings settings;
        std::string input;
        std::string output;
        std::vector<AppliedSubstitution> substitutions;
    };
    const ApplierSettings defaults;
    // noFuzzy only turns the fuzzy pass off. min2 raises the confirmations an entry needs to two.
    const ApplierSettings noFuzzy{
        .minConfirmedToApply = 1, .fuzzyMatching = false, .fuzzyThreshold = 0.25};
    const ApplierSettings min2{
        .minConfirmedToApply = 2, .fuzzyMatching = true, .fuzzyThreshold = 0.25};
    // Worked scores for the cases below. "сервис" nets 2-0 = 2 against 5-1 = 4, so Service wins.
    // On a tie of 3-1 and 2-0, the first entry, the more recent one, wins. Under min2, "ворд" has
    // too few confirmations, and "тест" fails because twice its 2 rejections is not below its 3
    // confirmations. "кубернетис" is one edit from "кубернетес", within round(0.25 × 10) = 3.
    // "мот" has fewer than four letters, so it is never tried fuzzily.
    const Case cases[] = {
        {"a phrase becomes one token",
         {entry("джи пи ти", "GPT")},
         defaults,
         "Спроси у джи пи ти, пожалуйста",
         "Спроси у GPT, пожалуйста",
         {sub("джи пи ти", "GPT", 4)}},
        {"punctuation between matched words is consumed",
         {entry("нью йорк", "Нью-Йорк")},
         defaults,
         "нью, йорк",
         "Нью-Йорк",
         {sub("нью йорк", "Нью-Йорк", 0)}},
        {"case is ignored, right is used as stored",
         {entry("Ворд", "Word", 1, 0, "в")},
         defaults,
         "открой ВОРД.",
         "открой Word.",
         {sub("ворд", "Word", 2, false, "в")}},
        {"a fuzzy match within the threshold",
         {entry("кубернетес", "Kubernetes")},
         defaults,
         "про кубернетис",
         "про Kubernetes",
         {sub("кубернетес", "Kubernetes", 2, true)}},
        {"no fuzzy match when it is off",
         {entry("кубернетес", "Kubernetes")},
         noFuzzy,
         "про кубернетис",
         "про кубернетис",
         {}},
        {"beyond the threshold",
         {entry("кубернетес", "Kubernetes")},
         defaults,
         "про кабарнатаз",
         "про кабарнатаз",
         {}},
        {"short words never match fuzzily", {entry("мост", "Мост")}, defaults, "мот", "мот", {}},
        {"ё is folded only for the fuzzy pass",
         {entry("ёлка", "Ёлка")},
         defaults,
         "елка",
         "Ёлка",
         {sub("ёлка", "Ёлка", 0, true)}},
        {"ё without fuzzy stays", {entry("ёлка", "Ёлка")}, noFuzzy, "елка", "елка", {}},
        {"longer phrases win",
         {entry("нью", "new"), entry("нью йорк", "Нью-Йорк")},
         defaults,
         "нью йорк и нью",
         "Нью-Йорк и new",
         {sub("нью йорк", "Нью-Йорк", 0), sub("нью", "new", 4)}},
        {"the higher net score wins",
         {entry("сервис", "сервер", 2, 0), entry("сервис", "Service", 5, 1)},
         defaults,
         "сервис",
         "Service",
         {sub("сервис", "Service", 0)}},
        {"on equal scores the more recent wins",
         {entry("сервис", "сервер", 3, 1), entry("сервис", "Service", 2, 0)},
         defaults,
         "сервис",
         "сервер",
         {sub("сервис", "сервер", 0)}},
        {"inactive entries are not applied",
         {entry("ворд", "Word", 1, 0), entry("тест", "Test", 3, 2)},
         min2,
         "ворд тест",
         "ворд тест",
         {}},
        {"an exact match anywhere beats a fuzzy one",
         {entry("кубернетис", "K8s"), entry("кубернетес", "Kubernetes")},
         defaults,
         "кубернетес",
         "Kubernetes",
         {sub("кубернетес", "Kubernetes", 0)}},
        {"an entry without words is dropped",
         {entry("...", "точки"), entry("!", "x")},
         defaults,
         "да... !",
         "да... !",
         {}},
        {"a phrase that runs past the end does not match",
         {entry("привет мир", "Hello world")},
         defaults,
         "привет",
         "привет",
         {}},
    };
    // The static apply takes the entry list directly, with no store or cache involved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ApplyResult result = CorrectionApplier::apply(c.input, c.entries, c.settings);
        EXPECT_EQ(result.text, c.output);
        EXPECT_EQ(result.substitutions, c.substitutions);
    }
}

TEST(CorrectionApplier, TheFuzzyLimitRoundsHalvesUp) {
    // 10 characters × 0.25 = 2.5 → 3 edits allowed; 8 × 0.25 = 2 exactly.
    const std::vector<CorrectionEntry> ten{entry("абвгдежзик", "X")};
    EXPECT_EQ(CorrectionApplier::apply("абвгдеЖЗИК", ten, {}).text, "X");  // case only: 0
    // Against "абвгдежзик", three letters (з, и, к) are replaced, which equals the limit of 3.
    EXPECT_EQ(CorrectionApplier::apply("абвгдежююю", ten, {}).text, "X");  // 3 substitutions
    // Four letters (ж, з, и, к) differ, one more than the limit allows.
    EXPECT_EQ(CorrectionApplier::apply("абвгдеююют", ten, {}).text, "абвгдеююют");  // 4
    const std::vector<CorrectionEntry> eight{entry("абвгдежз", "Y")};
    // Eight letters give a limit of exactly 2, and two letters differ.
    EXPECT_EQ(CorrectionApplier::apply("абвгдеюю", eight, {}).text, "Y");
    // Three letters differ against a limit of 2, so the text is left alone.
    EXPECT_EQ(CorrectionApplier::apply("абвгдююю", eight, {}).text, "абвгдююю");
    // Characters are what a reader sees: an emoji with a skin tone is one.
    const std::vector<CorrectionEntry> emoji{entry("абвг", "Z")};
    // The emoji ends the word, so the candidate is "абв". It is only one edit from "абвг", but at
    // three letters it is below the four-letter minimum for fuzzy matching.
    EXPECT_EQ(CorrectionApplier::apply("абв👍🏽", emoji, {}).text,
              "абв👍🏽");  // the emoji is no word character
    // Out-of-range thresholds are clamped instead of misbehaving.
    ApplierSettings wild;
    wild.fuzzyThreshold = std::numeric_limits<double>::quiet_NaN();
    // With a NaN threshold, even a single changed letter (ю for к) is not matched.
    EXPECT_EQ(CorrectionApplier::apply("абвгдеЖЗИю", ten, wild).text, "абвгдеЖЗИю");
    wild.fuzzyThreshold = 1e300;
    // Nine ю against ten letters is 10 edits: nine substitutions and one insertion. The huge
    // threshold still lets it match.
    EXPECT_EQ(CorrectionApplier::apply("ююююююююю", ten, wild).text, "X");
}

TEST(CorrectionApplier, TextOutsideReplacedSpansComesBackByteForByte) {
    // Mixed whitespace, a CRLF, a typographic apostrophe, a decimal comma and a flag emoji.
    // Tokenising and joining must give all of them back unchanged.
    const std::string messy = "  Привет,\n\n\tмир!!  —  ok_2 it’s 2,5 🇷🇺 \r\n";
    EXPECT_EQ(CorrectionApplier::apply(messy, {}, {}).text, messy);
    EXPECT_EQ(CorrectionApplier::apply(messy, {entry("отсутствует", "x")}, {}).text, messy);
    const ApplyResult r = CorrectionApplier::apply(messy, {entry("мир", "world")}, {});
    EXPECT_EQ(r.text, "  Привет,\n\n\tworld!!  —  ok_2 it’s 2,5 🇷🇺 \r\n");
}

TEST(CorrectionApplier, FollowsEveryChangeOfTheStoreAndTheSettings) {
    DictionaryFixture f;
    ApplierSettings settings;
    // The settings callback captures the local by reference and is asked on every apply, so each
    // change below takes effect on the next call.
    CorrectionApplier applier(f.store, [&] { return settings; });
    EXPECT_EQ(applier.apply("открой ворд"), (ApplyResult{"открой ворд", {}}));

    // A single confirmation makes the entry active at the default minimum.
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "Word", std::string("открой")).ok());
    EXPECT_EQ(applier.apply("открой ворд"),
              (ApplyResult{"открой Word", {sub("ворд", "Word", 2, false, "открой")}}));
    settings.minConfirmedToApply = 2;
    EXPECT_THAT(applier.apply("открой ворд").substitutions, IsEmpty());
    settings.minConfirmedToApply = 1;
    EXPECT_EQ(applier.apply("открой ворд").text, "открой Word");

    // Each kind of write is seen by the very next call.
    ASSERT_TRUE(f.store.recordRejection("ворд", "Word", std::string("открой")).ok());
    // One confirmation and one rejection fail the active rule (twice the rejections must stay
    // below the confirmations), so the text stays as it was.
    EXPECT_EQ(applier.apply("открой ворд").text, "открой ворд");
    ASSERT_TRUE(f.store.addManual("эксель", "Excel", std::nullopt).ok());
    EXPECT_EQ(applier.apply("открой эксель").text, "открой Excel");
    ASSERT_TRUE(f.store.importEntries({entry("слак", "Slack")}, true).ok());
    EXPECT_EQ(applier.apply("пиши в слак").text, "пиши в Slack");
    // remove goes by the stored id, so the entry is fetched from the store rather than rebuilt.
    const std::vector<CorrectionEntry> stored = f.store.allOrdered();
    const auto excel = std::find_if(stored.begin(), stored.end(),
                                    [](const CorrectionEntry& e) { return e.right == "Excel"; });
    ASSERT_NE(excel, stored.end());
    ASSERT_TRUE(f.store.remove(*excel).ok());
    EXPECT_EQ(applier.apply("открой эксель").text, "открой эксель");
}

// The entries are read and indexed once and kept while nothing is written through the store:
// a row put into the table behind the store's back shows only after the next write.
TEST(CorrectionApplier, KeepsTheIndexUntilTheStoreWrites) {
    DictionaryFixture f;
    CorrectionApplier applier(f.store, [] { return ApplierSettings{}; });
    ASSERT_TRUE(f.store.addManual("ворд", "Word", std::nullopt).ok());
    EXPECT_EQ(applier.apply("открой ворд").text, "открой Word");
    // The version counts writes made through the store. The applier compares it to decide whether
    // to read the table again.
    const std::uint64_t version = f.store.version();

    // Rewrites every right side directly in the table, bypassing the store, so its version does
    // not move.
    ASSERT_TRUE(f.db->write([](Connection& c) {
                        return c.run(R"(UPDATE "corrections" SET "right" = 'Ворд')");
                    })
                    .ok());
    EXPECT_EQ(f.store.version(), version);
    // The index built before the direct update still holds Word.
    EXPECT_EQ(applier.apply("открой ворд").text, "открой Word");

    ASSERT_TRUE(f.store.addManual("эксель", "Excel", std::nullopt).ok());
    EXPECT_NE(f.store.version(), version);
    // The manual addition bumped the version, so this call re-reads the table and also picks up
    // the directly written Ворд.
    EXPECT_EQ(applier.apply("открой ворд и эксель").text, "открой Ворд и Excel");
}

TEST(CorrectionApplier, NormalizeFoldsCaseYoAndSpaces) {
    // ё folds to е and upper case to lower. Runs of spaces and tabs collapse to one space, and
    // both ends are trimmed.
    EXPECT_EQ(CorrectionApplier::normalize("  ЁЛКА   Зелёная\t"), "елка зеленая");
    EXPECT_EQ(CorrectionApplier::normalize("\t a  b \t"), "a b");
}

namespace {

// Full Levenshtein table over code points, filled row by row in O(|a|·|b|) time and memory. It
// serves as the reference for the optimised distance.
std::size_t plainDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
    }
    return d[a.size()][b.size()];
}

// Letters а..г and spaces only: one code point, one character.
std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Lead byte 0xC0 with the top five bits, then 0x80 with the low six, which is enough for
        // Cyrillic code points.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Reads back only the one- and two-byte sequences that utf8 produces.
std::u32string utf32(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += b;
            ++i;
        } else {
            out += static_cast<char32_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        }
    }
    return out;
}

// The applier written the slow, obvious way: every entry tried in order at every word.
ApplyResult plainApply(const std::string& text, const std::vector<CorrectionEntry>& entries,
                       const ApplierSettings& settings) {
    // An active entry paired with the word tokens of its wrong side.
    struct Prepared {
        const CorrectionEntry* entry;
        std::vector<std::string> words;
    };
    std::vector<Prepared> prepared;
    for (const CorrectionEntry& e : entries) {
        // Inactive entries are removed before any matching, so they can never win.
        if (!isActive(e, settings.minConfirmedToApply)) {
            continue;
        }
        Prepared p{&e, {}};
        for (const Token& t : Tokenizer::tokenize(e.wrong)) {
            if (t.kind == TokenKind::word) {
                p.words.push_back(t.text);  // already lower case here
            }
        }
        // An entry with no word tokens, such as "...", could never match and is dropped.
        if (!p.words.empty()) {
            prepared.push_back(std::move(p));
        }
    }
    // Longer phrases come first, then higher net scores. stable_sort keeps the given
    // most-recent-first order among ties, which is the tie-break the applier has to reproduce.
    std::stable_sort(prepared.begin(), prepared.end(), [](const Prepared& a, const Prepared& b) {
        if (a.words.size() != b.words.size()) {
            return a.words.size() > b.words.size();
        }
        return a.entry->confirmedCount - a.entry->rejectedCount >
               b.entry->confirmedCount - b.entry->rejectedCount;
    });
    // Joins words with single spaces, the form the fuzzy distance is measured on.
    auto joined = [](auto from, auto to) {
        std::string s;
        for (auto it = from; it != to; ++it) {
            s += (s.empty() ? "" : " ") + *it;
        }
        return s;
    };
    const std::vector<Token> tokens = Tokenizer::tokenize(text);
    // wordAt maps each word's index to its token index, so a matched phrase can jump over the
    // spaces and punctuation between its words.
    std::vector<std::size_t> wordAt;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::word) {
            wordAt.push_back(i);
            words.push_back(tokens[i].text);
        }
    }
    ApplyResult result;
    std::vector<Token> out;
    std::size_t p = 0;
    std::size_t w = 0;
    // p walks the tokens and w counts the words passed; w advances only when p passes a word.
    while (p < tokens.size()) {
        if (tokens[p].kind != TokenKind::word) {
            out.push_back(tokens[p++]);
            continue;
        }
        const Prepared* match = nullptr;
        bool fuzzy = false;
        // The exact pass runs over all entries first, so an exact match anywhere in the order
        // beats every fuzzy one.
        for (const Prepared& e : prepared) {
            if (w + e.words.size() <= words.size() &&
                std::equal(e.words.begin(), e.words.end(), words.begin() + w)) {
                match = &e;
                break;
            }
        }
        // The fuzzy pass runs only when no entry matched exactly; the last entry in sort order
        // that is within its limit is the one kept.
        for (std::size_t i = 0; !match && settings.fuzzyMatching && i < prepared.size(); ++i) {
            const Prepared& e = prepared[i];
            // A phrase that would run past the last word is skipped.
            if (w + e.words.size() > words.size()) {
                continue;
            }
            const std::u32string target = utf32(joined(e.words.begin(), e.words.end()));
            const std::u32string candidate =
                utf32(joined(words.begin() + w, words.begin() + w + e.words.size()));
            // If either side is shorter than four code points, fuzzy matching is not tried.
            if (target.size() < 4 || candidate.size() < 4) {
                continue;
            }
            const std::size_t longer = std::max(target.size(), candidate.size());
            // limit = round(threshold × longer length). Halves round up, so 0.25 × 10 = 2.5 gives
            // 3.
            const auto limit = static_cast<std::size_t>(
                std::round(settings.fuzzyThreshold * static_cast<double>(longer)));
            if (plainDistance(target, candidate) <= limit) {
                match = &e;
                fuzzy = true;
            }
        }
        if (!match) {
            out.push_back(tokens[p++]);
            ++w;
            continue;
        }
        // Records the entry's own wrong and right sides, and the output index the replacement
        // takes.
        result.substitutions.push_back({match->entry->wrong, match->entry->right,
                                        match->entry->contextBefore,
                                        static_cast<std::int64_t>(out.size()), fuzzy});
        out.push_back(Token{TokenKind::word, match->entry->right});
        // Jumps past the phrase's last word token, consuming any punctuation between its words, as
        // in "нью, йорк".
        p = wordAt[w + match->words.size() - 1] + 1;
        w += match->words.size();
    }
    result.text = Tokenizer::join(out);
    return result;
}

// Only the letters а to г, so random strings share many letters and their distances often fall
// near the limits.
std::u32string randomLetters(std::mt19937& random, std::size_t length) {
    std::u32string s;
    for (std::size_t i = 0; i < length; ++i) {
        s += static_cast<char32_t>(U'а' + random() % 4);
    }
    return s;
}

}  // namespace

// The fuzzy pass computes distances a machine word at a time, or, for long texts, only near
// the diagonal with an early stop; its decisions must equal those of the plain full table.
TEST(CorrectionApplier, FuzzyDecisionsAgreeWithThePlainEditDistance) {
    // A fixed seed keeps all 3000 rounds repeatable.
    std::mt19937 random(7);
    int matches = 0;
    for (int round = 0; round < 3000; ++round) {
        // One round in five compares texts longer than one machine word holds.
        const bool longTexts = round % 5 == 0;
        // Short texts have 4 to 12 letters and long ones 58 to 71.
        const std::size_t la = longTexts ? 58 + random() % 14 : 4 + random() % 9;
        const std::size_t lb = longTexts ? 58 + random() % 14 : 4 + random() % 9;
        const std::u32string a = randomLetters(random, la);
        const std::u32string b = randomLetters(random, lb);
        // Thresholds of 0, 0.1, up to 0.5.
        const double threshold = 0.1 * static_cast<double>(random() % 6);
        const auto limit =
            static_cast<std::size_t>(std::round(threshold * static_cast<double>(std::max(la, lb))));
        const bool expected = plainDistance(a, b) <= limit;
        ApplierSettings settings;
        settings.fuzzyThreshold = threshold;
        const bool replaced =
            CorrectionApplier::apply(utf8(b), {entry(utf8(a), "X")}, settings).text == "X";
        ASSERT_EQ(replaced, expected) << utf8(a) << " vs " << utf8(b) << " threshold " << threshold;
        matches += expected;
    }
    // Both outcomes were exercised.
    EXPECT_GT(matches, 100);
    // At least 100 matches and at least 100 non-matches out of 3000 rounds.
    EXPECT_LT(matches, 2900);
}

// The entries are looked up through indexes (whole phrases by hash, fuzzy candidates by length
// and shared letter pairs); on random dictionaries the outcome must equal trying every entry
// in order at every word.
TEST(CorrectionApplier, IndexedLookupAgreesWithTryingEveryEntry) {
    std::mt19937 random(11);
    int substitutions = 0;
    int fuzzy = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::u32string> vocabulary;
        for (int i = 0; i < 12; ++i) {
            // Twelve words of 2 to 7 letters, so phrases repeat and exact matches are common.
            vocabulary.push_back(randomLetters(random, 2 + random() % 6));
        }
        auto phrase = [&](std::size_t words) {
            std::u32string s;
            for (std::size_t i = 0; i < words; ++i) {
                s += (i ? U" " : U"") + vocabulary[random() % vocabulary.size()];
            }
            return s;
        };
        std::vector<CorrectionEntry> entries;
        // Between 1 and 40 entries per round.
        const std::size_t count = 1 + random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            // Some entries are fresh letters, not vocabulary words, so they match only fuzzily.
            const std::u32string wrong =
                random() % 3 ? phrase(1 + random() % 3) : randomLetters(random, 4 + random() % 8);
            // The right side "R" plus the index shows which entry won. Confirmations run from 1 to
            // 4 and rejections from 0 to 1, so some entries are inactive.
            entries.push_back(entry(utf8(wrong), "R" + std::to_string(i),
                                    1 + static_cast<std::int64_t>(random() % 4),
                                    static_cast<std::int64_t>(random() % 2)));
        }
        ApplierSettings settings;
        // Thresholds of 0 to 0.4, with the fuzzy pass off in one round out of four.
        settings.fuzzyThreshold = 0.1 * static_cast<double>(random() % 5);
        settings.fuzzyMatching = random() % 4 != 0;
        const std::string text = utf8(phrase(30));
        const ApplyResult expected = plainApply(text, entries, settings);
        ASSERT_EQ(CorrectionApplier::apply(text, entries, settings), expected)
            << "round " << round << ": " << text;
        // One index serves call after call with the same answers.
        const std::string other = utf8(phrase(20));
        // One index is built here and then applied to two texts in turn; the second call must
        // still give the first text's expected result.
        const CorrectionIndex kept(entries, settings.minConfirmedToApply);
        ASSERT_EQ(kept.apply(other, settings), plainApply(other, entries, settings))
            << "round " << round << ": " << other;
        ASSERT_EQ(kept.apply(text, settings), expected) << "round " << round << ": " << text;
        substitutions += static_cast<int>(expected.substitutions.size());
        fuzzy += static_cast<int>(std::count_if(expected.substitutions.begin(),
                                                expected.substitutions.end(),
                                                [](const auto& s) { return s.fuzzy; }));
    }
    // Both kinds of match were exercised, and plenty of words stayed.
    EXPECT_GT(fuzzy, 300);
    EXPECT_GT(substitutions - fuzzy, 300);
}
