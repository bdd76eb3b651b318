#include "text/EmojiEnhancer.h"

#include "text/Regex.h"
#include "text/Unicode.h"

#include <vector>

namespace EmojiEnhancer {
namespace {

struct Rule {
    Regex pattern;
    icu::UnicodeString emoji;
};

Rule rule(std::string_view words, const char16_t* emoji) {
    return Rule{Regex("(^|\\W)(" + std::string(words) + ")(\\W|$)", UREGEX_CASE_INSENSITIVE),
                icu::UnicodeString(emoji)};
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> list = [] {
        std::vector<Rule> r;
        r.push_back(rule("ха-?ха|хах|хихи", u"\U0001F604"));
        r.push_back(rule("лол|lol|ржу", u"\U0001F602"));
        r.push_back(rule("поздравляю|с\\s+днем\\s+рождения|с\\s+днём\\s+рождения|с\\s+праздником|ура",
                         u"\U0001F389"));
        r.push_back(rule("спасибо|благодарю", u"\U0001F64F"));
        r.push_back(rule("привет|здравствуй|здравствуйте|доброе\\s+утро|добрый\\s+день|добрый\\s+вечер",
                         u"\U0001F44B"));
        r.push_back(rule("пока|до\\s+свидания|до\\s+встречи", u"\U0001F44B"));
        r.push_back(rule("люблю|обожаю", u"\u2764\uFE0F"));
        r.push_back(rule("круто|супер|класс|классно|отлично|здорово", u"\U0001F44D"));
        r.push_back(rule("извини|извините|прости|простите|sorry", u"\U0001F64F"));
        r.push_back(rule("грустно|печально", u"\U0001F622"));
        r.push_back(rule("огонь|пожар", u"\U0001F525"));
        r.push_back(rule("удачи|удачно", u"\U0001F340"));
        return r;
    }();
    return list;
}

}  // namespace

std::string enhance(std::string_view input) {
    if (input.empty()) {
        return std::string();
    }
    const icu::UnicodeString text = Unicode::toUtf16(input);
    const Rule* chosen = nullptr;
    int32_t chosenStart = -1;
    for (const Rule& r : rules()) {
        const std::optional<Regex::Match> m = r.pattern.findFirst(text);
        // Strictly later only: on a tie the earlier rule keeps it.
        if (m && m->start > chosenStart) {
            chosen = &r;
            chosenStart = m->start;
        }
    }
    if (!chosen || text.indexOf(chosen->emoji) >= 0) {
        return Unicode::toUtf8(text);
    }
    int32_t insertAt = text.length();
    while (insertAt > 0 && Unicode::isWhitespace(text.char32At(insertAt - 1))) {
        insertAt = text.moveIndex32(insertAt, -1);
    }
    icu::UnicodeString out = Unicode::slice(text, 0, insertAt);
    out += u' ';
    out += chosen->emoji;
    out += Unicode::slice(text, insertAt, text.length());
    return Unicode::toUtf8(out);
}

}  // namespace EmojiEnhancer
