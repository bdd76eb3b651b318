#pragma once

// What the audio encoder and the text decoder share: an optional loaded model, loaded with
// chosen compute units.
//
// Loading and unloading are not synchronised with predictions: the engine loads before it
// runs and a holder is used by one transcription at a time.

#include "CorvaneCore/ModelState.h"
#include "ModelRuntime/Model.h"
#include "Sonabel/WhisperError.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace sonabel {

class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    // Loads the ONNX file at `location`. In prewarm mode the model
    // is loaded once, so the runtime has checked it, and dropped. Runtime failures are
    // passed on (kind runtime, the runtime's own message).
    WhisperResult<void> loadModel(const std::filesystem::path& location,
                                  modelruntime::ComputeUnits computeUnits,
                                  bool prewarmMode = false);
    void unloadModel() { model_.reset(); }
    corvane::ModelState modelState() const {
        return model_ ? corvane::ModelState::loaded : corvane::ModelState::unloaded;
    }
    const std::shared_ptr<modelruntime::Model>& model() const { return model_; }
    // For tests and for components that share one loaded model.
    void setModel(std::shared_ptr<modelruntime::Model> model) { model_ = std::move(model); }

private:
    std::shared_ptr<modelruntime::Model> model_;
};

namespace ModelUtilities {
// The size at `position` of the named input (output) of `model`; none when the model, the
// feature or a fixed size there is missing.
std::optional<int> getModelInputDimension(const modelruntime::Model* model, std::string_view named,
                                          std::size_t position);
std::optional<int> getModelOutputDimension(const modelruntime::Model* model, std::string_view named,
                                           std::size_t position);
}  // namespace ModelUtilities

// A failure of the runtime as the engine passes it on.
WhisperError runtimeError(const modelruntime::RuntimeError& error);

}  // namespace sonabel
