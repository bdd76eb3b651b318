/*
 * Table tests for TextFormatter::format, which lays out dictated text. Spoken paragraph commands
 * become blank lines, runs of ordinals or sequence words become numbered items, and announced
 * lists and action-verb enumerations become bullets. The cases fix its thresholds: a marker counts
 * only as a whole word, bullet and sequence lists need three items, and text already laid out as a
 * list stays as it is. Whitespace-only input comes out empty, and invalid UTF-8 becomes U+FFFD.
 */
#include "text/TextFormatter.h"

#include "TextCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void expectAll(const std::vector<TextCase>& cases) {
    expectEachMaps([](const std::string& t) { return TextFormatter::format(t); }, cases);
}

}  // namespace

// A semicolon counts as an end mark before a command, and the comma or full stop after a command
// is dropped. A command at the very start leaves no blank line at the top.
TEST(TextFormatter, TurnsParagraphCommandsIntoBlankLines) {
    expectAll({
        {"Привет. Новый абзац. Как дела?", "Привет.\n\nКак дела?"},
        {"Привет! с новой строки как дела", "Привет!\n\nкак дела"},
        {"Раз; новая строка, два", "Раз;\n\nдва"},
        {"Абзац. Начнём", "Начнём"},
        {"Один.  \n\n\n\n  Два", "Один.\n\nДва"},  // spaces by line breaks go, 4 breaks → 2
        {"Строка\t\nвторая", "Строка\nвторая"},
        // Only right after an end mark or at the start: mid-sentence it is an ordinary word.
        {"Это новый абзац текста", "Это новый абзац текста"},
    });
}

// Seen in review: a marker used to match the start of a longer word.
TEST(TextFormatter, MarkersMustEndAtAWordBoundary) {
    // «Абзацы», «потому» and «Третьего» begin with a marker but are longer words, so they stay
    // text; two ordinals are already enough for a numbered list.
    expectAll({
        {"Абзацы бывают разные. Текст", "Абзацы бывают разные. Текст"},
        {"Я ушёл, потому что устал, потом поел, затем уснул",
         "Я ушёл, потому что устал, потом поел, затем уснул"},
        {"Первое: хлеб. Второе: молоко. Третьего не надо", "1. хлеб\n2. молоко. Третьего не надо"},
        {"Первый раз. Второе дело, потом третьего", "Первый раз. Второе дело, потом третьего"},
    });
}

// The run begins at the first ordinal. Each item loses its marker, the dash or colon after it and
// its closing full stop. Text before the run stays on its own line, and a line break inside «Номер
// один» still counts as a space.
TEST(TextFormatter, NumbersSpokenOrdinals) {
    expectAll({
        {"Во-первых, купить хлеб. Во-вторых, позвонить маме. В-третьих, отдохнуть.",
         "1. купить хлеб\n2. позвонить маме\n3. отдохнуть"},
        {"Планы такие: пункт один — спорт, пункт два — книги", "Планы такие:\n1. спорт\n2. книги"},
        {"Номер\nодин: яблоки. Номер два: груши", "1. яблоки\n2. груши"},
        {"Раз. Первое: раз. Второе: два", "Раз.\n1. раз\n2. два"},
        // A larger ordinal before the run ends the search.
        {"Четвёртое, нет. Первое: раз. Второе: два", "Четвёртое, нет. Первое: раз. Второе: два"},
        // A smaller ordinal after the run started is text inside an item.
        {"Первое яблоко, второе груша, первое снова, третье слива",
         "1. яблоко\n2. груша, первое снова\n3. слива"},
        {"Второе, потом первое", "Второе, потом первое"},  // the run must start at the first
        {"Первое, второе", "Первое, второе"},              // no items
        {"Во-первых, хлеб", "Во-первых, хлеб"},            // one ordinal is no list
    });
}

// «сперва», «далее» and «в конце» count like «сначала», «потом» and «затем», but two markers, or
// markers with empty items, leave the text unchanged.
TEST(TextFormatter, NumbersSequenceMarkers) {
    expectAll({
        {"Сначала умыться, потом позавтракать, затем поехать на работу",
         "1. умыться\n2. позавтракать\n3. поехать на работу"},
        {"Сначала умыться, потом позавтракать", "Сначала умыться, потом позавтракать"},
        {"План: сперва код, далее тесты, в конце — отчёт.", "План:\n1. код\n2. тесты\n3. отчёт"},
        {"Сначала, потом, затем", "Сначала, потом, затем"},  // three markers, no items
    });
}

// A list needs an announcement ending in a colon and at least three items split on commas and «и».
// The text after the last item stays attached to it. The expected «Три» records that the
// announcement's first word is capitalised even after «Итак,».
TEST(TextFormatter, BulletsAnnouncedLists) {
    expectAll({
        {"Список покупок: молоко, хлеб и яйца. Потом домой.",
         "Список покупок:\n- молоко\n- хлеб\n- яйца. Потом домой."},
        {"Список покупок молоко, хлеб и яйца. Потом домой.",
         "Список покупок молоко, хлеб и яйца. Потом домой."},
        {"Итак, три причины: дорого, долго, неудобно",
         "Итак, Три причины:\n- дорого\n- долго\n- неудобно"},
        {"нужно купить: сыр, мёд", "нужно купить: сыр, мёд"},  // two items are no list
    });
}

// The verb, with the words before it in its clause, becomes a heading with a colon, and a final
// full stop or exclamation mark goes. The text is left alone when a clause precedes the verb, an
// item contains its own comma clause or a colon, the first item is long, or there are only two
// items.
TEST(TextFormatter, BulletsActionVerbSentences) {
    expectAll({
        {"Купить молоко, хлеб, яйца и сыр.", "Купить:\n- молоко\n- хлеб\n- яйца\n- сыр"},
        {"Купить молоко, хлеб и яйца. Потом домой.",
         "Купить:\n- молоко\n- хлеб\n- яйца Потом домой."},
        {"Завтра позвонить маме, папе и бабушке!", "Завтра позвонить:\n- маме\n- папе\n- бабушке"},
        {"Когда приду, купить молоко, хлеб и яйца.", "Когда приду, купить молоко, хлеб и яйца."},
        {"Купить то, что нужно, хлеб и яйца.", "Купить то, что нужно, хлеб и яйца."},
        {"Купить молоко и хлеб.", "Купить молоко и хлеб."},
        {"Купить очень много разного вкусного молока, хлеб и яйца.",
         "Купить очень много разного вкусного молока, хлеб и яйца."},
        {"Купить молоко, хлеб и вот что: яйца.", "Купить молоко, хлеб и вот что: яйца."},
    });
}

// Once the text holds dash or numbered lines, later ordinals and action-verb sentences are not
// turned into lists.
TEST(TextFormatter, LeavesExistingListsAlone) {
    expectAll({
        {"- раз\n- два\nво-первых, а. во-вторых, б", "- раз\n- два\nво-первых, а. во-вторых, б"},
        {"1. раз\n2. два\nкупить молоко, хлеб и яйца",
         "1. раз\n2. два\nкупить молоко, хлеб и яйца"},
    });
}

// English ordinals and a colon followed by names are not taken for lists; only Russian markers
// act.
TEST(TextFormatter, LeavesOtherTextSane) {
    expectAll({
        {"", ""},
        {"   \n\t ", ""},
        {"?!.", "?!."},
        {"First, buy milk. Second, call mom. Then rest.",
         "First, buy milk. Second, call mom. Then rest."},
        {"Meeting: Anna, Boris и Вера; agenda next", "Meeting: Anna, Boris и Вера; agenda next"},
        {"Привет \xff мир", "Привет \uFFFD мир"},
    });
}

// Two thousand repetitions check that long dictations keep every list and every paragraph break.
TEST(TextFormatter, HandlesLongDictations) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        text += "Сначала код, потом тесты, затем отчёт. Новый абзац. ";
        // Each «Новый абзац» becomes the blank line before the next group, and the last one, with
        // nothing after it, leaves no trailing break.
        expected += std::string(i ? "\n\n" : "") + "1. код\n2. тесты\n3. отчёт";
    }
    EXPECT_EQ(TextFormatter::format(text), expected);
}
