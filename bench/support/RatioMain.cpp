#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace benchsupport {
namespace {

// Prints the usual console table and keeps the CPU time per iteration of every run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                cpuPerIteration[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> cpuPerIteration;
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
        auto f = reporter.cpuPerIteration.find(figure);
        auto b = reporter.cpuPerIteration.find(baseline);
        if (f == reporter.cpuPerIteration.end() || b == reporter.cpuPerIteration.end() ||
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
