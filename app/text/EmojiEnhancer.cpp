#include "text/EmojiEnhancer.h"

#include "text/PhraseIndex.h"
#include "text/Regex.h"
#include "text/Unicode.h"

#include <optional>
#include <vector>

namespace EmojiEnhancer {
namespace {

struct Rule {
    std::string words;  // ICU alternation of the phrases
    icu::UnicodeString emoji;
};

// In order: on equal positions the earlier rule wins.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> list{
        {"ха-?ха|хах|хихи", u"\U0001F604"},
        {"лол|lol|ржу", u"\U0001F602"},
        {"поздравляю|с\\s+днем\\s+рождения|с\\s+днём\\s+рождения|с\\s+праздником|ура",
         u"\U0001F389"},
        {"спасибо|благодарю", u"\U0001F64F"},
        {"привет|здравствуй|здравствуйте|доброе\\s+утро|добрый\\s+день|добрый\\s+вечер",
         u"\U0001F44B"},
        {"пока|до\\s+свидания|до\\s+встречи", u"\U0001F44B"},
        {"люблю|обожаю", u"\u2764\uFE0F"},
        {"круто|супер|класс|классно|отлично|здорово", u"\U0001F44D"},
        {"извини|извините|прости|простите|sorry", u"\U0001F64F"},
        {"грустно|печально", u"\U0001F622"},
        {"огонь|пожар", u"\U0001F525"},
        {"удачи|удачно", u"\U0001F340"},
    };
    return list;
}

// All rules in one pattern, one capture group per rule, so that one pass over the text finds
// every rule's first phrase. The boundaries are lookarounds: a phrase's neighbours stay free
// for the next phrase. No phrase contains another rule's phrase after a non-word character,
// and no two rules' phrases are equal, so a match never hides another rule's first phrase.
const Regex& anyPhrase() {
    static const Regex pattern = [] {
        std::string alternation;
        for (const Rule& r : rules()) {
            alternation += (alternation.empty() ? "(" : "|(") + r.words + ")";
        }
        return Regex("(?:^|(?<=\\W))(?:" + alternation + ")(?=\\W|$)", UREGEX_CASE_INSENSITIVE);
    }();
    return pattern;
}

// The phrases of all rules for the index: "\\s+" read as a space, "-?" as both spellings.
const PhraseIndex& phraseIndex() {
    static const PhraseIndex index = [] {
        std::vector<std::string> phrases;
        for (const Rule& r : rules()) {
            std::size_t from = 0;
            while (from <= r.words.size()) {
                std::size_t bar = r.words.find('|', from);
                if (bar == std::string::npos) {
                    bar = r.words.size();
                }
                std::string phrase = r.words.substr(from, bar - from);
                for (std::size_t at; (at = phrase.find("\\s+")) != std::string::npos;) {
                    phrase = phrase.substr(0, at) + " " + phrase.substr(at + 3);
                }
                if (const std::size_t optional = phrase.find("-?"); optional != std::string::npos) {
                    phrases.push_back(phrase.substr(0, optional) + phrase.substr(optional + 2));
                    phrase = phrase.substr(0, optional + 1) + phrase.substr(optional + 2);
                }
                phrases.push_back(phrase);
                from = bar + 1;
            }
        }
        return PhraseIndex(phrases);
    }();
    return index;
}

// A superset of the pattern's "(?<=\\W)": nothing that ICU counts as a word character before.
bool mayStartPhrase(const icu::UnicodeString& text, int32_t at) {
    if (at == 0) {
        return true;
    }
    const UChar32 c = text.char32At(text.moveIndex32(at, -1));
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) == 0;
}

}  // namespace

std::string enhance(std::string_view input) {
    if (input.empty()) {
        return std::string();
    }
    const icu::UnicodeString text = Unicode::toUtf16(input);
    std::vector<std::optional<int32_t>> firstStart(rules().size());
    const std::vector<int32_t> starts = phraseIndex().candidates(text, mayStartPhrase);
    for (const Regex::Match& m : anyPhrase().findAllAt(text, starts)) {
        for (std::size_t r = 0; r < m.groups.size(); ++r) {
            if (m.groups[r].first >= 0 && !firstStart[r]) {
                // Where "(^|\W)phrase" would start: on the non-word character before it.
                firstStart[r] = m.start == 0 ? 0 : text.moveIndex32(m.start, -1);
            }
        }
    }
    std::optional<std::size_t> chosen;
    for (std::size_t r = 0; r < firstStart.size(); ++r) {
        // Strictly later only: on a tie the earlier rule keeps it.
        if (firstStart[r] && (!chosen || *firstStart[r] > *firstStart[*chosen])) {
            chosen = r;
        }
    }
    if (!chosen || text.indexOf(rules()[*chosen].emoji) >= 0) {
        return Unicode::toUtf8(text);
    }
    int32_t insertAt = text.length();
    while (insertAt > 0 && Unicode::isWhitespace(text.char32At(insertAt - 1))) {
        insertAt = text.moveIndex32(insertAt, -1);
    }
    icu::UnicodeString out = Unicode::slice(text, 0, insertAt);
    out += u' ';
    out += rules()[*chosen].emoji;
    out += Unicode::slice(text, insertAt, text.length());
    return Unicode::toUtf8(out);
}

}  // namespace EmojiEnhancer
