#pragma once

// The log-mel spectrogram model ("MelSpectrogram"): one window of samples in, mel features
// out. Also the audio encoder ("AudioEncoder"), which takes those features as they come.
// A model in the export layout has no feature model: the features are computed here
// (LogMelSpectrogram) and its encoder has other feature names.

#include "Sonabel/LogMelSpectrogram.h"
#include "Sonabel/WhisperMLModel.h"

#include <memory>
#include <stop_token>
#include <string>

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

    // From now on the features are computed, `melCount` bands as [1, melCount, 3000] of
    // `elementType` (what the encoder takes), and no model is needed.
    void useComputedFeatures(int melCount, modelruntime::ElementType elementType);
    bool computesFeatures() const { return computed_ != nullptr; }

private:
    std::shared_ptr<const LogMelSpectrogram> computed_;
    modelruntime::ElementType computedType_ = modelruntime::ElementType::float32;
};

class AudioEncoder : public WhisperMLModel {
public:
    // Encoder embeddings of mel features; the same failures as the feature extractor.
    WhisperResult<modelruntime::MultiArray> encodeFeatures(const modelruntime::MultiArray& features,
                                                           std::stop_token stop = {}) const;
    // Output "encoder_output_embeds", positions 1 and 3.
    std::optional<int> embedSize() const;
    std::optional<int> sequenceLength() const;

    // The export layout's encoder: "input_features" in, "last_hidden_state" out, its width
    // taken from the model's configuration.
    void useExportNames(int modelWidth);
    // The element type the encoder takes its features in (float32 when it cannot tell).
    modelruntime::ElementType featureType() const;

private:
    std::string inputName_ = "melspectrogram_features";
    std::string outputName_ = "encoder_output_embeds";
    std::optional<int> width_;
};

}  // namespace sonabel
