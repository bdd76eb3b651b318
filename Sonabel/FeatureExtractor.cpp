#include "Sonabel/FeatureExtractor.h"

#include "Sonabel/Models.h"

namespace sonabel {

namespace {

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
    if (!output) {
        return WhisperError::make(WhisperError::Kind::runtime,
                                  std::string("The model gave no output \"") + outputName + "\"");
    }
    return *output;
}

}  // namespace

WhisperResult<modelruntime::MultiArray> FeatureExtractor::logMelSpectrogram(
    const modelruntime::MultiArray& audio, std::stop_token stop) const {
    return runOne(model().get(), audio, "audio", "melspectrogram_features",
                  "FeatureExtractor input must be MLMultiArray", stop);
}

int FeatureExtractor::windowSamples() const {
    return ModelUtilities::getModelInputDimension(model().get(), "audio", 0)
        .value_or(Constants::defaultWindowSamples);
}

std::optional<int> FeatureExtractor::melCount() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "melspectrogram_features", 1);
}

WhisperResult<modelruntime::MultiArray> AudioEncoder::encodeFeatures(
    const modelruntime::MultiArray& features, std::stop_token stop) const {
    return runOne(model().get(), features, "melspectrogram_features", "encoder_output_embeds",
                  "AudioEncoder input must be MLMultiArray", stop);
}

std::optional<int> AudioEncoder::embedSize() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "encoder_output_embeds", 1);
}

std::optional<int> AudioEncoder::sequenceLength() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "encoder_output_embeds", 3);
}

}  // namespace sonabel
