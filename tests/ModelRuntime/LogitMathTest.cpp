// The vectorised passes over logits that both decoders run at every step.

#include "ModelRuntime/LogitMath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace modelruntime;

TEST(LogitMath, SumOfExponentialsMatchesADoublePrecisionSum) {
    // Lengths around the four-lane steps and the summing blocks; values from far below the
    // float range to the maximum, with suppressed and NaN entries.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> spread(-120.0f, 6.0f);
    for (std::size_t n : {0u, 1u, 3u, 4u, 7u, 9u, 511u, 513u, 1025u, 51865u}) {
        std::vector<float> values(n);
        for (float& v : values)
            v = spread(random);
        if (n > 2) {
            values[1] = -std::numeric_limits<float>::infinity();
            values[n - 1] = std::numeric_limits<float>::quiet_NaN();
        }
        float largest = -std::numeric_limits<float>::infinity();
        for (float v : values)
            if (!std::isnan(v))
                largest = std::max(largest, v);
        EXPECT_EQ(logitmath::maximum(values), largest) << n;
        const auto top = logitmath::peak(values);
        EXPECT_EQ(top.value, largest) << n;
        if (n > 0) {
            EXPECT_EQ(values.at(top.index), largest) << n;
            EXPECT_EQ(std::find(values.begin(), values.end(), largest) - values.begin(),
                      static_cast<long>(top.index))
                << n;
        }
        for (const float scale : {1.0f, 1.0f / 0.6f}) {
            const float offset = n == 0 ? 0.0f : largest * scale;
            double expected = 0;
            for (float v : values)
                if (!std::isnan(v))
                    expected += std::exp(static_cast<double>(v * scale) - offset);
            for (const auto width : {logitmath::Width::widest, logitmath::Width::four}) {
                const double got = logitmath::sumOfExponentials(values, scale, offset, width);
                EXPECT_NEAR(got, expected, 1e-6 * expected)
                    << n << " values, scale " << scale << ", width " << static_cast<int>(width);
            }
        }
    }
    // Terms below the smallest normal float count as nothing (never as garbage exponents).
    const std::vector<float> tiny = {-87.0f, -88.0f, -200.0f, -1e30f};
    for (const auto width : {logitmath::Width::widest, logitmath::Width::four}) {
        EXPECT_NEAR(logitmath::sumOfExponentials(tiny, 1.0f, 0.0f, width), std::exp(-87.0),
                    1e-6 * std::exp(-87.0));
    }
}

TEST(LogitMath, PeakIsTheFirstIndexOfTheLargestValue) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<std::vector<float>, std::size_t>> cases = {
        {{1, 3, 3, 0, 3}, 1},
        {{0, 0, 0, 0, 0, 0, 3, 0, 0, 3}, 6},  // equal peaks in lanes 2 and 1: the earlier
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}, 13},  // in the tail
        {{nan, 2, nan, 1}, 1},
        {{-inf, -inf, -inf}, 3},
        {{-inf, inf, 1}, 1},
        {{}, 0},
    };
    for (const auto& [values, index] : cases) {
        EXPECT_EQ(logitmath::peak(values).index, index) << ::testing::PrintToString(values);
    }
}
