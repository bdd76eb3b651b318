// The correction applier on a 300-word dictation with 20 and with 2,000 active entries: the
// list indexed afresh for each call, the index kept (what a dictation pays while the
// dictionary stays as it is), and through the store, which keeps the index until the
// dictionary changes. The cost should follow the text and the matches, not the size of the
// dictionary: a year of dictation leaves thousands of entries, and 2,000 should cost no more
// than 5 times what 20 cost; through the store it should cost what the kept index costs.

#include "dictionary/CorrectionApplier.h"
#include "support/Dictation.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

const std::vector<std::string> kSentences{
    "Привет коллеги сегодня я расскажу о планах на следующий квартал",
    "где мы сейчас находимся и куда хотим прийти к концу года",
    "во первых мы закончим перенос базы данных в кубернетес и обновим интерфейс",
    "сначала соберём требования потом оценим сроки затем распределим задачи между командами",
    "открой ворд и эксель а потом напиши письмо в слак про джи пи ти",
    "когда то мы начинали с маленькой комнаты и одного сервера",
    "отправить отчёт презентацию и смету до пятницы спасибо всем за внимание",
};

std::string dictation(int words) {
    return bench::dictationWords(kSentences, words) + ".";
}

// Entries of one to three made-up Cyrillic words, like a learned dictionary; the first few are
// words the dictation really contains, so some replacements happen in every run.
std::vector<CorrectionEntry> entries(std::size_t count) {
    const std::vector<std::pair<std::string, std::string>> real{{"кубернетес", "Kubernetes"},
                                                                {"ворд", "Word"},
                                                                {"эксель", "Excel"},
                                                                {"слак", "Slack"},
                                                                {"джи пи ти", "GPT"}};
    std::mt19937 random(42);
    const std::string letters[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м", "н",
                                   "о", "п", "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "ю", "я"};
    std::vector<CorrectionEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        CorrectionEntry e;
        if (i < real.size()) {
            e.wrong = real[i].first;
            e.right = real[i].second;
        } else {
            const int words = 1 + static_cast<int>(random() % 3);
            for (int w = 0; w < words; ++w) {
                const int length = 3 + static_cast<int>(random() % 8);
                e.wrong += w ? " " : "";
                for (int c = 0; c < length; ++c) {
                    e.wrong += letters[random() % std::size(letters)];
                }
            }
            e.right = "Term" + std::to_string(i);
        }
        e.confirmedCount = 1 + static_cast<std::int64_t>(random() % 5);
        out.push_back(std::move(e));
    }
    return out;
}

void BM_Apply(benchmark::State& state) {
    const std::string text = dictation(300);
    const std::vector<CorrectionEntry> list = entries(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CorrectionApplier::apply(text, list, ApplierSettings{}));
    }
}
BENCHMARK(BM_Apply)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ApplyIndexed(benchmark::State& state) {
    const std::string text = dictation(300);
    const CorrectionIndex index(entries(static_cast<std::size_t>(state.range(0))),
                                ApplierSettings{}.minConfirmedToApply);
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.apply(text, ApplierSettings{}));
    }
}
BENCHMARK(BM_ApplyIndexed)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ApplyFromStore(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("quillo-bench-dict-" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(file);
    {
        auto db = Database::open(file);
        if (!db) {
            state.SkipWithError(db.error().message.c_str());
            return;
        }
        CorrectionStore store(db.value());
        const std::string text = dictation(300);
        if (!store.importEntries(entries(static_cast<std::size_t>(state.range(0))), false)) {
            state.SkipWithError("import failed");
            return;
        }
        CorrectionApplier applier(store, [] { return ApplierSettings{}; });
        for (auto _ : state) {
            benchmark::DoNotOptimize(applier.apply(text));
        }
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_ApplyFromStore)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_Apply/2000", "BM_Apply/20"},
                       {"BM_ApplyIndexed/2000", "BM_ApplyIndexed/20"},
                       {"BM_ApplyFromStore/2000", "BM_ApplyFromStore/20"},
                       {"BM_ApplyFromStore/2000", "BM_ApplyIndexed/2000"},
                       {"BM_Apply/2000", "BM_ApplyIndexed/2000"}})
