/*
 * Finds named arrays in FeatureMap's ordered map, whose transparent std::less<> comparator lets a
 * string_view name be looked up without building a std::string; featureValue wraps what find
 * returns in an optional.
 */
#include "ModelRuntime/FeatureProvider.h"

namespace modelruntime {

const MultiArray* FeatureMap::find(std::string_view name) const {
    auto it = features_.find(name);
    return it == features_.end() ? nullptr : &it->second;
}

std::vector<std::string> FeatureMap::featureNames() const {
    std::vector<std::string> names;
    names.reserve(features_.size());
    for (const auto& entry : features_) {
        names.push_back(entry.first);
    }
    return names;
}

std::optional<MultiArray> FeatureMap::featureValue(std::string_view name) const {
    if (const MultiArray* array = find(name)) {
        return *array;
    }
    return std::nullopt;
}

}  // namespace modelruntime
