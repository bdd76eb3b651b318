#pragma once

// What a loaded model declares: the names, element types and shapes of its inputs and
// outputs.

#include "ModelRuntime/MultiArray.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelruntime {

struct FeatureDescription {
    std::string name;
    // Absent when the model uses an element type that arrays cannot hold (int64, text…);
    // such a feature cannot be fed or read.
    std::optional<ElementType> elementType;
    // The model's own name of the element type: "float32", "int64", …
    std::string typeName;
    // One entry per axis; -1 where the size is fixed only when the model runs.
    std::vector<std::int64_t> shape;

    // The size at `position`, when that axis exists and has a fixed size.
    std::optional<std::int64_t> dimension(std::size_t position) const {
        if (position >= shape.size() || shape[position] < 0) {
            return std::nullopt;
        }
        return shape[position];
    }
};

struct ModelDescription {
    std::vector<FeatureDescription> inputs;   // in the model's order
    std::vector<FeatureDescription> outputs;  // in the model's order

    const FeatureDescription* input(std::string_view name) const { return find(inputs, name); }
    const FeatureDescription* output(std::string_view name) const { return find(outputs, name); }
    std::vector<std::string> inputNames() const { return names(inputs); }
    std::vector<std::string> outputNames() const { return names(outputs); }

private:
    static const FeatureDescription* find(const std::vector<FeatureDescription>& features,
                                          std::string_view name) {
        for (const auto& feature : features) {
            if (feature.name == name) {
                return &feature;
            }
        }
        return nullptr;
    }
    static std::vector<std::string> names(const std::vector<FeatureDescription>& features) {
        std::vector<std::string> result;
        result.reserve(features.size());
        for (const auto& feature : features) {
            result.push_back(feature.name);
        }
        return result;
    }
};

}  // namespace modelruntime
