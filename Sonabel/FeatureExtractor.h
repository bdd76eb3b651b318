#pragma once

// The log-mel features of one window of samples, computed here (LogMelSpectrogram: the
// exported models have no feature model), and the audio encoder, which takes them as they
// come.

#include "Sonabel/LogMelSpectrogram.h"
#include "Sonabel/WhisperMLModel.h"

#include <memory>
#include <stop_token>

namespace sonabel {

class FeatureExtractor {
public:
    // Mel features of a contiguous float32 [windowSamples] array. Fails with
    // audioProcessingFailed on any other array, modelsUnavailable before
    // useComputedFeatures(), cancelled when `stop` is set, or the runtime's error.
    WhisperResult<modelruntime::MultiArray> logMelSpectrogram(const modelruntime::MultiArray& audio,
                                                              std::stop_token stop = {}) const;
    // The samples of one window (30 s).
    int windowSamples() const;
    // The mel bands; none before useComputedFeatures().
    std::optional<int> melCount() const;

    // From now on the features are computed, `melCount` bands as [1, melCount, 3000] of
    // `elementType` (what the encoder takes).
    void useComputedFeatures(int melCount, modelruntime::ElementType elementType);

private:
    std::shared_ptr<const LogMelSpectrogram> computed_;
    modelruntime::ElementType computedType_ = modelruntime::ElementType::float32;
};

class AudioEncoder : public WhisperMLModel {
public:
    // Encoder embeddings ("last_hidden_state") of mel features ("input_features"); the same
    // failures as the feature extractor, modelsUnavailable without a model.
    WhisperResult<modelruntime::MultiArray> encodeFeatures(const modelruntime::MultiArray& features,
                                                           std::stop_token stop = {}) const;
    // The width given by setModelWidth(), from the model's configuration.
    std::optional<int> embedSize() const { return width_; }
    void setModelWidth(int modelWidth) { width_ = modelWidth; }
    // The element type the encoder takes its features in (float32 when it cannot tell).
    modelruntime::ElementType featureType() const;

private:
    std::optional<int> width_;
};

}  // namespace sonabel
