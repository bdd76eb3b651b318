#pragma once

// What the recogniser needs of each model file of a Parakeet set, and which of the model's
// own inputs and outputs serve each need.
//
// The names of the public export are matched first. A need whose name the model lacks is
// served by the first unclaimed feature of the same element type and shape, so that an
// export that names its features differently still works. A need nothing serves, a named
// feature of the wrong type or shape, or an input the recogniser could not feed refuses the
// file with one line that names it.

#include "ModelRuntime/ModelDescription.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A size known only when the model runs (samples, frames). A batch axis is written as 1: a
// model may declare it 1 or leave it open.
inline constexpr std::int64_t kAnySize = -1;

struct FeatureNeed {
    std::string name;  // the export's own name
    modelruntime::ElementType type;
    std::vector<std::int64_t> shape;
};

struct ModelContract {
    std::vector<FeatureNeed> inputs;
    // Outputs the recogniser reads; the model may have more.
    std::vector<FeatureNeed> outputs;
};

// Need name -> the model's feature name.
struct FeatureBinding {
    std::map<std::string, std::string, std::less<>> inputs;
    std::map<std::string, std::string, std::less<>> outputs;

    // The model's name for a need; the need's own name when it was never bound.
    std::string_view input(std::string_view need) const;
    std::string_view output(std::string_view need) const;
};

// nemo128.onnx: waveforms float32 [B, N], waveforms_lens int64 [B] -> features float32
// [B, features, T], features_lens int64 [B].
ModelContract preprocessorContract(int features);
// encoder-model: audio_signal float32 [B, features, T], length int64 [B] -> outputs float32
// [B, hidden, T'], encoded_lengths int64 [B].
ModelContract encoderContract(int features, int hidden);
// decoder_joint-model: encoder_outputs float32 [B, hidden, 1], targets int32 [B, 1],
// target_length int32 [B], input_states_1/2 float32 [layers, B, predictor] -> outputs
// float32 [B, 1, 1, logits], output_states_1/2 like the input states.
ModelContract decoderJointContract(int hidden, int predictor, int layers);

// "int32 [1, 1]", with "?" for a size left open.
std::string describeNeed(const FeatureNeed& need);

struct BindingResult {
    FeatureBinding binding;
    // Empty when the model fits; otherwise the one line that says why not (no file name).
    std::string failure;
    // "targets=labels (by type and shape)"…, one entry per need, for the log.
    std::vector<std::string> mapping;
};

BindingResult bindFeatures(const modelruntime::ModelDescription& model,
                           const ModelContract& contract);

}  // namespace tessaro
