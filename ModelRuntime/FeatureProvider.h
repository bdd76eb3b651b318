#pragma once

// Named model inputs and outputs.

#include "ModelRuntime/MultiArray.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelruntime {

// Answers a feature name with an array. A decoder implements it over arrays it reuses
// step after step, so that nothing is built per prediction.
class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual std::vector<std::string> featureNames() const = 0;
    // The array under `name`; std::nullopt when the provider has no such feature.
    virtual std::optional<MultiArray> featureValue(std::string_view name) const = 0;
};

// A plain dictionary of named arrays; also what a prediction returns.
class FeatureMap final : public FeatureProvider {
public:
    FeatureMap() = default;
    FeatureMap(std::initializer_list<std::pair<const std::string, MultiArray>> features)
        : features_(features) {}

    void set(std::string name, MultiArray array) { features_[std::move(name)] = std::move(array); }
    bool contains(std::string_view name) const { return features_.find(name) != features_.end(); }
    // The array under `name`, or nullptr.
    const MultiArray* find(std::string_view name) const;
    std::size_t size() const { return features_.size(); }

    std::vector<std::string> featureNames() const override;
    std::optional<MultiArray> featureValue(std::string_view name) const override;

    auto begin() const { return features_.begin(); }
    auto end() const { return features_.end(); }

private:
    std::map<std::string, MultiArray, std::less<>> features_;
};

}  // namespace modelruntime
