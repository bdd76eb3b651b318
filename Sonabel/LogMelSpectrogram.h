#pragma once

// Whisper's log-mel features, computed here because the public exports carry no feature
// model: one 30 s window (480000 samples at 16 kHz, cut or padded with zeros) becomes
// [melCount, 3000] values. Each frame is 400 samples under a periodic Hann window, hop 160,
// the signal reflected by 200 samples at both ends; its power spectrum (FFTW, single
// precision) goes through Slaney-normalised triangular mel filters from 0 to 8000 Hz; then
// log10 with a floor of 1e-10, clamped from below at the window's maximum minus 8, and
// mapped by (x + 4) / 4.
//
// An object is immutable once built; compute() may run on several threads at once.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace sonabel {

class LogMelSpectrogram {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFftLength = 400;
    static constexpr int kHopLength = 160;
    static constexpr int kFrames = 3000;
    static constexpr int kWindowSamples = kFrames * kHopLength;  // 480000
    static constexpr int kBins = kFftLength / 2 + 1;             // 201

    // `melCount` bands (80 for most sizes, 128 for large-v3); at least 1.
    explicit LogMelSpectrogram(int melCount);
    ~LogMelSpectrogram();
    LogMelSpectrogram(const LogMelSpectrogram&) = delete;
    LogMelSpectrogram& operator=(const LogMelSpectrogram&) = delete;

    int melCount() const { return melCount_; }
    // The features of the first kWindowSamples of `samples` (zeros beyond their end), written
    // row by row into `out`, which holds melCount() × kFrames values.
    void compute(std::span<const float> samples, std::span<float> out) const;
    std::vector<float> compute(std::span<const float> samples) const;

    // The filter bank, [melCount, kBins] row-major.
    const std::vector<float>& filters() const { return filters_; }
    // The periodic Hann window of kFftLength.
    const std::vector<float>& window() const { return window_; }

private:
    struct Plan;
    int melCount_;
    std::vector<float> window_;
    std::vector<float> filters_;
    // Per band: the first bin with a non-zero weight and how many follow.
    std::vector<std::pair<int, int>> bandBins_;
    std::unique_ptr<Plan> plan_;
};

}  // namespace sonabel
