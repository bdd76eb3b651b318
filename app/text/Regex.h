#pragma once

// A compiled ICU regular expression for the text steps. Patterns are constants of the code,
// so one that does not compile is a programming error: the constructor stops the process
// with the pattern and ICU's error name on standard error.
//
// A Regex is immutable after construction and may be shared by any number of threads; every
// call makes its own matcher. Offsets are UTF-16 units of the text searched.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class Regex {
public:
    struct Match {
        int32_t start = 0;
        int32_t end = 0;
        // Capture groups 1..n as [start, end); -1 for a group that did not take part.
        std::vector<std::pair<int32_t, int32_t>> groups;

        int32_t length() const { return end - start; }
    };

    // `pattern` is UTF-8 in ICU syntax; `flags` are ICU's URegexpFlag bits (e.g.
    // UREGEX_CASE_INSENSITIVE).
    explicit Regex(std::string_view pattern, uint32_t flags = 0);

    // Every non-overlapping match, left to right.
    std::vector<Match> findAll(const icu::UnicodeString& text) const;
    std::optional<Match> findFirst(const icu::UnicodeString& text) const;
    bool containsMatch(const icu::UnicodeString& text) const;

    // findAll for a pattern whose matches can only begin at some of the `starts` (ascending):
    // the pattern is tried at those positions alone, seeing the whole text around them. Gives
    // findAll's result exactly when no match can begin elsewhere (see PhraseIndex).
    std::vector<Match> findAllAt(const icu::UnicodeString& text,
                                 const std::vector<int32_t>& starts) const;

    // Every match replaced with `replacement`, in which "$1" names a capture group.
    icu::UnicodeString replaceAll(const icu::UnicodeString& text,
                                  const icu::UnicodeString& replacement) const;

private:
    std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::UnicodeString& text) const;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Helpers for the word-list patterns: `word` escaped as a literal with each space made
// "\s+", and a list of such words sorted longest first (by characters, stable) and joined
// with "|", so that the longest form wins at any position.
std::string regexLiteralWithFlexibleSpaces(std::string_view word);
std::string regexAlternationLongestFirst(const std::vector<std::string>& words);
