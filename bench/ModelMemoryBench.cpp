// Where the resident memory goes with the real-size Parakeet stand-in (about 0.6 G parameters,
// 8-bit matrix products) loaded through the engine, as Quillo loads it, without the rest of
// the program: a quicker look than bench_dictation_end_to_end's BM_ResidentMemory, for
// comparing the runtime's memory settings.
//
//   BM_ResidentWithStandIn   loads the set, reads the resident memory (VmRSS) once idle, then
//                            recognises 20 dictations of 3 s with the recogniser's default
//                            configuration and reads it again. The time is the median
//                            recognition of one dictation (wall clock).
// Counters: the set's file size; resident memory before the load, idle after it and after the
// 20 dictations; the model's share (idle less what the process held before); the ratios of
// idle and after-20 to the budget (file size + 300 MB, goal at most 1) and of after-20 to idle
// (goal about 1); the load time.

#include "Tessaro/AsrManager.h"
#include "Tessaro/TdtDecoder.h"
#include "support/ParakeetStandIn.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaro;

constexpr int kDictations = 20;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;  // the line counts kB
        }
    }
    return 0;
}

double folderMegabytes(const std::filesystem::path& folder) {
    double bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += static_cast<double>(entry.file_size());
        }
    }
    return bytes / (1024.0 * 1024.0);
}

void BM_ResidentWithStandIn(benchmark::State& state) {
    const double filesMB = folderMegabytes(benchsupport::parakeetStandInFolder());
    const std::vector<float> speech = benchsupport::speechLikeNoise(3);
    for (auto _ : state) {
        const double beforeMB = residentMegabytes();
        const Clock::time_point loadStart = Clock::now();
        const AsrModels models = benchsupport::loadParakeetStandIn();
        const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
        AsrManager manager(ASRConfig{}, models);
        // Whatever the load leaves to settle (the runtime's threads winding down).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idleMB = residentMegabytes();

        std::vector<double> seconds;
        for (int i = 0; i < kDictations; ++i) {
            auto decoderState = TdtDecoderState::create(2);
            if (!decoderState) {
                state.SkipWithError("no decoder state");
                return;
            }
            const Clock::time_point start = Clock::now();
            auto result = manager.transcribe(speech, *decoderState);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (!result) {
                state.SkipWithError(result.error().description().c_str());
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double afterMB = residentMegabytes();
        std::sort(seconds.begin(), seconds.end());
        state.SetIterationTime(seconds[seconds.size() / 2]);

        const double budgetMB = filesMB + 300;
        state.counters["files_MB"] = filesMB;
        state.counters["before_MB"] = beforeMB;
        state.counters["idle_MB"] = idleMB;
        state.counters["after_20_MB"] = afterMB;
        state.counters["model_share_MB"] = idleMB - beforeMB;
        state.counters["idle_over_budget"] = idleMB / budgetMB;
        state.counters["after_20_over_budget"] = afterMB / budgetMB;
        state.counters["after_20_over_idle"] = afterMB / idleMB;
        state.counters["load_s"] = loadSeconds;
    }
}
BENCHMARK(BM_ResidentWithStandIn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({})
