#pragma once

// UTF-8 helpers shared by every text-handling library. A "character" here is what the
// user sees as one: an extended grapheme cluster (so "й" written as и + combining
// breve, or a flag emoji, counts once). Every function accepts invalid UTF-8 and
// treats each bad byte as U+FFFD; none of them throws.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Unicode {

// The input with every ill-formed sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

// Number of grapheme clusters in the text.
std::size_t characterCount(std::string_view text);

// The first `count` grapheme clusters of the text (all of it when shorter).
std::string characterPrefix(std::string_view text, std::size_t count);

// Full Unicode lower-casing (root locale), e.g. "ПРИВЕТ" → "привет".
std::string toLower(std::string_view text);

// --- UTF-16 working form -------------------------------------------------------------------
// The text steps match and cut in UTF-16 units (ICU's native form). They convert once on the
// way in and once on the way out.

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
icu::UnicodeString toUtf16(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

// Number of grapheme clusters in a UTF-16 text.
std::size_t characterCount(const icu::UnicodeString& text);

// Any Unicode White_Space character, line breaks included.
inline bool isWhitespace(UChar32 c) {
    return u_isUWhiteSpace(c) != 0;
}
// A space separator (Zs) or a tab: whitespace that does not break a line.
inline bool isSpaceOrTab(UChar32 c) {
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// An owned copy of text[start, end) (ICU's tempSubString aliases the source instead).
inline icu::UnicodeString slice(const icu::UnicodeString& text, int32_t start, int32_t end) {
    return icu::UnicodeString(text, start, end - start);
}

// The text without the leading and trailing code points for which `strip` holds.
template <typename Pred>
icu::UnicodeString trimmed(const icu::UnicodeString& text, Pred strip) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && strip(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start && strip(text.char32At(end - 1))) {
        end = text.moveIndex32(end, -1);
    }
    return slice(text, start, end);
}

// The text with its first code point upper-cased (the rest untouched).
icu::UnicodeString withCapitalFirst(const icu::UnicodeString& text);

}  // namespace Unicode
