#include "Sonabel/LogitMath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sonabel::logitmath {

namespace {

// Four lanes through the compiler's vector extension: SSE2 on x86-64 and NEON on ARM,
// without intrinsics or a wider instruction set the machine may lack.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

Lanes splat(float value) {
    return Lanes{value, value, value, value};
}

Lanes load(const float* source) {
    Lanes lanes;
    std::memcpy(&lanes, source, sizeof lanes);
    return lanes;
}

// The last count (< kLanes) values, the missing lanes holding `fill`.
Lanes loadTail(const float* source, std::size_t count, float fill) {
    Lanes lanes = splat(fill);
    for (std::size_t i = 0; i < count; ++i) {
        lanes[i] = source[i];
    }
    return lanes;
}

// e^x for x <= 0: x = n ln 2 + r with |r| <= ln 2 / 2, a degree-7 polynomial for e^r and
// 2^n built in the exponent bits. Below the smallest normal float the result is 0.
// Inlined: a call per four values would cost as much as the arithmetic.
[[gnu::always_inline]] inline Lanes exponential(Lanes x) {
    constexpr float kLowest = -87.33654f;   // ln of the smallest normal float
    const IntLanes inRange = x >= kLowest;  // false for -infinity and NaN
    x = inRange ? x : splat(kLowest);
    x = x <= 0.0f ? x : splat(0.0f);
    // x log2(e) <= 0, so truncating (t - 1/2) toward zero rounds t to the nearest integer.
    const IntLanes n = __builtin_convertvector(x * 1.44269504088896341f - 0.5f, IntLanes);
    const Lanes whole = __builtin_convertvector(n, Lanes);
    // ln 2 in two parts, so that n ln 2 is subtracted without losing r's low bits.
    Lanes r = x - whole * 0.693359375f;
    r = r + whole * 2.12194440e-4f;
    Lanes p = splat(1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const IntLanes bits = (n + 127) << 23;
    Lanes power;
    std::memcpy(&power, &bits, sizeof power);
    return inRange ? p * power : splat(0.0f);
}

float horizontalSum(Lanes lanes) {
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

float maximum(std::span<const float> values) {
    constexpr float kMinus = -std::numeric_limits<float>::infinity();
    const std::size_t n = values.size();
    const float* data = values.data();
    Lanes a = splat(kMinus);
    Lanes b = splat(kMinus);
    std::size_t i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        const Lanes x = load(data + i);
        const Lanes y = load(data + i + kLanes);
        a = x > a ? x : a;
        b = y > b ? y : b;
    }
    for (; i + kLanes <= n; i += kLanes) {
        const Lanes x = load(data + i);
        a = x > a ? x : a;
    }
    const Lanes tail = loadTail(data + i, n - i, kMinus);
    a = tail > a ? tail : a;
    a = b > a ? b : a;
    return std::max({a[0], a[1], a[2], a[3]});
}

std::size_t indexOf(std::span<const float> values, float value) {
    return static_cast<std::size_t>(std::find(values.begin(), values.end(), value) -
                                    values.begin());
}

double sumOfExponentials(std::span<const float> values, float scale, float offset) {
    const std::size_t n = values.size();
    const float* data = values.data();
    // Single-precision lanes summed over blocks of a few hundred terms (each at most 1),
    // the blocks in double: the rounding of a long float sum stays out of the result.
    constexpr std::size_t kBlock = 512;
    double sum = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t blockEnd = std::min(n, i + kBlock);
        Lanes a = splat(0.0f);
        Lanes b = splat(0.0f);
        for (; i + 2 * kLanes <= blockEnd; i += 2 * kLanes) {
            a += exponential(load(data + i) * scale - offset);
            b += exponential(load(data + i + kLanes) * scale - offset);
        }
        for (; i + kLanes <= blockEnd; i += kLanes) {
            a += exponential(load(data + i) * scale - offset);
        }
        if (i < blockEnd) {
            const float kMinus = -std::numeric_limits<float>::infinity();
            a += exponential(loadTail(data + i, blockEnd - i, kMinus) * scale - offset);
            i = blockEnd;
        }
        sum += static_cast<double>(horizontalSum(a + b));
    }
    return sum;
}

}  // namespace sonabel::logitmath
