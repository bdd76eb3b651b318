#include "Sonabel/LogMelSpectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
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

    FloatBuffer frame(kFftLength);
    ComplexBuffer spectrum(kBins);
    std::vector<float> power(kBins);
    float maximum = -std::numeric_limits<float>::infinity();
    for (int t = 0; t < kFrames; ++t) {
        const float* source = signal.data() + static_cast<std::size_t>(t) * kHopLength;
        for (int i = 0; i < kFftLength; ++i) {
            frame.data[i] = source[i] * window_[i];
        }
        fftwf_execute_dft_r2c(plan_->plan, frame.data, spectrum.data);
        for (int k = 0; k < kBins; ++k) {
            power[k] = spectrum.data[k][0] * spectrum.data[k][0] +
                       spectrum.data[k][1] * spectrum.data[k][1];
        }
        for (int m = 0; m < melCount_; ++m) {
            const auto [first, count] = bandBins_[m];
            const float* weights = filters_.data() + static_cast<std::size_t>(m) * kBins + first;
            float energy = 0;
            for (int k = 0; k < count; ++k) {
                energy += weights[k] * power[first + k];
            }
            const float value = std::log10(std::max(energy, 1e-10f));
            out[static_cast<std::size_t>(m) * kFrames + t] = value;
            maximum = std::max(maximum, value);
        }
    }
    const float floor = maximum - 8.0f;
    for (float& value : out.first(static_cast<std::size_t>(melCount_) * kFrames)) {
        value = (std::max(value, floor) + 4.0f) / 4.0f;
    }
}

}  // namespace sonabel
