#include "text/PunctuationFixer.h"

#include "text/Regex.h"
#include "text/SentenceSplitter.h"
#include "text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace PunctuationFixer {
namespace {

struct Tables {
    std::unordered_set<std::u16string> questionWords{u"что",     u"где",    u"когда",   u"почему",
                                                     u"куда",    u"откуда", u"зачем",   u"кто",
                                                     u"сколько", u"разве",  u"неужели", u"отчего"};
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

// The next maximal run of letters and numbers at or after `from`; a combining mark stays with
// the character before it, as it would inside one user-perceived character.
std::optional<WordSpan> nextWord(const icu::UnicodeString& text, int32_t from) {
    int32_t i = from;
    while (i < text.length() && !isLetterOrNumber(text.char32At(i))) {
        i = text.moveIndex32(i, 1);
    }
    if (i >= text.length()) {
        return std::nullopt;
    }
    const int32_t start = i;
    while (i < text.length()) {
        const UChar32 c = text.char32At(i);
        if (!isLetterOrNumber(c) && (U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) {
            break;
        }
        i = text.moveIndex32(i, 1);
    }
    return WordSpan{start, i};
}

std::vector<WordSpan> wordTokens(const icu::UnicodeString& text) {
    std::vector<WordSpan> words;
    for (auto w = nextWord(text, 0); w; w = nextWord(text, w->end)) {
        words.push_back(*w);
    }
    return words;
}

// A word lower-cased with "ё" read as "е", the form the word sets hold.
std::u16string comparable(const icu::UnicodeString& text, WordSpan w) {
    icu::UnicodeString word = Unicode::slice(text, w.start, w.end);
    word.toLower(icu::Locale::getRoot());
    word.findAndReplace(u"ё", u"е");
    return std::u16string(word.getBuffer(), static_cast<std::size_t>(word.length()));
}

bool startsWithQuestionWord(const icu::UnicodeString& body) {
    std::optional<WordSpan> w = nextWord(body, 0);
    while (w && tables().discourseMarkers.count(comparable(body, *w))) {
        w = nextWord(body, w->end);
    }
    if (!w) {
        return false;
    }
    // «Что-то», «Кто-нибудь»: the hyphen makes an indefinite pronoun, not a question.
    if (w->end < body.length() && body.charAt(w->end) == u'-') {
        return false;
    }
    return tables().questionWords.count(comparable(body, *w)) > 0;
}

// Whether the body holds «ли» in any case at all: most sentences do not, and then the
// particle's pattern need not run.
bool mayHoldLi(const icu::UnicodeString& body) {
    for (int32_t i = 0; i + 1 < body.length(); ++i) {
        const char16_t c = body.charAt(i);
        const char16_t n = body.charAt(i + 1);
        if ((c == u'л' || c == u'Л') && (n == u'и' || n == u'И')) {
            return true;
        }
    }
    return false;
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
    const bool question = (mayHoldLi(body) && tables().li.containsMatch(u" " + body + u" ")) ||
                          startsWithQuestionWord(body);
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
