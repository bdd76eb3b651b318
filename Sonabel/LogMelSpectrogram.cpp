#include "Sonabel/LogMelSpectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>

namespace sonabel {

namespace {

// FFTW's planner is not reentrant; execution of a finished plan is.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// The Slaney mel scale: linear below 1000 Hz, logarithmic above.
constexpr double kMinLogHertz = 1000.0;
constexpr double kHertzPerMel = 200.0 / 3.0;
constexpr double kMinLogMel = kMinLogHertz / kHertzPerMel;
const double kLogStep = std::log(6.4) / 27.0;

double hertzToMel(double hertz) {
    if (hertz < kMinLogHertz) {
        return hertz / kHertzPerMel;
    }
    return kMinLogMel + std::log(hertz / kMinLogHertz) / kLogStep;
}

double melToHertz(double mel) {
    if (mel < kMinLogMel) {
        return mel * kHertzPerMel;
    }
    return kMinLogHertz * std::exp(kLogStep * (mel - kMinLogMel));
}

// log10 of a normal positive float to within a few units in the last place: the exponent from
// the bits and the natural logarithm of the mantissa, taken to [sqrt(1/2), sqrt(2)), from a
// polynomial. Branch-free and call-free, so a loop over a frame's bands is vectorised; the
// library's log10 was most of the features' time.
inline float fastLog10(float x) {
    // x = 2^e * m with m in [sqrt(1/2), sqrt(2)), found with integer arithmetic on the bits.
    const std::int32_t shifted = std::bit_cast<std::int32_t>(x) - 0x3f3504f3;
    const float exponent = static_cast<float>(shifted >> 23);
    const float m = std::bit_cast<float>((shifted & 0x007fffff) + 0x3f3504f3);
    const float f = m - 1.0f;
    const float z = f * f;
    float y = 7.0376836292e-2f;
    y = y * f - 1.1514610310e-1f;
    y = y * f + 1.1676998740e-1f;
    y = y * f - 1.2420140846e-1f;
    y = y * f + 1.4249322787e-1f;
    y = y * f - 1.6668057665e-1f;
    y = y * f + 2.0000714765e-1f;
    y = y * f - 2.4999993993e-1f;
    y = y * f + 3.3333331174e-1f;
    y = y * f * z - 0.5f * z;
    const float ln = f + y + exponent * std::numbers::ln2_v<float>;
    return ln * std::numbers::log10e_v<float>;
}

struct FloatBuffer {
    explicit FloatBuffer(std::size_t count)
        : data(static_cast<float*>(fftwf_malloc(sizeof(float) * count))) {}
    ~FloatBuffer() { fftwf_free(data); }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
    float* data;
};

struct ComplexBuffer {
    explicit ComplexBuffer(std::size_t count)
        : data(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count))) {}
    ~ComplexBuffer() { fftwf_free(data); }
    ComplexBuffer(const ComplexBuffer&) = delete;
    ComplexBuffer& operator=(const ComplexBuffer&) = delete;
    fftwf_complex* data;
};

}  // namespace

struct LogMelSpectrogram::Plan {
    // Planned on buffers from fftwf_malloc, so every buffer made the same way has the
    // alignment the plan expects.
    Plan() {
        FloatBuffer in(kFftLength);
        ComplexBuffer out(kBins);
        std::lock_guard lock(plannerMutex());
        plan = fftwf_plan_dft_r2c_1d(kFftLength, in.data, out.data, FFTW_ESTIMATE);
    }
    ~Plan() {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan);
    }
    fftwf_plan plan;
};

LogMelSpectrogram::LogMelSpectrogram(int melCount)
    : melCount_(std::max(1, melCount)), plan_(std::make_unique<Plan>()) {
    window_.resize(kFftLength);
    for (int i = 0; i < kFftLength; ++i) {
        window_[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / static_cast<double>(kFftLength)));
    }

    // Triangles between mel-spaced corner frequencies, each scaled to unit area (Slaney).
    const double melLow = hertzToMel(0.0);
    const double melHigh = hertzToMel(kSampleRate / 2.0);
    std::vector<double> corners(melCount_ + 2);
    for (int i = 0; i < melCount_ + 2; ++i) {
        corners[i] = melToHertz(melLow + (melHigh - melLow) * i / (melCount_ + 1));
    }
    filters_.assign(static_cast<std::size_t>(melCount_) * kBins, 0.0f);
    bandBins_.assign(melCount_, {0, 0});
    for (int m = 0; m < melCount_; ++m) {
        const double left = corners[m];
        const double centre = corners[m + 1];
        const double right = corners[m + 2];
        const double scale = 2.0 / (right - left);
        int first = -1;
        int last = -1;
        for (int k = 0; k < kBins; ++k) {
            const double hertz = k * (kSampleRate / 2.0) / (kBins - 1);
            const double down = (hertz - left) / (centre - left);
            const double up = (right - hertz) / (right - centre);
            const double weight = std::max(0.0, std::min(down, up)) * scale;
            if (weight > 0) {
                filters_[static_cast<std::size_t>(m) * kBins + k] = static_cast<float>(weight);
                if (first < 0) {
                    first = k;
                }
                last = k;
            }
        }
        bandBins_[m] = first < 0 ? std::pair{0, 0} : std::pair{first, last - first + 1};
    }
}

LogMelSpectrogram::~LogMelSpectrogram() = default;

std::vector<float> LogMelSpectrogram::compute(std::span<const float> samples) const {
    std::vector<float> out(static_cast<std::size_t>(melCount_) * kFrames);
    compute(samples, out);
    return out;
}

void LogMelSpectrogram::compute(std::span<const float> samples, std::span<float> out) const {
    constexpr int pad = kFftLength / 2;
    const long given = std::min<long>(static_cast<long>(samples.size()), kWindowSamples);
    // The window, reflected by `pad` samples at both ends (the edge sample not repeated).
    std::vector<float> signal(kWindowSamples + 2 * pad, 0.0f);
    std::copy_n(samples.begin(), given, signal.begin() + pad);
    for (int j = 0; j < pad; ++j) {
        signal[pad - 1 - j] = signal[pad + 1 + j];
        signal[pad + kWindowSamples + j] = signal[pad + kWindowSamples - 2 - j];
    }

    // Frames past the last sound (the padding of a short dictation, mostly) are all zeros:
    // their values are known without a transform.
    std::size_t lastSound = 0;
    for (std::size_t i = signal.size(); i-- > 0;) {
        if (signal[i] != 0.0f) {
            lastSound = i + 1;
            break;
        }
    }
    constexpr float kSilent = -10.0f;  // log10 of the power floor, 1e-10

    FloatBuffer frame(kFftLength);
    ComplexBuffer spectrum(kBins);
    std::vector<float> power(kBins);
    // Frame by frame, so each frame's bands lie side by side; the rows of `out` are filled from
    // here at the end. Rows are padded to whole groups of kGroup values, so the logarithm runs
    // over groups of a fixed size, which the compiler vectorises.
    constexpr std::size_t kGroup = 8;
    const std::size_t stride = (static_cast<std::size_t>(melCount_) + kGroup - 1) / kGroup * kGroup;
    std::vector<float> values(stride * kFrames, 1.0f);
    for (int t = 0; t < kFrames; ++t) {
        float* energies = values.data() + static_cast<std::size_t>(t) * stride;
        const std::size_t start = static_cast<std::size_t>(t) * kHopLength;
        if (start >= lastSound) {
            std::fill_n(energies, melCount_, kSilent);
            continue;
        }
        // The buffers never overlap; saying so lets these loops be vectorised without a
        // run-time overlap check, which an optimised build does not otherwise pay for.
        const float* __restrict source = signal.data() + start;
        const float* __restrict window = window_.data();
        float* __restrict framed = frame.data;
        for (int i = 0; i < kFftLength; ++i) {
            framed[i] = source[i] * window[i];
        }
        fftwf_execute_dft_r2c(plan_->plan, frame.data, spectrum.data);
        const float* __restrict parts = &spectrum.data[0][0];
        float* __restrict powers = power.data();
        for (int k = 0; k < kBins; ++k) {
            powers[k] = parts[2 * k] * parts[2 * k] + parts[2 * k + 1] * parts[2 * k + 1];
        }
        for (int m = 0; m < melCount_; ++m) {
            const auto [first, count] = bandBins_[m];
            const float* weights = filters_.data() + static_cast<std::size_t>(m) * kBins + first;
            float energy = 0;
            for (int k = 0; k < count; ++k) {
                energy += weights[k] * power[first + k];
            }
            energies[m] = std::max(energy, 1e-10f);
        }
        for (std::size_t g = 0; g < stride; g += kGroup) {
            float* group = energies + g;
            for (std::size_t j = 0; j < kGroup; ++j) {
                group[j] = fastLog10(group[j]);
            }
        }
    }

    float maximum = -std::numeric_limits<float>::infinity();
    for (int t = 0; t < kFrames; ++t) {
        const float* energies = values.data() + static_cast<std::size_t>(t) * stride;
        for (int m = 0; m < melCount_; ++m) {
            maximum = std::max(maximum, energies[m]);
        }
    }
    const float floor = maximum - 8.0f;
    constexpr int kBlock =
        16;  // frames per pass, so each row of `out` is written a cache line at a time
    for (int t0 = 0; t0 < kFrames; t0 += kBlock) {
        const int t1 = std::min(kFrames, t0 + kBlock);
        for (int m = 0; m < melCount_; ++m) {
            float* row = out.data() + static_cast<std::size_t>(m) * kFrames;
            for (int t = t0; t < t1; ++t) {
                row[t] =
                    (std::max(values[static_cast<std::size_t>(t) * stride + m], floor) + 4.0f) /
                    4.0f;
            }
        }
    }
}

}  // namespace sonabel
