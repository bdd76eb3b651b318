#include "text/PunctuationFixer.h"

#include "TextCases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void expectAll(const std::vector<TextCase>& cases) {
    expectEachMaps([](const std::string& t) { return PunctuationFixer::fix(t); }, cases);
}

}  // namespace

TEST(PunctuationFixer, TurnsQuestionsClosedWithAFullStopIntoQuestions) {
    expectAll({
        {"Пойдёшь ли ты завтра.", "Пойдёшь ли ты завтра?"},
        {"Ну а где ты был.", "Ну а где ты был?"},  // both markers skipped
        {"ЛИ ЭТО.", "ЛИ ЭТО?"},                    // case-insensitive
        {"Знаешь ли, это сложно.", "Знаешь ли, это сложно?"},
        {"Сколько стоит.", "Сколько стоит?"},
        {"Отчёго так.", "Отчёго так?"},  // ё read as е
        {"Почему Ты ушёл.", "Почему Ты ушёл?"},
        {"Ой, кто там.", "Ой, кто там?"},
    });
}

TEST(PunctuationFixer, LeavesStatementsAlone) {
    expectAll({
        {"Или так.", "Или так."},  // «ли» inside a word, «или» is no question word
        {"Привет!", "Привет!"},
        {"Где ты был!", "Где ты был!"},  // "!" is never changed
        {"без знака в конце", "без знака в конце"},
        {"", ""},
        {"   ", "   "},
        {".", "."},
        {"?!.", "?!."},
        {"Я знаю, что ты прав.", "Я знаю, что ты прав."},  // question word not first
        {"Ну и ну.", "Ну и ну."},                          // markers only
    });
}

// A question word directly followed by a hyphen is an indefinite pronoun.
TEST(PunctuationFixer, HyphenatedQuestionWordsAreNotQuestions) {
    expectAll({
        {"Что-то пошло не так.", "Что-то пошло не так."},
        {"Когда-то здесь был лес.", "Когда-то здесь был лес."},
        {"Кто-нибудь позвонит.", "Кто-нибудь позвонит."},
        {"Ну где-то рядом.", "Ну где-то рядом."},
        {"Что - это вопрос.", "Что - это вопрос?"},  // a dash with spaces is no hyphen
    });
}

TEST(PunctuationFixer, DemotesLongFalseQuestions) {
    expectAll({
        {"Я пришёл домой поздно вечером?", "Я пришёл домой поздно вечером."},
        {"Ты пришёл домой поздно?", "Ты пришёл домой поздно?"},  // four words only
        {"Почему он ушёл так рано домой?", "Почему он ушёл так рано домой?"},
        {"Придёшь ли ты ко мне завтра?", "Придёшь ли ты ко мне завтра?"},
        {"Что-то пошло совсем не так?", "Что-то пошло совсем не так."},
    });
}

// Its signs of a question are Russian, so it must not judge sentences in other languages.
TEST(PunctuationFixer, KeepsQuestionMarksOfOtherLanguages) {
    expectAll({
        {"What are you doing there today?", "What are you doing there today?"},
        {"Is this the right way home.", "Is this the right way home."},
        {"Hallo. Wie geht es dir heute so?", "Hallo. Wie geht es dir heute so?"},
        {"Я купил новый iPhone вчера вечером?", "Я купил новый iPhone вчера вечером."},
    });
}

TEST(PunctuationFixer, KeepsWhitespaceBetweenSentences) {
    expectAll({
        {"Что это.\nЯ не знаю.", "Что это?\nЯ не знаю."},
        {"Что это.  ", "Что это?  "},
        {"  Что это.", "Что это?"},  // a changed first sentence drops what stood before it
        {"  Это всё.", "  Это всё."},
        {"Где он. Ли это. Я пришёл домой поздно вечером? Всё!\n\nКуда.",
         "Где он? Ли это? Я пришёл домой поздно вечером. Всё!\n\nКуда?"},
        {"Где\u00a0он.\u00a0Тут.", "Где\u00a0он?\u00a0Тут."},
    });
}

TEST(PunctuationFixer, SurvivesBadAndLargeInput) {
    EXPECT_EQ(PunctuationFixer::fix("Где \xff он."), "Где \uFFFD он?");
    std::string big;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        big += "Где ты был. Я дома?! ";
        expected += "Где ты был? Я дома?! ";
    }
    EXPECT_EQ(PunctuationFixer::fix(big), expected);
}
