/*
 * Rewrites dictated text in stages. Spoken paragraph commands become blank lines, spaces around
 * line breaks are removed, runs of three or more breaks are collapsed, and the text is cut into
 * paragraphs at "\n\n". Each paragraph goes through numbered ordinals, sequence markers and
 * bulleted intros in that order; each stage returns the text unchanged once two list lines exist.
 * If no list appears, each sentence that starts with an action verb is tried. Every regex is tried
 * only at start positions that a PhraseIndex gathers, and all patterns live in one shared Patterns
 * object built on first use.
 */
#include "text/TextFormatter.h"

#include "text/PhraseIndex.h"
#include "text/Regex.h"
#include "text/SentenceSplitter.h"
#include "text/Unicode.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace TextFormatter {
namespace {

// Behind every spoken marker: no letter, mark or digit may follow, or «потому» would hold
// «потом», «третьего» «третье» and «Абзацы» «абзац».
constexpr std::string_view kWordEnd = R"((?![\p{L}\p{M}\p{N}]))";

// There are ten groups, and group g holds the spoken forms of ordinal g+1. applyNumberedLists
// compares the group index with its expected count, so the groups must stay in order from first to
// tenth.
const std::vector<std::vector<std::string>>& ordinalForms() {
    static const std::vector<std::vector<std::string>> forms{
        {"первое", "во-первых", "пункт один", "пункт первый", "номер один"},
        {"второе", "во-вторых", "пункт два", "пункт второй", "номер два"},
        {"третье", "в-третьих", "пункт три", "пункт третий", "номер три"},
        {"четвёртое", "четвертое", "в-четвёртых", "в-четвертых", "пункт четыре", "пункт четвёртый",
         "пункт четвертый", "номер четыре"},
        {"пятое", "в-пятых", "пункт пять", "пункт пятый", "номер пять"},
        {"шестое", "в-шестых", "пункт шесть", "пункт шестой", "номер шесть"},
        {"седьмое", "в-седьмых", "пункт семь", "пункт седьмой", "номер семь"},
        {"восьмое", "в-восьмых", "пункт восемь", "пункт восьмой", "номер восемь"},
        {"девятое", "в-девятых", "пункт девять", "пункт девятый", "номер девять"},
        {"десятое", "в-десятых", "пункт десять", "пункт десятый", "номер десять"},
    };
    return forms;
}

const std::vector<std::string> kSequenceMarkers{
    "сначала", "сперва",  "вначале",    "потом",   "затем",   "далее",
    "следом",  "наконец", "напоследок", "в конце", "в итоге",
};

// These are infinitive, first-person future and imperative forms. In formatActionVerbSentence, the
// first of them in a sentence marks where the heading ends.
const std::vector<std::string> kActionVerbs{
    "купить",        "куплю",      "купи",        "сделать",     "сделаю",     "сделай",
    "позвонить",     "позвоню",    "позвони",     "отправить",   "отправлю",   "отправь",
    "написать",      "напишу",     "напиши",      "приготовить", "приготовлю", "приготовь",
    "заказать",      "закажу",     "закажи",      "добавить",    "добавлю",    "добавь",
    "подготовить",   "подготовлю", "подготовь",   "принести",    "принесу",    "принеси",
    "забрать",       "заберу",     "забери",      "получить",    "получу",     "получи",
    "собрать",       "соберу",     "собери",      "узнать",      "узнаю",      "узнай",
    "проверить",     "проверю",    "проверь",     "обновить",    "обновлю",    "обнови",
    "удалить",       "удалю",      "удали",       "исправить",   "исправлю",   "исправь",
    "оформить",      "оформлю",    "оформи",      "оплатить",    "оплачу",     "оплати",
    "запланировать", "запомнить",  "запомни",     "взять",       "возьму",     "возьми",
    "посетить",      "посещу",     "выполнить",   "выполню",     "выполни",    "обсудить",
    "обсужу",        "обсуди",     "согласовать",
};

// Each opening is compared with the start of the lowered, trimmed sentence, trailing space
// included. A sentence that opens with one of them is never turned into bullets.
const std::array<const char16_t*, 12> kSubordinateOpenings{
    u"если ", u"когда ",      u"пока ",       u"хотя ", u"чтобы ", u"поскольку ",
    u"ведь ", u"потому что ", u"как только ", u"раз ",  u"коль ",  u"будь то ",
};

// Each entry is looked up as a plain substring of the lowered item, and any hit makes the item
// count as a clause rather than a short object.
const std::array<const char16_t*, 16> kClauseWords{
    u"то ",     u" то ",    u"потому",  u"поэтому", u"чтобы", u"который", u"которая", u"которое",
    u"которые", u"которых", u"которым", u"которой", u"когда", u"пока",    u"хотя",    u"если",
};

std::vector<std::string> allOrdinalForms() {
    std::vector<std::string> all;
    for (const auto& group : ordinalForms()) {
        all.insert(all.end(), group.begin(), group.end());
    }
    return all;
}

// Lower case, "ё" as "е", each run of whitespace as one space: how spoken markers compare.
icu::UnicodeString markerKey(const icu::UnicodeString& text) {
    icu::UnicodeString lower(text);
    // Lowering uses the root locale, so the result does not depend on the device's locale.
    lower.toLower(icu::Locale::getRoot());
    // After lowering only the lower-case "ё" is left to replace, so "Четвёртое" and "четвертое"
    // give the same key.
    lower.findAndReplace(u"ё", u"е");
    icu::UnicodeString key;
    bool inSpace = false;
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        const UChar32 c = lower.char32At(i);
        if (Unicode::isWhitespace(c)) {
            inSpace = true;
            continue;
        }
        // A space is written only before a later non-space character, so leading and trailing
        // whitespace disappear. Example: " пункт\t один " gives "пункт один".
        if (inSpace && !key.isEmpty()) {
            key += u' ';
        }
        inSpace = false;
        key.append(c);
    }
    return key;
}

// Each regex comes with a PhraseIndex of the phrases its matches can begin with, so findAllAt over
// that index's candidates finds the same matches as findAll.
struct Patterns {
    Regex paragraphTriggers{
        std::string(
            R"((?:^|(?<=[\.\!\?\…\;]))\s*(?:новый\s+абзац|с\s+новой\s+строки|новая\s+строка|абзац))") +
            std::string(kWordEnd) + R"(\s*[\.\,\;\!\?]?\s*)",
        UREGEX_CASE_INSENSITIVE};
    // Group 1 holds the ordinal phrase alone. The match also takes the punctuation and spaces that
    // follow, so the next item starts after them.
    Regex ordinal{R"((?:^|(?<=[\s\.\,\;\!\?\—\-]))()" +
                      regexAlternationLongestFirst(allOrdinalForms()) + ")" +
                      std::string(kWordEnd) + R"(\s*[\,\.\:\—\-]?\s*)",
                  UREGEX_CASE_INSENSITIVE};
    Regex sequenceMarker{R"((?:^|(?<=[\s\.\!\?\;\,\—\n]))()" +
                             regexAlternationLongestFirst(kSequenceMarkers) + ")" +
                             std::string(kWordEnd) + R"(\s*[\,\:\—\-]?\s*)",
                         UREGEX_CASE_INSENSITIVE};
    Regex bulletIntro{
        R"((?:^|(?<=[\s\.\!\?\;\,\—\n]))(список(?:\s+[\p{L}\-]+)?|нужно\s+купить|надо\s+купить|перечислю|перечисляю|пункты|)"
        R"((?:несколько|две|три|четыре|пять|шесть|семь|восемь|девять|десять|пара|много)\s+)"
        R"((?:вещ(?:ей|и)|задач(?:и)?|пункт(?:ов|а)|шаг(?:ов|а)|причин(?:ы)?|вариант(?:ов|а)|способ(?:ов|а)|дел))"
        R"()\s*:\s*)",
        UREGEX_CASE_INSENSITIVE};
    // This is used only on the last comma piece, where the first " и " splits it into two items.
    Regex lastSeparator{R"(\s+и\s+)", UREGEX_CASE_INSENSITIVE};
    Regex actionVerb{R"((?:^|(?<=[\s\.\!\?\;\,\—\n]))()" +
                         regexAlternationLongestFirst(kActionVerbs) + R"()(?=\s))",
                     UREGEX_CASE_INSENSITIVE};
    Regex listLine{R"(^\s*(?:-\s|\d+\.\s))"};
    PhraseIndex paragraphIndex{{"новый абзац", "с новой строки", "новая строка", "абзац"}};
    PhraseIndex ordinalIndex{allOrdinalForms()};
    PhraseIndex sequenceIndex{kSequenceMarkers};
    // Every intro phrase begins with one of these.
    PhraseIndex bulletIndex{{"список", "нужно купить", "надо купить", "перечислю", "перечисляю",
                             "пункты", "несколько", "две", "три", "четыре", "пять", "шесть", "семь",
                             "восемь", "девять", "десять", "пара", "много"}};
    PhraseIndex actionVerbIndex{kActionVerbs};
    // The ordinal forms as markerKey gives them, group by group.
    std::vector<std::vector<icu::UnicodeString>> ordinalKeys = [] {
        std::vector<std::vector<icu::UnicodeString>> keys;
        for (const auto& group : ordinalForms()) {
            keys.emplace_back();
            for (const std::string& form : group) {
                keys.back().push_back(markerKey(Unicode::toUtf16(form)));
            }
        }
        return keys;
    }();
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Returns the code point before `at`, stepping back over a surrogate pair; callers check at > 0
// first.
UChar32 before(const icu::UnicodeString& text, int32_t at) {
    return text.char32At(text.moveIndex32(at, -1));
}

// The lookbehinds of the patterns, as plain checks for the index.
bool afterOrdinalBoundary(const icu::UnicodeString& text, int32_t at) {
    if (at == 0) {
        return true;
    }
    const UChar32 c = before(text, at);
    return isRegexSpace(c) || c == u'.' || c == u',' || c == u';' || c == u'!' || c == u'?' ||
           c == u'—' || c == u'-';
}

// The set of characters must match the lookbehind shared by sequenceMarker, bulletIntro and
// actionVerb.
bool afterClauseBoundary(const icu::UnicodeString& text, int32_t at) {
    if (at == 0) {
        return true;
    }
    const UChar32 c = before(text, at);
    return isRegexSpace(c) || c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u',' ||
           c == u'—';
}

// Paragraph commands start at the text's start or right after an end mark, and the pattern
// takes the whitespace before the command too: the candidates are those starts.
std::vector<int32_t> paragraphCandidates(const icu::UnicodeString& text) {
    std::vector<int32_t> starts;
    // Position 0 and each position right after an end mark are tried. The whitespace is skipped
    // only to look for a command word; the recorded start stays before it, so the pattern's \s*
    // takes that whitespace.
    for (int32_t at = 0; at < text.length(); ++at) {
        if (at > 0) {
            const char16_t c = text.charAt(at - 1);
            // These are the end marks of the paragraph pattern's lookbehind. All of them are BMP
            // characters, so a single UTF-16 unit check is enough.
            if (c != u'.' && c != u'!' && c != u'?' && c != u'…' && c != u';') {
                continue;
            }
        }
        int32_t word = at;
        while (word < text.length() && isRegexSpace(text.char32At(word))) {
            word = text.moveIndex32(word, 1);
        }
        if (patterns().paragraphIndex.phraseAt(text, word)) {
            starts.push_back(at);
        }
    }
    return starts;
}

// These characters are trimmed from both ends of a numbered item: spaces, punctuation, dashes and
// breaks left between markers.
bool isItemTrim(UChar32 c) {
    switch (c) {
        case u' ':
        case u',':
        case u'.':
        case u';':
        case u':':
        case u'—':
        case u'-':
        case u'\n':
        case u'\t':
            return true;
        default:
            return false;
    }
}

std::vector<icu::UnicodeString> splitAt(const icu::UnicodeString& text,
                                        const icu::UnicodeString& separator) {
    std::vector<icu::UnicodeString> parts;
    int32_t from = 0;
    while (true) {
        // Occurrences are taken left to right without overlap. An empty text gives one empty part,
        // and a trailing separator gives a trailing empty part.
        const int32_t at = text.indexOf(separator, from);
        if (at < 0) {
            parts.push_back(Unicode::slice(text, from, text.length()));
            return parts;
        }
        parts.push_back(Unicode::slice(text, from, at));
        from = at + separator.length();
    }
}

icu::UnicodeString joined(const std::vector<icu::UnicodeString>& parts,
                          const icu::UnicodeString& separator) {
    icu::UnicodeString out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// Two lines that already look like list items make every list stage return the paragraph
// unchanged.
bool alreadyHasList(const icu::UnicodeString& text) {
    int listLines = 0;
    for (const icu::UnicodeString& line : splitAt(text, u"\n")) {
        // listLines is incremented only for a matching line, so the search stops at the second
        // list line.
        if (patterns().listLine.containsMatch(line) && ++listLines >= 2) {
            return true;
        }
    }
    return false;
}

icu::UnicodeString numberedList(const icu::UnicodeString& intro,
                                const std::vector<icu::UnicodeString>& items) {
    std::vector<icu::UnicodeString> lines;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items are numbered from 1 in order, whichever ordinal word introduced them.
        lines.push_back(icu::UnicodeString::fromUTF8(std::to_string(i + 1) + ". ") + items[i]);
    }
    const icu::UnicodeString list = joined(lines, u"\n");
    const icu::UnicodeString head = Unicode::trimmed(intro, Unicode::isWhitespace);
    // An intro that is only whitespace gives a list with no heading line.
    return head.isEmpty() ? list : head + u"\n" + list;
}

// The items between consecutive markers (the last runs to the end), trimmed, empty ones dropped.
std::vector<icu::UnicodeString> itemsBetween(
    const icu::UnicodeString& text, const std::vector<std::pair<int32_t, int32_t>>& markers) {
    std::vector<icu::UnicodeString> items;
    for (std::size_t k = 0; k < markers.size(); ++k) {
        // Item k runs from the end of marker k, after its punctuation, up to the start of marker
        // k+1.
        const int32_t end = k + 1 < markers.size() ? markers[k + 1].first : text.length();
        icu::UnicodeString item =
            Unicode::trimmed(Unicode::slice(text, markers[k].second, end), isItemTrim);
        if (!item.isEmpty()) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

// The text before the first marker as the intro, then one numbered line per item; none when
// there are fewer than `minimum` markers or non-empty items.
std::optional<icu::UnicodeString> numberedListAt(
    const icu::UnicodeString& text, const std::vector<std::pair<int32_t, int32_t>>& markers,
    std::size_t minimum) {
    // Both checks are needed because items that trim to empty are dropped. Example: "Во-первых,
    // во-вторых хлеб" has two markers but only one item, so no list is made.
    if (markers.size() < minimum) {
        return std::nullopt;
    }
    const std::vector<icu::UnicodeString> items = itemsBetween(text, markers);
    if (items.size() < minimum) {
        return std::nullopt;
    }
    // Everything before the first marker is kept as the intro.
    return numberedList(Unicode::slice(text, 0, markers.front().first), items);
}

icu::UnicodeString applyNumberedLists(const icu::UnicodeString& text) {
    if (alreadyHasList(text)) {
        return text;
    }
    const std::vector<Regex::Match> matches = patterns().ordinal.findAllAt(
        text, patterns().ordinalIndex.candidates(text, afterOrdinalBoundary));
    if (matches.size() < 2) {
        return text;
    }
    // Only an ordered run from the first ordinal counts; smaller ordinals on the way are
    // ordinary words and stay inside the items.
    std::vector<std::pair<int32_t, int32_t>> selected;
    std::size_t expected = 0;
    for (const Regex::Match& m : matches) {
        // groups[0] is capture group 1, the ordinal phrase without the punctuation around it.
        const auto [gs, ge] = m.groups[0];
        const icu::UnicodeString key = markerKey(Unicode::slice(text, gs, ge));
        const auto& keys = patterns().ordinalKeys;
        std::optional<std::size_t> idx;
        for (std::size_t g = 0; g < keys.size() && !idx; ++g) {
            for (const icu::UnicodeString& form : keys[g]) {
                if (form == key) {
                    idx = g;
                    break;
                }
            }
        }
        if (!idx) {
            continue;
        }
        // A jump ends the run. Example: "первое A, третье B" breaks at index 2 with expected 1,
        // leaving one marker, so the text stays as it is.
        if (*idx > expected) {
            break;
        }
        if (*idx == expected) {
            selected.emplace_back(m.start, m.end);
            ++expected;
        }
    }
    return numberedListAt(text, selected, 2).value_or(text);
}

icu::UnicodeString applySequenceMarkers(const icu::UnicodeString& text) {
    if (alreadyHasList(text)) {
        return text;
    }
    std::vector<std::pair<int32_t, int32_t>> markers;
    const std::vector<int32_t> starts =
        patterns().sequenceIndex.candidates(text, afterClauseBoundary);
    for (const Regex::Match& m : patterns().sequenceMarker.findAllAt(text, starts)) {
        markers.emplace_back(m.start, m.end);
    }
    // Sequence words need at least three markers and three non-empty items, so "Сначала чай, потом
    // кофе" stays plain text.
    return numberedListAt(text, markers, 3).value_or(text);
}

// Splits on commas, then splits the last piece once more at its first " и ", so "молоко, хлеб и
// яйца" gives three items. Only the last piece is split this way, and empty pieces are dropped.
// splitAt always returns at least one part, so pieces.back() exists.
std::vector<icu::UnicodeString> splitIntoItems(const icu::UnicodeString& segment) {
    std::vector<icu::UnicodeString> pieces;
    for (const icu::UnicodeString& piece : splitAt(segment, u",")) {
        pieces.push_back(Unicode::trimmed(piece, Unicode::isSpaceOrTab));
    }
    icu::UnicodeString& last = pieces.back();
    if (!last.isEmpty()) {
        if (const auto m = patterns().lastSeparator.findFirst(last)) {
            const icu::UnicodeString before =
                Unicode::trimmed(Unicode::slice(last, 0, m->start), Unicode::isSpaceOrTab);
            const icu::UnicodeString after = Unicode::trimmed(
                Unicode::slice(last, m->end, last.length()), Unicode::isSpaceOrTab);
            pieces.pop_back();
            pieces.push_back(before);
            pieces.push_back(after);
        }
    }
    std::vector<icu::UnicodeString> items;
    for (icu::UnicodeString& piece : pieces) {
        if (!piece.isEmpty()) {
            items.push_back(std::move(piece));
        }
    }
    return items;
}

icu::UnicodeString bulletLines(const std::vector<icu::UnicodeString>& items) {
    std::vector<icu::UnicodeString> lines;
    for (const icu::UnicodeString& item : items) {
        lines.push_back(u"- " + item);
    }
    return joined(lines, u"\n");
}

icu::UnicodeString applyBulletLists(const icu::UnicodeString& text) {
    if (alreadyHasList(text)) {
        return text;
    }
    const std::vector<Regex::Match> matches = patterns().bulletIntro.findAllAt(
        text, patterns().bulletIndex.candidates(text, afterClauseBoundary));
    icu::UnicodeString copy(text);
    // Last to first: a replacement only moves text after it, so earlier ranges stay valid.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        if (copy.length() < m->end) {
            continue;
        }
        const auto [gs, ge] = m->groups[0];
        const icu::UnicodeString intro = Unicode::slice(copy, gs, ge);
        // The segment runs from after the colon to the next end mark or line break, or to the end
        // of the text. That mark and everything after it stay in place.
        int32_t segmentEnd = m->end;
        while (segmentEnd < copy.length()) {
            const char16_t c = copy.charAt(segmentEnd);
            if (c == u'.' || c == u'!' || c == u'?' || c == u'\n') {
                break;
            }
            ++segmentEnd;
        }
        const std::vector<icu::UnicodeString> items =
            splitIntoItems(Unicode::slice(copy, m->end, segmentEnd));
        // With fewer than three items, this intro is left as it was.
        if (items.size() < 3) {
            continue;
        }
        // The intro is rebuilt with a capital and one colon. Example: "список покупок: молоко,
        // хлеб и яйца." becomes "Список покупок:\n- молоко\n- хлеб\n- яйца.", and the final "."
        // stays after the last bullet.
        copy.replace(m->start, segmentEnd - m->start,
                     Unicode::withCapitalFirst(intro) + u":\n" + bulletLines(items));
    }
    return copy;
}

// A word is counted at each change from whitespace to non-whitespace.
std::size_t wordCount(const icu::UnicodeString& text) {
    std::size_t words = 0;
    bool inWord = false;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const bool space = Unicode::isWhitespace(text.char32At(i));
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    return words;
}

// A short object has no colon, at most 60 characters, at most four words and none of the clause
// words.
bool isShortObject(const icu::UnicodeString& item) {
    if (item.indexOf(u':') >= 0 || Unicode::characterCount(item) > 60 || wordCount(item) >= 5) {
        return false;
    }
    icu::UnicodeString lower(item);
    lower.toLower(icu::Locale::getRoot());
    for (const char16_t* clause : kClauseWords) {
        if (lower.indexOf(icu::UnicodeString(clause)) >= 0) {
            return false;
        }
    }
    return true;
}

bool isSentenceTailTrim(char16_t c) {
    return c == u' ' || c == u',' || c == u';' || c == u'.' || c == u'!' || c == u'?';
}

// Gives nullopt for a subordinate opening, for no verb, for nothing after the verb, for fewer than
// three items or for any item that is not short. Otherwise the text up to the first verb becomes
// the heading.
std::optional<icu::UnicodeString> formatActionVerbSentence(const icu::UnicodeString& sentence) {
    icu::UnicodeString lower = Unicode::trimmed(sentence, Unicode::isSpaceOrTab);
    lower.toLower(icu::Locale::getRoot());
    for (const char16_t* opening : kSubordinateOpenings) {
        if (lower.startsWith(icu::UnicodeString(opening))) {
            return std::nullopt;
        }
    }
    // The untrimmed sentence is searched, so the match offsets index `sentence` directly.
    const std::vector<Regex::Match> verbs = patterns().actionVerb.findAllAt(
        sentence, patterns().actionVerbIndex.candidates(sentence, afterClauseBoundary));
    if (verbs.empty()) {
        return std::nullopt;
    }
    const Regex::Match* verb = &verbs.front();
    int32_t end = sentence.length();
    // Trailing spaces and end punctuation are kept out of the items, but the scan never goes back
    // past the end of the verb.
    while (end > verb->end && isSentenceTailTrim(sentence.charAt(end - 1))) {
        --end;
    }
    // Only spaces or punctuation follow the verb, so there is nothing to list.
    if (end == verb->end) {
        return std::nullopt;
    }
    const std::vector<icu::UnicodeString> items =
        splitIntoItems(Unicode::slice(sentence, verb->end, end));
    if (items.size() < 3) {
        return std::nullopt;
    }
    for (const icu::UnicodeString& item : items) {
        if (!isShortObject(item)) {
            return std::nullopt;
        }
    }
    // The spaces that ended the piece keep the next sentence apart from the last item.
    int32_t spacesFrom = sentence.length();
    // Only trailing ' ' characters are carried over. "Купить молоко, хлеб и яйца. " gives
    // "Купить:\n- молоко\n- хлеб\n- яйца ", and the "." before the spaces is not kept.
    while (spacesFrom > end && sentence.charAt(spacesFrom - 1) == u' ') {
        --spacesFrom;
    }
    // The heading is everything up to the end of the verb, so for "Завтра купить молоко, …" it is
    // "Завтра купить:".
    const icu::UnicodeString head = Unicode::withCapitalFirst(
        Unicode::trimmed(Unicode::slice(sentence, 0, verb->end), Unicode::isSpaceOrTab));
    return head + u":\n" + bulletLines(items) +
           Unicode::slice(sentence, spacesFrom, sentence.length());
}

icu::UnicodeString formatParagraph(const icu::UnicodeString& paragraph) {
    // The order is ordinals, then sequence words, then intros. Once one of them produces two list
    // lines, the later ones return the text untouched.
    const icu::UnicodeString listed =
        applyBulletLists(applySequenceMarkers(applyNumberedLists(paragraph)));
    if (alreadyHasList(listed)) {
        return listed;
    }
    icu::UnicodeString out;
    // Concatenating the pieces gives the paragraph back, because each piece keeps the whitespace
    // that followed its sentence.
    for (const icu::UnicodeString& sentence : SentenceSplitter::split(listed)) {
        out += formatActionVerbSentence(sentence).value_or(sentence);
    }
    return out;
}

// Expects the matches in ascending order and without overlap, as findAllAt returns them.
icu::UnicodeString replacedAll(const icu::UnicodeString& text,
                               const std::vector<Regex::Match>& matches,
                               const icu::UnicodeString& replacement) {
    icu::UnicodeString out;
    int32_t from = 0;
    for (const Regex::Match& m : matches) {
        out.append(text, from, m.start - from);
        out += replacement;
        from = m.end;
    }
    out.append(text, from, text.length() - from);
    return out;
}

// Spaces and tabs next to a line feed go: what "[ \t]*\n[ \t]*" → "\n" does, in one pass.
icu::UnicodeString withoutSpacesAroundBreaks(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    bool afterBreak = false;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'\n') {
            int32_t keep = out.length();
            // Spaces and tabs already written before a break are removed here, and afterBreak
            // skips the ones after it. Example: "a \t\n  b" gives "a\nb".
            while (keep > 0 && (out.charAt(keep - 1) == u' ' || out.charAt(keep - 1) == u'\t')) {
                --keep;
            }
            out.truncate(keep);
            afterBreak = true;
        } else if (afterBreak && (c == u' ' || c == u'\t')) {
            continue;
        } else {
            afterBreak = false;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string format(std::string_view input) {
    // Empty input returns at once, before any conversion or search.
    if (input.empty()) {
        return std::string();
    }
    icu::UnicodeString text = Unicode::toUtf16(input);
    // Each command, with the whitespace and punctuation around it, becomes exactly one blank line.
    text = replacedAll(
        text, patterns().paragraphTriggers.findAllAt(text, paragraphCandidates(text)), u"\n\n");
    text = withoutSpacesAroundBreaks(text);
    // The loop is needed because one pass over "\n\n\n\n" leaves "\n\n\n".
    while (text.indexOf(u"\n\n\n") >= 0) {
        text.findAndReplace(u"\n\n\n", u"\n\n");
    }
    // Trimming removes the blank lines a command leaves at the start or end.
    text = Unicode::trimmed(text, Unicode::isWhitespace);
    std::vector<icu::UnicodeString> paragraphs;
    // Each paragraph is formatted on its own, and the paragraphs are joined again with one blank
    // line.
    for (const icu::UnicodeString& paragraph : splitAt(text, u"\n\n")) {
        paragraphs.push_back(formatParagraph(paragraph));
    }
    return Unicode::toUtf8(joined(paragraphs, u"\n\n"));
}

}  // namespace TextFormatter
