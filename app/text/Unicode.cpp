/*
 * Wraps ICU for the UTF-8 helpers: each UTF-8 entry point converts to ICU's UTF-16 form once,
 * works there and converts back. Grapheme counting and prefixes both go through advanceCharacters,
 * which walks a root-locale character break iterator from the start of the text and counts code
 * points instead if that iterator cannot be made.
 */
#include "text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace Unicode {
namespace {

// Returns the UTF-16 offset after `count` grapheme clusters, and how many were found.
std::pair<int32_t, std::size_t> advanceCharacters(const icu::UnicodeString& text,
                                                  std::size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, fall back to code points: never worse than refusing.
        int32_t end =
            text.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX)));
        return {end, static_cast<std::size_t>(text.countChar32(0, end))};
    }
    it->setText(text);
    std::size_t found = 0;
    int32_t pos = it->first();
    // Each next() is one cluster boundary: for a two-cluster text and count 5 the boundaries are 1
    // and 2, then DONE, giving {2, 2}; count 0 gives {0, 0}.
    while (found < count) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        pos = next;
        ++found;
    }
    return {pos, found};
}

}  // namespace

// ICU's UTF-8 reader already substitutes U+FFFD for ill-formed input.
icu::UnicodeString toUtf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString withCapitalFirst(const icu::UnicodeString& text) {
    if (text.isEmpty()) {
        return text;
    }
    // The first code point spans one UTF-16 unit, or two for a surrogate pair, so the cut is by
    // code point rather than by unit.
    const int32_t firstEnd = text.moveIndex32(0, 1);
    icu::UnicodeString first = text.tempSubString(0, firstEnd);
    first.toUpper(icu::Locale::getRoot());
    return first + text.tempSubString(firstEnd);
}

std::string repairUtf8(std::string_view text) {
    return toUtf8(toUtf16(text));
}

std::size_t characterCount(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    return characterCount(toUtf16(text));
}

std::size_t characterCount(const icu::UnicodeString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    // SIZE_MAX makes the walk run to the end, so the number found is the whole count.
    return advanceCharacters(text, SIZE_MAX).second;
}

std::string characterPrefix(std::string_view text, std::size_t count) {
    icu::UnicodeString u = toUtf16(text);
    // When the text has fewer clusters than asked for, end is the text's end, so the whole text
    // comes back.
    auto [end, found] = advanceCharacters(u, count);
    (void)found;
    return toUtf8(u.tempSubString(0, end));
}

std::string toLower(std::string_view text) {
    icu::UnicodeString u = toUtf16(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

}  // namespace Unicode
