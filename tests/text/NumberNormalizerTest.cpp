#include "text/NumberNormalizer.h"

#include "TextCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void expectAll(const std::vector<TextCase>& cases) {
    expectEachMaps([](const std::string& t) { return NumberNormalizer::normalize(t); }, cases);
}

}  // namespace

TEST(NumberNormalizer, JoinsSpokenScaleWords) {
    expectAll({
        {"2 тысячи 500 рублей", "2500 рублей"},
        {"тысяча рублей", "1000 рублей"},
        {"3 миллиона 200 тысяч", "3200000"},
        {"2 тысячи, 3 тысячи", "2000, 3000"},
        {"Это стоит 2 тысячи рублей", "Это стоит 2000 рублей"},
        {"Купил за 5 Тысяч.", "Купил за 5000"},
        {"1 миллиард 2 миллиона 3 тысячи 4", "1002003004"},
        {"2 триллиона", "2000000000000"},
        {"минус -5 тысяч", "минус -5000"},
        {"тысячу раз", "1000 раз"},
        {"около 7\u00a0тысяч", "около 7000"},
        {"20 тысяч\nи ещё 3 миллиона", "20000\nи ещё 3000000"},
    });
}

TEST(NumberNormalizer, LeavesNumbersWithoutScaleWordsAlone) {
    expectAll({
        {"500 рублей", "500 рублей"},
        {"двадцать пять", "двадцать пять"},
        {"It costs 2 thousand dollars", "It costs 2 thousand dollars"},
        {"Глава 2 тысячелетия", "Глава 2 тысячелетия"},
        {"", ""},
        {"   ", "   "},
        {"...", "..."},
    });
}

// Seen in review: expressions used to start on a space and swallow it.
TEST(NumberNormalizer, KeepsTheSpaceBeforeAnExpression) {
    expectAll({
        {"Это стоит 2 тысячи рублей", "Это стоит 2000 рублей"},
        {"несколько тысяч", "несколько 1000"},
        {"  тысяча", "  1000"},
    });
}

// «2,5 тысячи» is two and a half thousand; rewriting only the «5 тысячи» corrupts it.
TEST(NumberNormalizer, LeavesDecimalFractionsWithScaleWordsAlone) {
    expectAll({
        {"2,5 тысячи", "2,5 тысячи"},
        {"около 1.5 миллиона человек", "около 1.5 миллиона человек"},
        {"2, 5 тысяч", "2, 5000"},  // a comma and a space list two numbers
        {"пункт 2. 3 тысячи", "пункт 2. 3000"},
    });
}

// A figure is never dropped: a second figure either continues the first as a thousands
// group or starts a number of its own.
TEST(NumberNormalizer, NeverDropsAFigure) {
    expectAll({
        {"1 500 тысяч", "1500000"},
        {"2 3 тысячи", "2 3000"},
        {"2 тысячи 3 4", "2003 4"},
        {"0 тысяч", "0"},
    });
}

TEST(NumberNormalizer, RemovesThousandsSeparators) {
    expectAll({
        {"Население 1 000 000 человек", "Население 1000000 человек"},
        {"12 345", "12345"},
        {"12 3456", "12 3456"},
        {"1 000 000 000 звёзд", "1000000000 звёзд"},
        {"1\u00a0000\t000", "1000000"},
        {"1 000 0000", "1000 0000"},
        {"в 2024 году 100 человек", "в 2024 году 100 человек"},
    });
}

TEST(NumberNormalizer, DropsAFullStopAfterAFinalNumber) {
    expectAll({
        {"Итого 500.", "Итого 500"},
        {"Итого 500.  \n", "Итого 500"},
        {"Итого 500. Спасибо.", "Итого 500. Спасибо."},
        {"Версия 2.5.", "Версия 2.5"},
        {"Конец.", "Конец."},
    });
}

// Out of range: the tokens stay as they were instead of wrapping around.
TEST(NumberNormalizer, LeavesExpressionsOutsideTheIntegerRangeAlone) {
    expectAll({
        {"9223372036854775807 тысяч", "9223372036854775807 тысяч"},
        {"99999999 триллионов", "99999999 триллионов"},
        {"9 223 372 036 854 775 807 миллионов", "9223372036854775807 миллионов"},
        {"99 999 999 999 999 999 999 тысяч", "99999999999999999999 тысяч"},
        {"99999999999999999999 тысяч", "99999999999999999999 тысяч"},
        {"5 триллионов 9223372036854775807", "5 триллионов 9223372036854775807"},
    });
}

TEST(NumberNormalizer, RepairsInvalidUtf8) {
    EXPECT_EQ(NumberNormalizer::normalize("\xff 2 тысячи\xd0"), "\uFFFD 2000\uFFFD");
}
