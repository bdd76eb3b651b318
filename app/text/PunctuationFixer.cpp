#include "text/PunctuationFixer.h"

#include "text/Regex.h"
#include "text/SentenceSplitter.h"
#include "text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace PunctuationFixer {
namespace {

struct Tables {
    std::unordered_set<std::u16string> questionWords{u"что",    u"где",   u"когда",   u"почему",
                                                     u"куда",   u"откуда", u"зачем",  u"кто",
                                                     u"сколько", u"разве", u"неужели", u"отчего"};
    std::unordered_set<std::u16string> discourseMarkers{u"а", u"ну", u"так", u"и", u"ой"};
    Regex li{R"((?<=\s)ли(?=\s|[,.!?]))", UREGEX_CASE_INSENSITIVE};
};

const Tables& tables() {
    static const Tables t;
    return t;
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

struct WordSpan {
    int32_t start;
    int32_t end;
};

// Maximal runs of letters and numbers; a combining mark stays with the character before it,
// as it would inside one user-perceived character.
std::vector<WordSpan> wordTokens(const icu::UnicodeString& text) {
    std::vector<WordSpan> words;
    bool inWord = false;
    int32_t start = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const bool mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
        const bool wordChar = isLetterOrNumber(c) || (mark && inWord);
        if (wordChar && !inWord) {
            start = i;
        } else if (!wordChar && inWord) {
            words.push_back({start, i});
        }
        inWord = wordChar;
        i = text.moveIndex32(i, 1);
    }
    if (inWord) {
        words.push_back({start, text.length()});
    }
    return words;
}

std::u16string spanText(const icu::UnicodeString& text, WordSpan w) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()) + w.start,
                          static_cast<std::size_t>(w.end - w.start));
}

bool startsWithQuestionWord(const icu::UnicodeString& body) {
    icu::UnicodeString lower(body);
    lower.toLower(icu::Locale::getRoot());
    lower.findAndReplace(u"ё", u"е");
    const std::vector<WordSpan> words = wordTokens(lower);
    std::size_t first = 0;
    while (first < words.size() && tables().discourseMarkers.count(spanText(lower, words[first]))) {
        ++first;
    }
    if (first == words.size()) {
        return false;
    }
    const WordSpan w = words[first];
    // «Что-то», «Кто-нибудь»: the hyphen makes an indefinite pronoun, not a question.
    if (w.end < lower.length() && lower.charAt(w.end) == u'-') {
        return false;
    }
    return tables().questionWords.count(spanText(lower, w)) > 0;
}

// The signs of a question looked for here are Russian; a sentence in another language
// (Parakeet also recognises English, German, …) cannot be judged, so its "?" stays.
bool mostlyCyrillic(const icu::UnicodeString& body, const std::vector<WordSpan>& words) {
    std::size_t cyrillic = 0;
    for (const WordSpan& w : words) {
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(body.char32At(w.start), &status) == USCRIPT_CYRILLIC) {
            ++cyrillic;
        }
    }
    return cyrillic * 2 > words.size();
}

icu::UnicodeString fixSentence(const icu::UnicodeString& piece) {
    int32_t contentEnd = piece.length();
    while (contentEnd > 0 && Unicode::isWhitespace(piece.char32At(contentEnd - 1))) {
        contentEnd = piece.moveIndex32(contentEnd, -1);
    }
    if (contentEnd == 0) {
        return piece;
    }
    const char16_t mark = piece.charAt(contentEnd - 1);
    if (mark != u'.' && mark != u'!' && mark != u'?') {
        return piece;
    }
    const icu::UnicodeString body =
        Unicode::trimmed(Unicode::slice(piece, 0, contentEnd - 1), Unicode::isSpaceOrTab);
    if (body.isEmpty()) {
        return piece;
    }
    const icu::UnicodeString trailing = Unicode::slice(piece, contentEnd, piece.length());
    const bool question = tables().li.containsMatch(u" " + body + u" ") || startsWithQuestionWord(body);
    if (question && mark == u'.') {
        return body + u"?" + trailing;
    }
    if (!question && mark == u'?') {
        const std::vector<WordSpan> words = wordTokens(body);
        if (words.size() > 4 && mostlyCyrillic(body, words)) {
            return body + u"." + trailing;
        }
    }
    return piece;
}

}  // namespace

std::string fix(std::string_view text) {
    if (text.empty()) {
        return std::string();
    }
    icu::UnicodeString out;
    for (const icu::UnicodeString& piece : SentenceSplitter::split(Unicode::toUtf16(text))) {
        out += fixSentence(piece);
    }
    return Unicode::toUtf8(out);
}

}  // namespace PunctuationFixer
