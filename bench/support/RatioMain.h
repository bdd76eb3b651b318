#pragma once

// A benchmark main() that, after the usual table, prints each requested figure as a ratio
// to a baseline measured in the same run:
//
//   QUILLO_BENCHMARK_MAIN({{"BM_LogCall", "BM_TimestampOnly"}})
//
// prints "ratio BM_LogCall / BM_TimestampOnly = 1.84". Names are the benchmark names as
// reported (with arguments, e.g. "BM_Apply/2000"). A figure is CPU time per iteration, or
// wall-clock time for benchmarks reported as ".../real_time" or ".../manual_time"; compare
// like with like.

#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

using RatioPairs = std::vector<std::pair<std::string, std::string>>;

int runWithRatios(int argc, char** argv, const RatioPairs& ratios);

}  // namespace benchsupport

#define QUILLO_BENCHMARK_MAIN(...)                                   \
    int main(int argc, char** argv) {                                \
        return benchsupport::runWithRatios(argc, argv, __VA_ARGS__); \
    }
