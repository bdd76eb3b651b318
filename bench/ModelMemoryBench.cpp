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
//
//   BM_ArenaAfterRun         loads the set twice, once keeping the runtime's arena regions
//                            (releaseArenaAfterRun off, the runtime's default) and once handing
//                            them back after each run, and recognises the same mix of lengths
//                            (2-4 s, and 20 s in chunks now and then) with each in turn. The
//                            time is the release set's total recognition time; counters give
//                            both totals, their ratio (release / keep) in wall-clock and in
//                            the process's CPU time (all threads), and what each set's
//                            recognitions left allocated in the C library (mallinfo2) in all
//                            and at most in one step: the memory a long-lived program keeps
//                            and swings by. After each release-set recognition the freed
//                            memory is handed back as Quillo does (returnFreedMemory), timed
//                            apart: median and worst.

#include "Tessaro/AsrManager.h"
#include "Tessaro/TdtDecoder.h"
#include "support/ParakeetStandIn.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

// Bytes the C library has handed out, mapped blocks included.
double allocatedMegabytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

AsrModels loadStandIn(bool releaseArenaAfterRun) {
    modelruntime::ModelConfiguration cpu;
    cpu.computeUnits = modelruntime::ComputeUnits::cpuOnly;
    cpu.releaseArenaAfterRun = releaseArenaAfterRun;
    auto result = AsrModels::load(benchsupport::parakeetStandInFolder(), cpu, AsrModelVersion::v3,
                                  ParakeetEncoderPrecision::int8);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().description().c_str());
        std::abort();
    }
    return std::move(result).value();
}

void BM_ArenaAfterRun(benchmark::State& state) {
    // Seconds of each dictation in the mix, as the soak run varies them.
    const std::vector<int> lengths = {3, 2, 4, 20, 3, 2, 4, 3, 4, 20, 2, 3, 4, 2, 3, 20};
    std::map<int, std::vector<float>> speech;
    for (int seconds : lengths) {
        speech.try_emplace(seconds, benchsupport::speechLikeNoise(seconds));
    }
    struct Set {
        AsrModels models;
        std::unique_ptr<AsrManager> manager;
        double seconds = 0;
        double cpuSeconds = 0;  // of the whole process: the runtime's threads included
        double keptMB = 0;      // left allocated by all its recognitions
        double largestMB = 0;   // by one recognition, either way
    };
    std::vector<Set> sets(2);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        sets[i].models = loadStandIn(i == 1);
        sets[i].manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), sets[i].models);
        // What a first recognition sets up once is not counted.
        if (auto warm = TdtDecoderState::create(2); warm) {
            (void)sets[i].manager->transcribe(speech[2], *warm);
        }
    }
    for (auto _ : state) {
        std::vector<double> returnMs;
        for (std::size_t step = 0; step < 2 * lengths.size(); ++step) {
            // Each length with each set in turn, so both see the same machine.
            Set& set = sets[(step + step / 2) % 2];
            auto decoderState = TdtDecoderState::create(2);
            if (!decoderState) {
                state.SkipWithError("no decoder state");
                return;
            }
            const double beforeMB = allocatedMegabytes();
            {
                const double cpuStart = processCpuSeconds();
                const Clock::time_point start = Clock::now();
                auto result = set.manager->transcribe(speech[lengths[step / 2]], *decoderState);
                set.seconds += std::chrono::duration<double>(Clock::now() - start).count();
                set.cpuSeconds += processCpuSeconds() - cpuStart;
                if (!result) {
                    state.SkipWithError(result.error().description().c_str());
                    return;
                }
            }
            const double keptMB = allocatedMegabytes() - beforeMB;
            set.keptMB += keptMB;
            set.largestMB = std::max(set.largestMB, std::abs(keptMB));
            if (&set == &sets[1]) {
                // What Quillo does on the worker once a recording's text is handed over.
                const Clock::time_point start = Clock::now();
                modelruntime::returnFreedMemory();
                returnMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
        std::sort(returnMs.begin(), returnMs.end());
        state.SetIterationTime(sets[1].seconds);
        state.counters["keep_s"] = sets[0].seconds;
        state.counters["release_s"] = sets[1].seconds;
        state.counters["release_over_keep"] = sets[1].seconds / sets[0].seconds;
        // On a busy machine the wall clock mostly measures the wait for a core.
        state.counters["release_over_keep_cpu"] = sets[1].cpuSeconds / sets[0].cpuSeconds;
        state.counters["keep_kept_MB"] = sets[0].keptMB;
        state.counters["keep_largest_step_MB"] = sets[0].largestMB;
        state.counters["release_kept_MB"] = sets[1].keptMB;
        state.counters["release_largest_step_MB"] = sets[1].largestMB;
        state.counters["return_freed_median_ms"] = returnMs[returnMs.size() / 2];
        state.counters["return_freed_worst_ms"] = returnMs.back();
    }
}
BENCHMARK(BM_ArenaAfterRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({})
