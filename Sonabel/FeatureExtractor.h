#pragma once

// The log-mel spectrogram model ("MelSpectrogram"): one window of samples in, mel features
// out. Also the audio encoder ("AudioEncoder"), which takes those features as they come.

#include "Sonabel/WhisperMLModel.h"

#include <stop_token>

namespace sonabel {

class FeatureExtractor : public WhisperMLModel {
public:
    // Mel features of a float32 [windowSamples] array. Fails with audioProcessingFailed on
    // a null array, modelsUnavailable without a model, cancelled when `stop` is set, or
    // the runtime's error.
    WhisperResult<modelruntime::MultiArray> logMelSpectrogram(const modelruntime::MultiArray& audio,
                                                              std::stop_token stop = {}) const;
    // Input "audio", position 0; 480000 when it cannot be read.
    int windowSamples() const;
    // Output "melspectrogram_features", position 1.
    std::optional<int> melCount() const;
};

class AudioEncoder : public WhisperMLModel {
public:
    // Encoder embeddings of mel features; the same failures as the feature extractor.
    WhisperResult<modelruntime::MultiArray> encodeFeatures(const modelruntime::MultiArray& features,
                                                           std::stop_token stop = {}) const;
    // Output "encoder_output_embeds", positions 1 and 3.
    std::optional<int> embedSize() const;
    std::optional<int> sequenceLength() const;
};

}  // namespace sonabel
