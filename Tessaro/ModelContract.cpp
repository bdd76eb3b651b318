/*
 * Describes the inputs and outputs the recogniser needs from the preprocessor, encoder and
 * decoder-joint models, and binds each need to one of a model's declared features. Each contract
 * builder returns a ModelContract of FeatureNeeds. bindFeatures matches inputs first, checks that
 * every model input is fed, then matches outputs. A FeatureBinding then maps need names to the
 * model's names.
 */
#include "Tessaro/ModelContract.h"

#include <algorithm>
#include <set>

namespace tessaro {

using modelruntime::ElementType;
using modelruntime::FeatureDescription;

namespace {
// The view refers either to the map's stored string or to the caller's argument, so it must not
// outlive whichever one it came from.
std::string_view lookUp(const std::map<std::string, std::string, std::less<>>& bound,
                        std::string_view need) {
    auto found = bound.find(need);
    return found != bound.end() ? std::string_view(found->second) : need;
}
}  // namespace

std::string_view FeatureBinding::input(std::string_view need) const {
    return lookUp(inputs, need);
}

std::string_view FeatureBinding::output(std::string_view need) const {
    return lookUp(outputs, need);
}

// The features argument fixes the middle axis of the output; sample and frame counts stay open.
ModelContract preprocessorContract(int features) {
    return {{{"waveforms", ElementType::float32, {1, kAnySize}},
             {"waveforms_lens", ElementType::int64, {1}}},
            {{"features", ElementType::float32, {1, features, kAnySize}},
             {"features_lens", ElementType::int64, {1}}}};
}

ModelContract encoderContract(int features, int hidden) {
    return {{{"audio_signal", ElementType::float32, {1, features, kAnySize}},
             {"length", ElementType::int64, {1}}},
            {{"outputs", ElementType::float32, {1, hidden, kAnySize}},
             {"encoded_lengths", ElementType::int64, {1}}}};
}

ModelContract decoderJointContract(int hidden, int predictor, int layers) {
    // Both state inputs and both state outputs share one shape: layers 2 and predictor 8 give [2,
    // 1, 8].
    const std::vector<std::int64_t> state = {layers, 1, predictor};
    return {{{"encoder_outputs", ElementType::float32, {1, hidden, 1}},
             {"targets", ElementType::int32, {1, 1}},
             {"target_length", ElementType::int32, {1}},
             {"input_states_1", ElementType::float32, state},
             {"input_states_2", ElementType::float32, state}},
            {{"outputs", ElementType::float32, {1, 1, 1, kAnySize}},
             {"output_states_1", ElementType::float32, state},
             {"output_states_2", ElementType::float32, state}}};
}

namespace {

// Open sizes print as "?": {1, -1} gives "[1, ?]".
std::string shapeOf(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    }
    return text + "]";
}

std::string describeFeature(const FeatureDescription& feature) {
    return feature.typeName + " " + shapeOf(feature.shape);
}

// An open size in the model accepts whatever the recogniser feeds; a fixed one must be the
// needed one (or the need leaves it open).
bool fits(const FeatureDescription& feature, const FeatureNeed& need) {
    // Element type and rank must match exactly. An axis conflicts only when both sides fix it to
    // different sizes: a model's [-1, 128, -1] fits a need of [1, 128, -1], while [1, 80, -1] does
    // not.
    if (feature.elementType != need.type || feature.shape.size() != need.shape.size()) {
        return false;
    }
    for (std::size_t axis = 0; axis < need.shape.size(); ++axis) {
        const std::int64_t declared = feature.shape[axis];
        if (declared >= 0 && need.shape[axis] >= 0 && declared != need.shape[axis]) {
            return false;
        }
    }
    return true;
}

// Binds one side (inputs or outputs); returns the failure line, empty when all are served.
std::string bindSide(const std::vector<FeatureDescription>& features,
                     const std::vector<FeatureNeed>& needs, const char* side,
                     std::map<std::string, std::string, std::less<>>& bound,
                     std::vector<std::string>& mapping) {
    // Two passes: exact names first, so a like-shaped feature is never taken from a need that has
    // its own name. A named feature of the wrong type or shape fails at once rather than falling
    // back to matching by shape.
    std::set<std::string> claimed;
    for (const FeatureNeed& need : needs) {
        auto named = std::find_if(features.begin(), features.end(),
                                  [&](const FeatureDescription& f) { return f.name == need.name; });
        if (named == features.end()) {
            continue;
        }
        if (!fits(*named, need)) {
            return std::string(side) + " " + need.name + " is " + describeFeature(*named) +
                   ", expected " + describeNeed(need);
        }
        bound[need.name] = named->name;
        claimed.insert(named->name);
    }
    for (const FeatureNeed& need : needs) {
        if (bound.count(need.name)) {
            mapping.push_back(need.name + "=" + bound[need.name]);
            continue;
        }
        // Takes the first unclaimed fitting feature in the model's declared order, so two needs of
        // one type and shape are served in that order.
        auto alike = std::find_if(
            features.begin(), features.end(),
            [&](const FeatureDescription& f) { return !claimed.count(f.name) && fits(f, need); });
        if (alike == features.end()) {
            return std::string("no ") + side + " for " + need.name + " (" + describeNeed(need) +
                   ")";
        }
        bound[need.name] = alike->name;
        claimed.insert(alike->name);
        // Mapping lines follow the contract's order, not the order in which bindings were made.
        mapping.push_back(need.name + "=" + alike->name + " (by type and shape)");
    }
    return {};
}

}  // namespace

std::string describeNeed(const FeatureNeed& need) {
    return std::string(modelruntime::elementTypeName(need.type)) + " " + shapeOf(need.shape);
}

BindingResult bindFeatures(const modelruntime::ModelDescription& model,
                           const ModelContract& contract) {
    BindingResult result;
    result.failure =
        bindSide(model.inputs, contract.inputs, "input", result.binding.inputs, result.mapping);
    if (!result.failure.empty()) {
        // An input failure returns before outputs are tried, so mapping then holds no output
        // lines.
        return result;
    }
    // Every input the model declares must be one the recogniser feeds, or no call could run.
    for (const FeatureDescription& feature : model.inputs) {
        const bool fed =
            std::any_of(result.binding.inputs.begin(), result.binding.inputs.end(),
                        [&](const auto& entry) { return entry.second == feature.name; });
        // Inputs are checked both ways, but outputs only one way: the model may declare outputs no
        // need claims.
        if (!fed) {
            result.failure = "input " + feature.name + " (" + describeFeature(feature) +
                             ") is not one the recogniser can feed";
            return result;
        }
    }
    // The outputs' failure line, empty or not, becomes the result's failure as it stands.
    result.failure =
        bindSide(model.outputs, contract.outputs, "output", result.binding.outputs, result.mapping);
    return result;
}

}  // namespace tessaro
