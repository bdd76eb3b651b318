/*
 * Turns one window of audio samples into log-mel features, and runs the audio encoder on features.
 * logMelSpectrogram() computes the features itself, using the LogMelSpectrogram installed by
 * useComputedFeatures(), and lays them out as [1, mel bands, frames] in the element type chosen
 * there. Until useComputedFeatures() is called it fails. encodeFeatures() sends features through
 * runOne, one prediction on the encoder model. featureType() reports the element type the
 * encoder's input declares.
 */
#include "Sonabel/FeatureExtractor.h"

#include "Sonabel/Models.h"

#include <algorithm>

namespace sonabel {

namespace {

// The checks run in a fixed order: null input, then missing model, then cancellation, and only
// then one prediction. The named output is taken from the result by value.
WhisperResult<modelruntime::MultiArray> runOne(const modelruntime::Model* model,
                                               const modelruntime::MultiArray& input,
                                               const char* inputName, const char* outputName,
                                               const char* wrongInput, std::stop_token stop) {
    if (input.isNull()) {
        return WhisperError::make(WhisperError::Kind::audioProcessingFailed, wrongInput);
    }
    if (!model) {
        return WhisperError::make(WhisperError::Kind::modelsUnavailable, "Models are unavailable");
    }
    if (stop.stop_requested()) {
        return WhisperError::cancellation();
    }
    modelruntime::FeatureMap inputs;
    inputs.set(inputName, input);
    auto outputs = model->predict(inputs);
    if (!outputs.ok()) {
        return runtimeError(outputs.error());
    }
    const modelruntime::MultiArray* output = outputs->find(outputName);
    // A model whose outputs lack the expected name gives a runtime error rather than an empty
    // array.
    if (!output) {
        return WhisperError::make(WhisperError::Kind::runtime,
                                  std::string("The model gave no output \"") + outputName + "\"");
    }
    return *output;
}

}  // namespace

WhisperResult<modelruntime::MultiArray> FeatureExtractor::logMelSpectrogram(
    const modelruntime::MultiArray& audio, std::stop_token stop) const {
    // Only a contiguous float32 array passes, because compute() reads the raw buffer as floats.
    if (audio.isNull() || audio.elementType() != modelruntime::ElementType::float32 ||
        !audio.isContiguous()) {
        return WhisperError::make(WhisperError::Kind::audioProcessingFailed,
                                  "FeatureExtractor input must be MLMultiArray");
    }
    if (!computed_) {
        return WhisperError::make(WhisperError::Kind::modelsUnavailable, "Models are unavailable");
    }
    if (stop.stop_requested()) {
        return WhisperError::cancellation();
    }
    // The whole buffer is passed on. compute() uses at most one window of samples and zero-pads a
    // shorter input.
    const std::vector<float> values = computed_->compute(
        std::span<const float>(audio.dataAs<float>(), static_cast<std::size_t>(audio.count())));
    auto features = modelruntime::MultiArray::create(
        {1, computed_->melCount(), LogMelSpectrogram::kFrames}, computedType_);
    if (!features.ok()) {
        return runtimeError(features.error());
    }
    // A float32 target takes a bulk copy; any other type is written value by value through
    // setValueAt.
    if (computedType_ == modelruntime::ElementType::float32) {
        std::copy(values.begin(), values.end(), features->dataAs<float>());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) {
            features->setValueAt(static_cast<std::int64_t>(i), values[i]);
        }
    }
    return std::move(features).value();
}

int FeatureExtractor::windowSamples() const {
    return LogMelSpectrogram::kWindowSamples;
}

std::optional<int> FeatureExtractor::melCount() const {
    if (!computed_) {
        return std::nullopt;
    }
    return computed_->melCount();
}

WhisperResult<modelruntime::MultiArray> AudioEncoder::encodeFeatures(
    const modelruntime::MultiArray& features, std::stop_token stop) const {
    return runOne(model().get(), features, "input_features", "last_hidden_state",
                  "AudioEncoder input must be MLMultiArray", stop);
}

void FeatureExtractor::useComputedFeatures(int melCount, modelruntime::ElementType elementType) {
    // Replaces any earlier spectrogram; the filters and FFT plan are built here once and reused by
    // every later call.
    computed_ = std::make_shared<const LogMelSpectrogram>(melCount);
    computedType_ = elementType;
}

modelruntime::ElementType AudioEncoder::featureType() const {
    // Without a model, without an "input_features" input, or without a declared element type, the
    // answer falls back to float32.
    const auto* input = model() ? model()->description().input("input_features") : nullptr;
    return input && input->elementType ? *input->elementType : modelruntime::ElementType::float32;
}

}  // namespace sonabel
