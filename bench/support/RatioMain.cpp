#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace benchsupport {
namespace {

// Prints the usual console table and keeps the time per iteration of every run: wall-clock for
// runs timed by the clock or by the benchmark itself (".../real_time", ".../manual_time"), CPU
// time for the others.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const std::string name = run.benchmark_name();
                const bool wallClock = name.find("/real_time") != std::string::npos ||
                                       name.find("/manual_time") != std::string::npos;
                timePerIteration[name] =
                    wallClock ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> timePerIteration;
};

}  // namespace

int runWithRatios(int argc, char** argv, const RatioPairs& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [figure, baseline] : ratios) {
        auto f = reporter.timePerIteration.find(figure);
        auto b = reporter.timePerIteration.find(baseline);
        if (f == reporter.timePerIteration.end() || b == reporter.timePerIteration.end() ||
            b->second <= 0) {
            std::printf("ratio %s / %s: not measured in this run\n", figure.c_str(),
                        baseline.c_str());
            continue;
        }
        std::printf("ratio %s / %s = %.2f\n", figure.c_str(), baseline.c_str(),
                    f->second / b->second);
    }
    return 0;
}

}  // namespace benchsupport
