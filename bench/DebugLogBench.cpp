// What a log call costs its caller, against its unavoidable part (taking and formatting the
// time stamp) measured in the same run. The file is written on the writer thread, so the
// ratio should stay small: the caller pays for the stamp, a copy and a queue push.

#include "Common/DebugLog.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

namespace {

std::filesystem::path benchLogFile() {
    return std::filesystem::temp_directory_path() / ("quillo-bench-" + std::to_string(getpid())) /
           "quillo.log";
}

void BM_TimestampOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(DebugLog::formatTimestamp(std::chrono::system_clock::now()));
    }
}
BENCHMARK(BM_TimestampOnly);

void BM_LogCall(benchmark::State& state) {
    const auto file = benchLogFile();
    DebugLog::Writer writer(file, nullptr);
    const std::string message =
        "App: handleRelease, samples=48000 duration=3.00s peak=0.5123 rms=0.0912 nonZeroPct=87";
    for (auto _ : state) {
        writer.log(message);
    }
    writer.flush();
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(BM_LogCall);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_LogCall", "BM_TimestampOnly"}})
