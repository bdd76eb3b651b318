#pragma once

// The life of a model holder: whether its models are being loaded, loaded, and so on.

#include <string_view>

namespace corvane {

enum class ModelState {
    unloading,
    unloaded,
    loading,
    loaded,
    prewarming,
    prewarmed,
    downloading,
    downloaded
};

// True while the holder is changing state (unloading, loading, prewarming, downloading).
bool isBusy(ModelState state);
// "unloading", "unloaded", ...
std::string_view describe(ModelState state);

}  // namespace corvane
