// The whole post-processing chain (numbers, punctuation, formatting, emoji) on a 300-word
// dictation and on a 5,000-word text, against one ICU word-boundary pass over the same text
// measured in the same run. The chain's cost should grow no faster than the text and stay
// within a small multiple of that single pass.

#include "support/Dictation.h"
#include "support/RatioMain.h"
#include "text/EmojiEnhancer.h"
#include "text/NumberNormalizer.h"
#include "text/PunctuationFixer.h"
#include "text/TextFormatter.h"
#include "text/Unicode.h"

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Dictated sentences of the kinds the chain acts on (questions, spoken numbers, enumerations,
// paragraph commands, greetings) and plain ones it leaves alone.
const std::vector<std::string> kSentences{
    "Привет, коллеги, сегодня я расскажу о планах на следующий квартал.",
    "Где мы сейчас находимся и куда хотим прийти к концу года.",
    "Бюджет проекта составляет 2 тысячи 500 долларов в месяц, а годовой оборот около 3 миллиона "
    "200 тысяч рублей.",
    "Во-первых, мы закончим перенос базы данных. Во-вторых, обновим интерфейс. В-третьих, "
    "подготовим документацию для клиентов.",
    "Новый абзац.",
    "Сначала соберём требования, потом оценим сроки, затем распределим задачи между командами.",
    "Получится ли у нас уложиться в эти сроки.",
    "Я думаю, что это реально, если мы не будем отвлекаться на второстепенные вещи?",
    "Нужно купить: ноутбуки, мониторы и клавиатуры для новых сотрудников.",
    "Кстати, население города выросло до 1 000 000 человек, и рынок стал заметно больше.",
    "Когда-то мы начинали с маленькой комнаты и одного сервера.",
    "Почему бы не попробовать новый подход к планированию.",
    "Отправить отчёт, презентацию и смету до пятницы.",
    "Спасибо всем за внимание, это было отлично.",
};

std::string dictation(int words) {
    return bench::dictationWords(kSentences, words);
}

std::string runChain(const std::string& raw) {
    std::string text = NumberNormalizer::normalize(raw);
    text = PunctuationFixer::fix(text);
    text = TextFormatter::format(text);
    return EmojiEnhancer::enhance(text);
}

void BM_Chain(benchmark::State& state) {
    const std::string text = dictation(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(runChain(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Chain)->Arg(300)->Arg(5000);

// The baseline: walking every word boundary of the text once with ICU's break iterator.
void BM_WordBoundaryPass(benchmark::State& state) {
    const icu::UnicodeString text = Unicode::toUtf16(dictation(static_cast<int>(state.range(0))));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale("ru"), status));
    if (U_FAILURE(status)) {
        state.SkipWithError("no word break data");
        return;
    }
    for (auto _ : state) {
        words->setText(text);
        int32_t boundaries = 0;
        for (int32_t b = words->first(); b != icu::BreakIterator::DONE; b = words->next()) {
            ++boundaries;
        }
        benchmark::DoNotOptimize(boundaries);
    }
}
BENCHMARK(BM_WordBoundaryPass)->Arg(300)->Arg(5000);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_Chain/5000", "BM_Chain/300"},
                       {"BM_Chain/300", "BM_WordBoundaryPass/300"},
                       {"BM_Chain/5000", "BM_WordBoundaryPass/5000"}})
