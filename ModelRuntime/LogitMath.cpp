#include "ModelRuntime/LogitMath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace modelruntime::logitmath {

namespace {

// Four lanes through the compiler's vector extension: SSE2 on x86-64 and NEON on ARM,
// without intrinsics; eight with AVX2 (below) when the processor has it.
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

// e^x for x <= 0, in place: x = n ln 2 + r with |r| <= ln 2 / 2, a degree-7 polynomial for
// e^r and 2^n built in the exponent bits. Below the smallest normal float the result is 0.
// By reference, not by value: eight-lane vectors passed by value would change the call ABI
// in code built without AVX.
template <class V, class IntV>
[[gnu::always_inline]] inline void exponentialInPlace(V& x) {
    constexpr float kLowest = -87.33654f;  // ln of the smallest normal float
    const IntV inRange = x >= kLowest;     // false for -infinity and NaN
    V y = inRange ? x : V{} + kLowest;
    y = y <= 0.0f ? y : V{};
    // y log2(e) <= 0, so truncating (t - 1/2) toward zero rounds t to the nearest integer.
    const IntV n = __builtin_convertvector(y * 1.44269504088896341f - 0.5f, IntV);
    const V whole = __builtin_convertvector(n, V);
    // ln 2 in two parts, so that n ln 2 is subtracted without losing r's low bits.
    V r = y - whole * 0.693359375f;
    r = r + whole * 2.12194440e-4f;
    V p = V{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const IntV bits = (n + 127) << 23;
    V power;
    std::memcpy(&power, &bits, sizeof power);
    x = inRange ? p * power : V{};
}

template <class V, class IntV>
[[gnu::always_inline]] inline double sumKernel(const float* data, std::size_t n, float scale,
                                               float offset) {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(float);
    // Single-precision lanes summed over blocks of a few hundred terms (each at most 1),
    // the blocks in double: the rounding of a long float sum stays out of the result.
    constexpr std::size_t kBlock = 512;
    double sum = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t blockEnd = std::min(n, i + kBlock);
        V a{};
        V b{};
        for (; i + 2 * kWidth <= blockEnd; i += 2 * kWidth) {
            V x;
            V y;
            std::memcpy(&x, data + i, sizeof x);
            std::memcpy(&y, data + i + kWidth, sizeof y);
            x = x * scale - offset;
            y = y * scale - offset;
            exponentialInPlace<V, IntV>(x);
            exponentialInPlace<V, IntV>(y);
            a += x;
            b += y;
        }
        if (i < blockEnd) {
            // The rest of the block, one lane group at a time, missing lanes at -infinity.
            for (; i < blockEnd; i += kWidth) {
                V x = V{} - std::numeric_limits<float>::infinity();
                const std::size_t count = std::min(kWidth, blockEnd - i);
                std::memcpy(&x, data + i, count * sizeof(float));
                x = x * scale - offset;
                exponentialInPlace<V, IntV>(x);
                a += x;
            }
            i = blockEnd;
        }
        a += b;
        float blockSum = 0;
        for (std::size_t lane = 0; lane < kWidth; ++lane) {
            blockSum += a[lane];
        }
        sum += static_cast<double>(blockSum);
    }
    return sum;
}

#if defined(__x86_64__)
using WideLanes = float __attribute__((vector_size(32)));
using WideIntLanes = std::int32_t __attribute__((vector_size(32)));

// Eight lanes where the processor has AVX2; the same operations in the same order per
// element, so only the order of the final additions differs from the four-lane path.
__attribute__((target("avx2"))) double sumWide(const float* data, std::size_t n, float scale,
                                               float offset) {
    return sumKernel<WideLanes, WideIntLanes>(data, n, scale, offset);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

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

Peak peak(std::span<const float> values) {
    constexpr float kMinus = -std::numeric_limits<float>::infinity();
    const std::size_t n = values.size();
    const float* data = values.data();
    // Per lane the largest value and where it first occurs (a strict comparison keeps the
    // earlier of equals); indexes fit 32 bits, a vocabulary being far smaller.
    Lanes best = splat(kMinus);
    IntLanes at = IntLanes{} + static_cast<std::int32_t>(n);
    IntLanes position = IntLanes{0, 1, 2, 3};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Lanes x = load(data + i);
        const IntLanes better = x > best;
        best = better ? x : best;
        at = better ? position : at;
        position += static_cast<std::int32_t>(kLanes);
    }
    const Lanes tail = loadTail(data + i, n - i, kMinus);
    const IntLanes better = tail > best;
    best = better ? tail : best;
    at = better ? position : at;
    Peak result{kMinus, n};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const auto index = static_cast<std::size_t>(at[lane]);
        if (best[lane] > result.value || (best[lane] == result.value && index < result.index)) {
            result = {best[lane], index};
        }
    }
    if (result.value == kMinus) {
        result.index = n;
    }
    return result;
}

double sumOfExponentials(std::span<const float> values, float scale, float offset, Width width) {
#if defined(__x86_64__)
    if (width == Width::widest && hasAvx2()) {
        return sumWide(values.data(), values.size(), scale, offset);
    }
#endif
    (void)width;
    return sumKernel<Lanes, IntLanes>(values.data(), values.size(), scale, offset);
}

}  // namespace modelruntime::logitmath
