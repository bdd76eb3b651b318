/*
 * Walks the text once and cuts after the whole whitespace run that follows each ".", "!" or "?". A
 * mark with no whitespace after it, as in "3.14" or at the text's end, causes no cut. The rest
 * becomes the last piece, and an empty text gives one empty piece.
 */
#include "text/SentenceSplitter.h"

#include "text/PhraseIndex.h"
#include "text/Unicode.h"

namespace SentenceSplitter {

// What cutting after each match of "(?<=[\.\!\?])\s+" gives, as one plain pass.
std::vector<icu::UnicodeString> split(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> pieces;
    int32_t from = 0;
    int32_t i = 0;
    while (i < text.length()) {
        const char16_t c = text.charAt(i++);
        if (c != u'.' && c != u'!' && c != u'?') {
            continue;
        }
        int32_t end = i;
        while (end < text.length() && isRegexSpace(text.char32At(end))) {
            end = text.moveIndex32(end, 1);
        }
        // A cut needs at least one whitespace character after the mark.
        if (end > i) {
            pieces.push_back(Unicode::slice(text, from, end));
            from = end;
            i = end;
        }
    }
    if (from < text.length() || pieces.empty()) {
        pieces.push_back(Unicode::slice(text, from, text.length()));
    }
    return pieces;
}

}  // namespace SentenceSplitter
