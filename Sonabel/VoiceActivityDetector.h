#pragma once

// Voice activity: which frames of a recording hold speech, where the longest pause is,
// and which sample ranges are voiced. EnergyVAD judges a frame by the root mean square of
// its samples. Pure computation; any thread.

#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sonabel {

class VoiceActivityDetector {
public:
    VoiceActivityDetector(int sampleRate, int frameLengthSamples, int frameOverlapSamples)
        : sampleRate_(sampleRate),
          frameLengthSamples_(frameLengthSamples),
          frameOverlapSamples_(frameOverlapSamples) {}
    virtual ~VoiceActivityDetector() = default;

    // One flag per frame: true where the frame holds speech.
    virtual std::vector<bool> voiceActivity(std::span<const float> samples) const = 0;

    // Voiced sample ranges [start, end), consecutive voiced frames merged.
    std::vector<std::pair<long, long>> calculateActiveChunks(std::span<const float> samples) const;
    long voiceActivityIndexToAudioSampleIndex(long index) const {
        return index * frameLengthSamples_;
    }
    double voiceActivityIndexToSeconds(long index) const {
        return static_cast<double>(index * frameLengthSamples_) / sampleRate_;
    }
    // The longest run of silent frames as [start, end) frame indexes; the earliest on
    // ties; none when no frame is silent.
    static std::optional<std::pair<long, long>> findLongestSilence(
        const std::vector<bool>& activity);

    int sampleRate() const { return sampleRate_; }
    int frameLengthSamples() const { return frameLengthSamples_; }
    int frameOverlapSamples() const { return frameOverlapSamples_; }

private:
    int sampleRate_;
    int frameLengthSamples_;
    int frameOverlapSamples_;
};

class EnergyVAD : public VoiceActivityDetector {
public:
    // Frame and overlap lengths in seconds, turned into samples in single precision and
    // truncated.
    EnergyVAD(int sampleRate = 16000, float frameLength = 0.1f, float frameOverlap = 0.0f,
              float energyThreshold = 0.02f)
        : VoiceActivityDetector(sampleRate,
                                static_cast<int>(frameLength * static_cast<float>(sampleRate)),
                                static_cast<int>(frameOverlap * static_cast<float>(sampleRate))),
          energyThreshold_(energyThreshold) {}
    static EnergyVAD fromSamples(int sampleRate, int frameLengthSamples, int frameOverlapSamples,
                                 float energyThreshold) {
        return EnergyVAD(Samples{}, sampleRate, frameLengthSamples, frameOverlapSamples,
                         energyThreshold);
    }

    // A frame is voiced when its RMS is strictly above the threshold; the last frame may be
    // shorter and is judged by the samples it has.
    std::vector<bool> voiceActivity(std::span<const float> samples) const override;
    float energyThreshold() const { return energyThreshold_; }

private:
    struct Samples {};
    EnergyVAD(Samples, int sampleRate, int frameLengthSamples, int frameOverlapSamples,
              float energyThreshold)
        : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples),
          energyThreshold_(energyThreshold) {}
    float energyThreshold_;
};

}  // namespace sonabel
