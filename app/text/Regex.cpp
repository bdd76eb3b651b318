/*
 * Compiles a UTF-8 pattern once into an ICU RegexPattern and makes a fresh RegexMatcher for every
 * query, so searches never change the shared pattern. Each query gets its matcher from matcherFor.
 * currentMatch copies the whole match and every group's bounds out of the matcher before the
 * matcher is destroyed. findAllAt tries the pattern only at the given positions, and the two free
 * helpers build literal alternations from word lists.
 */
#include "text/Regex.h"

#include "text/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

// The process stops here instead of leaving pattern_ null, so the other methods can dereference
// pattern_ without a check.
Regex::Regex(std::string_view pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(icu::RegexPattern::compile(Unicode::toUtf16(pattern), flags, where, status));
    if (U_FAILURE(status) || !pattern_) {
        std::fprintf(stderr, "Regex: pattern does not compile (%s at offset %d): %.*s\n",
                     u_errorName(status), where.offset, static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
}

std::unique_ptr<icu::RegexMatcher> Regex::matcherFor(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    // If creating the matcher fails, the result is nullptr, and every caller treats that as no
    // match rather than as an error.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return matcher;
}

namespace {

// groupCount leaves out group 0, so groups[0] holds capture group 1; ICU reports -1 bounds for a
// group that did not take part.
Regex::Match currentMatch(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match m;
    m.start = matcher.start(status);
    m.end = matcher.end(status);
    const int32_t count = matcher.groupCount();
    m.groups.reserve(static_cast<std::size_t>(count));
    for (int32_t g = 1; g <= count; ++g) {
        m.groups.emplace_back(matcher.start(g, status), matcher.end(g, status));
    }
    return m;
}

}  // namespace

std::vector<Regex::Match> Regex::findAll(const icu::UnicodeString& text) const {
    std::vector<Match> matches;
    auto matcher = matcherFor(text);
    if (!matcher) {
        return matches;
    }
    while (matcher->find()) {
        matches.push_back(currentMatch(*matcher));
    }
    return matches;
}

std::optional<Regex::Match> Regex::findFirst(const icu::UnicodeString& text) const {
    auto matcher = matcherFor(text);
    if (!matcher || !matcher->find()) {
        return std::nullopt;
    }
    return currentMatch(*matcher);
}

bool Regex::containsMatch(const icu::UnicodeString& text) const {
    auto matcher = matcherFor(text);
    return matcher && matcher->find();
}

std::vector<Regex::Match> Regex::findAllAt(const icu::UnicodeString& text,
                                           const std::vector<int32_t>& starts) const {
    std::vector<Match> matches;
    if (starts.empty()) {
        return matches;
    }
    auto matcher = matcherFor(text);
    if (!matcher) {
        return matches;
    }
    // Lookbehinds and lookaheads see past the region; "^" and "$" keep meaning the text's ends.
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    // resumeAt is the first position where a new match may begin, which keeps the results
    // non-overlapping like findAll. Example: with starts {0, 3, 8} and a match from 0 to 5, start
    // 3 is skipped and start 8 is tried.
    int32_t resumeAt = 0;
    for (const int32_t start : starts) {
        if (start < resumeAt) {
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        matcher->region(start, text.length(), status);
        // lookingAt requires the match to begin at the region start, so a match that would begin
        // later is found only from its own candidate.
        if (U_SUCCESS(status) && matcher->lookingAt(status) && U_SUCCESS(status)) {
            matches.push_back(currentMatch(*matcher));
            // The start + 1 floor stops an empty match from leaving resumeAt at start, so a
            // repeated candidate cannot match the same place twice.
            resumeAt = std::max(matches.back().end, start + 1);
        }
    }
    return matches;
}

icu::UnicodeString Regex::replaceAll(const icu::UnicodeString& text,
                                     const icu::UnicodeString& replacement) const {
    auto matcher = matcherFor(text);
    if (!matcher) {
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = matcher->replaceAll(replacement, status);
    // If ICU fails partway, the input comes back unchanged instead of a partial result.
    return U_FAILURE(status) ? text : out;
}

std::string regexLiteralWithFlexibleSpaces(std::string_view word) {
    std::string out;
    for (char c : word) {
        if (c == ' ') {
            out += "\\s+";
        } else if (std::string_view("\\^$.|?*+()[]{}-").find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

std::string regexAlternationLongestFirst(const std::vector<std::string>& words) {
    std::vector<std::string> sorted = words;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        // Characters are counted instead of bytes because each Cyrillic letter takes two UTF-8
        // bytes; stable_sort keeps the given order among words of equal length.
        return Unicode::characterCount(a) > Unicode::characterCount(b);
    });
    std::string out;
    for (const std::string& w : sorted) {
        if (!out.empty()) {
            out += '|';
        }
        out += regexLiteralWithFlexibleSpaces(w);
    }
    return out;
}
