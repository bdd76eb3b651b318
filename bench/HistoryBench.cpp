// Adding dictations to the history, each add trimming it to the newest 200, from an empty
// database: the first 200 rows (no trimming yet) against 20,000 rows (trimming on every add
// after the 200th). One iteration is one row, so the ratio is the cost per row; it should
// stay near 1, since the table never grows past 200 rows. Rows per second are on the wall
// clock, with every add committed to disk.

#include "history/HistoryStore.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

namespace {

void BM_HistoryAdd(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("quillo-bench-history-" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(file);
    {
        auto db = Database::open(file);
        if (!db) {
            state.SkipWithError(db.error().message.c_str());
            return;
        }
        HistoryStore store(db.value());
        TranscriptionRecord record;
        record.rawText = "открой ворд и напиши письмо про кубернетес, потом отправь его в слак";
        record.appliedText =
            "Открой Word и напиши письмо про Kubernetes, потом отправь его в Slack.";
        record.finalText = record.appliedText;
        record.durationSeconds = 4.2;
        record.processingMs = 380;
        auto at = TranscriptionRecord::Clock::now();
        for (auto _ : state) {
            at += std::chrono::milliseconds(1);
            record.createdAt = at;
            if (!store.add(record)) {
                state.SkipWithError("add failed");
                break;
            }
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        if (store.stats().totalRecords !=
            std::min<std::int64_t>(state.iterations(), HistoryStore::maxEntries)) {
            state.SkipWithError("the history was not trimmed to 200");
        }
    }
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-journal");
}
BENCHMARK(BM_HistoryAdd)->Arg(200)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryAdd)
    ->Arg(20000)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_HistoryAdd/20000/iterations:20000/real_time",
                        "BM_HistoryAdd/200/iterations:200/real_time"}})
