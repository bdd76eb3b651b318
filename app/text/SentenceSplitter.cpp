#include "text/SentenceSplitter.h"

#include "text/Regex.h"
#include "text/Unicode.h"

namespace SentenceSplitter {

std::vector<icu::UnicodeString> split(const icu::UnicodeString& text) {
    static const Regex sentenceBreak(R"((?<=[\.\!\?])\s+)");
    std::vector<icu::UnicodeString> pieces;
    int32_t from = 0;
    for (const Regex::Match& m : sentenceBreak.findAll(text)) {
        pieces.push_back(Unicode::slice(text, from, m.end));
        from = m.end;
    }
    if (from < text.length() || pieces.empty()) {
        pieces.push_back(Unicode::slice(text, from, text.length()));
    }
    return pieces;
}

}  // namespace SentenceSplitter
