/*
 * Checks EmojiEnhancer::enhance against table cases. When a known phrase occurs, one emoji is
 * appended, and where several phrases match, the one nearest the end of the text decides. Text
 * with no phrase match comes back unchanged, as does text that already carries the chosen emoji.
 */
#include "text/EmojiEnhancer.h"

#include "TextCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Swapping «Поздравляю» and «Отлично» swaps the emoji, so position decides, not phrase order.
// «Поздравляю!\n» shows the emoji goes before trailing line breaks. Case changes, doubled spaces
// and a newline inside a phrase still match.
TEST(EmojiEnhancer, AddsTheEmojiOfThePhraseNearestTheEnd) {
    expectEachMaps(
        [](const std::string& t) { return EmojiEnhancer::enhance(t); },
        {
            {"Привет, как дела?", "Привет, как дела? 👋"},
            {"Спасибо, до встречи!", "Спасибо, до встречи! 👋"},  // rule 6 matches later than 4
            {"Ха-ха, спасибо", "Ха-ха, спасибо 🙏"},
            {"СПАСИБО", "СПАСИБО 🙏"},
            {"хаха", "хаха 😄"},
            {"ну ты лол", "ну ты лол 😂"},
            {"С днём рождения!", "С днём рождения! 🎉"},
            {"с  днем\nрождения", "с  днем\nрождения 🎉"},
            {"Я тебя люблю", "Я тебя люблю ❤️"},
            {"Это было круто.", "Это было круто. 👍"},
            {"Sorry, I am late", "Sorry, I am late 🙏"},
            {"Мне грустно", "Мне грустно 😢"},
            {"Это огонь", "Это огонь 🔥"},
            {"Удачи тебе", "Удачи тебе 🍀"},
            {"Поздравляю, это отлично", "Поздравляю, это отлично 👍"},
            {"Отлично, поздравляю", "Отлично, поздравляю 🎉"},
            {"Поздравляю!\n", "Поздравляю! 🎉\n"},
            {"Спасибо 🙏", "Спасибо 🙏"},
            {"Привет 🙏", "Привет 🙏 👋"},      // only the chosen emoji counts
            {"Приветствую", "Приветствую"},  // the word must end at a non-word character
            {"Спасибо-то", "Спасибо-то 🙏"},  // a hyphen is a non-word character
            {"Обычный текст.", "Обычный текст."},
            {"", ""},
            {" \n", " \n"},
        });
}

TEST(EmojiEnhancer, RepairsInvalidUtf8) {
    // The stray 0xFF byte becomes U+FFFD, and that character still ends the word, so «привет» gets
    // its 👋.
    EXPECT_EQ(EmojiEnhancer::enhance("привет\xff"), "привет\uFFFD 👋");
}
