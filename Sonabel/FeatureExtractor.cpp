#include "Sonabel/FeatureExtractor.h"

#include "Sonabel/Models.h"

#include <algorithm>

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
    if (computed_) {
        if (audio.isNull() || audio.elementType() != modelruntime::ElementType::float32 ||
            !audio.isContiguous()) {
            return WhisperError::make(WhisperError::Kind::audioProcessingFailed,
                                      "FeatureExtractor input must be MLMultiArray");
        }
        if (stop.stop_requested()) {
            return WhisperError::cancellation();
        }
        const std::vector<float> values = computed_->compute(
            std::span<const float>(audio.dataAs<float>(), static_cast<std::size_t>(audio.count())));
        auto features = modelruntime::MultiArray::create(
            {1, computed_->melCount(), LogMelSpectrogram::kFrames}, computedType_);
        if (!features.ok()) {
            return runtimeError(features.error());
        }
        if (computedType_ == modelruntime::ElementType::float32) {
            std::copy(values.begin(), values.end(), features->dataAs<float>());
        } else {
            for (std::size_t i = 0; i < values.size(); ++i) {
                features->setValueAt(static_cast<std::int64_t>(i), values[i]);
            }
        }
        return std::move(features).value();
    }
    return runOne(model().get(), audio, "audio", "melspectrogram_features",
                  "FeatureExtractor input must be MLMultiArray", stop);
}

int FeatureExtractor::windowSamples() const {
    if (computed_) {
        return LogMelSpectrogram::kWindowSamples;
    }
    return ModelUtilities::getModelInputDimension(model().get(), "audio", 0)
        .value_or(Constants::defaultWindowSamples);
}

std::optional<int> FeatureExtractor::melCount() const {
    if (computed_) {
        return computed_->melCount();
    }
    return ModelUtilities::getModelOutputDimension(model().get(), "melspectrogram_features", 1);
}

WhisperResult<modelruntime::MultiArray> AudioEncoder::encodeFeatures(
    const modelruntime::MultiArray& features, std::stop_token stop) const {
    return runOne(model().get(), features, inputName_.c_str(), outputName_.c_str(),
                  "AudioEncoder input must be MLMultiArray", stop);
}

std::optional<int> AudioEncoder::embedSize() const {
    if (width_) {
        return width_;
    }
    return ModelUtilities::getModelOutputDimension(model().get(), "encoder_output_embeds", 1);
}

void FeatureExtractor::useComputedFeatures(int melCount, modelruntime::ElementType elementType) {
    computed_ = std::make_shared<const LogMelSpectrogram>(melCount);
    computedType_ = elementType;
}

void AudioEncoder::useExportNames(int modelWidth) {
    inputName_ = "input_features";
    outputName_ = "last_hidden_state";
    width_ = modelWidth;
}

modelruntime::ElementType AudioEncoder::featureType() const {
    const auto* input = model() ? model()->description().input(inputName_) : nullptr;
    return input && input->elementType ? *input->elementType : modelruntime::ElementType::float32;
}

std::optional<int> AudioEncoder::sequenceLength() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "encoder_output_embeds", 3);
}

}  // namespace sonabel
