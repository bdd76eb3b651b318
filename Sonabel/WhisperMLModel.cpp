/*
 * Loads a runtime model into its holder with the chosen compute units, reads sizes at a position
 * of a model's named inputs and outputs, and turns a runtime error into an engine error of kind
 * runtime that keeps the runtime's message.
 */
#include "Sonabel/WhisperMLModel.h"

namespace sonabel {

WhisperResult<void> WhisperMLModel::loadModel(const std::filesystem::path& location,
                                              modelruntime::ComputeUnits computeUnits,
                                              bool prewarmMode) {
    modelruntime::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // A failed load returns before model_ is touched, so a model loaded earlier stays in place.
    auto loaded = modelruntime::Model::load(location, configuration);
    if (!loaded.ok()) {
        return runtimeError(loaded.error());
    }
    // In prewarm mode the new model is dropped when loaded goes out of scope at return, and model_
    // keeps whatever it held before.
    if (!prewarmMode) {
        model_ = std::move(loaded).value();
    }
    return {};
}

namespace {
std::optional<int> dimension(const modelruntime::FeatureDescription* feature,
                             std::size_t position) {
    if (!feature) {
        return std::nullopt;
    }
    auto size = feature->dimension(position);
    // No size at this position gives none, as a missing model or feature does.
    if (!size) {
        return std::nullopt;
    }
    return static_cast<int>(*size);
}
}  // namespace

std::optional<int> ModelUtilities::getModelInputDimension(const modelruntime::Model* model,
                                                          std::string_view named,
                                                          std::size_t position) {
    return model ? dimension(model->description().input(named), position) : std::nullopt;
}

std::optional<int> ModelUtilities::getModelOutputDimension(const modelruntime::Model* model,
                                                           std::string_view named,
                                                           std::size_t position) {
    return model ? dimension(model->description().output(named), position) : std::nullopt;
}

WhisperError runtimeError(const modelruntime::RuntimeError& error) {
    return WhisperError::make(WhisperError::Kind::runtime, error.description());
}

}  // namespace sonabel
