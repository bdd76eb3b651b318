#pragma once

// A quick way to find where a regular expression built from a word list can match at all.
// ICU tries every alternative of a pattern such as «первое|во-первых|пункт один|…» at every
// position, which for the longer lists costs tens of times a plain pass over the text. The
// index walks a trie of the phrases instead and hands the pattern only the positions where a
// phrase starts; the pattern still decides every match (see Regex::findAllAt).
//
// Phrases compare case-insensitively (simple case folding, one code point at a time, which is
// what ICU's case-insensitive matching does for the letters used here); a space in a phrase
// stands for a run of one or more regex whitespace characters (\s: tab, line feed, form feed,
// carriage return, any Unicode separator).
//
// Immutable after construction; any number of threads may use one index.

#include <unicode/unistr.h>

#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PhraseIndex {
public:
    explicit PhraseIndex(const std::vector<std::string>& phrases);

    // Whether some phrase starts at `start` in the text.
    bool phraseAt(const icu::UnicodeString& text, int32_t start) const;

    // Every position, in order, where `boundary(text, position)` holds and a phrase starts.
    std::vector<int32_t> candidates(
        const icu::UnicodeString& text,
        const std::function<bool(const icu::UnicodeString&, int32_t)>& boundary) const;

private:
    struct Node {
        std::map<UChar32, std::unique_ptr<Node>> next;  // by folded code point; U+0020 = \s+
        bool phraseEnds = false;
    };
    std::unique_ptr<Node> root_;
    std::bitset<0x10000> firstUnits_;  // BMP code units that can begin a phrase, any case
    bool firstBeyondBmp_ = false;
};

// ICU's \s: tab, line feed, form feed, carriage return and every Unicode separator (Z*).
bool isRegexSpace(UChar32 c);
