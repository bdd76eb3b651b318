#pragma once

// The Parakeet engine's loader of model sets: makes sure a repository's needed files are in
// <models root>/<folder name>/ (fetching them from the model hub when something required is
// missing) and opens the requested models with the requested compute units.
//
// All operations block the calling thread; they may run on any thread. The progress
// handler is called on the calling thread, possibly many times.

#include "ModelHub/DownloadError.h"
#include "ModelHub/HubClient.h"
#include "ModelRuntime/Model.h"
#include "Tessaro/ModelNames.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };

    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling

    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completed, int total) {
        return {Kind::downloading, completed, total, {}};
    }
    static DownloadPhase compiling(std::string name) {
        return {Kind::compiling, 0, 0, std::move(name)};
    }
    bool operator==(const DownloadPhase&) const = default;
};

// Fractions 0 to 0.5 belong to fetching, 0.5 to 1 to opening models. One loadModelsOnce
// call runs through the whole range.
struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
    // While downloading: bytes over the whole set, the smoothed speed and the time left
    // (-1 when not yet known).
    std::int64_t doneBytes = 0;
    std::int64_t totalBytes = 0;
    double bytesPerSecond = 0;
    double secondsLeft = -1;
    bool operator==(const DownloadProgress&) const = default;
};

using ProgressHandler = std::function<void(const DownloadProgress&)>;
using LoadedModels = std::map<std::string, std::shared_ptr<modelruntime::Model>>;

class DownloadUtils {
public:
    // Logs the host once per process, runs loadModelsOnce, and when that fails deletes the
    // repository folder and runs it once more, whose result or error is returned.
    static modelhub::DownloadResult<LoadedModels> loadModels(
        Repo repo, const std::vector<std::string>& modelNames,
        const std::filesystem::path& modelsRoot,
        const modelruntime::ModelConfiguration& configuration,
        const std::optional<std::string>& variant, const ProgressHandler& progress = {},
        std::stop_token stop = {});
    // The same with `computeUnits` and the runtime's other defaults.
    static modelhub::DownloadResult<LoadedModels> loadModels(
        Repo repo, const std::vector<std::string>& modelNames,
        const std::filesystem::path& modelsRoot, modelruntime::ComputeUnits computeUnits,
        const std::optional<std::string>& variant, const ProgressHandler& progress = {},
        std::stop_token stop = {});

    // Fetches the repository when a required model directory or file is missing, then
    // opens each of `modelNames` (model directories holding model.onnx).
    static modelhub::DownloadResult<LoadedModels> loadModelsOnce(
        Repo repo, const std::vector<std::string>& modelNames,
        const std::filesystem::path& modelsRoot,
        const modelruntime::ModelConfiguration& configuration,
        const std::optional<std::string>& variant, const ProgressHandler& progress = {},
        std::stop_token stop = {});
    static modelhub::DownloadResult<LoadedModels> loadModelsOnce(
        Repo repo, const std::vector<std::string>& modelNames,
        const std::filesystem::path& modelsRoot, modelruntime::ComputeUnits computeUnits,
        const std::optional<std::string>& variant, const ProgressHandler& progress = {},
        std::stop_token stop = {});
    // What the two above use for `computeUnits` alone.
    static modelruntime::ModelConfiguration configurationFor(
        modelruntime::ComputeUnits computeUnits);

    // Fetches the required model directories and the top-level ".json"/".txt" files of
    // `repo` into <modelsRoot>/<folder name>/, skipping files already there.
    static modelhub::DownloadResult<void> downloadRepo(Repo repo,
                                                       const std::filesystem::path& modelsRoot,
                                                       const std::optional<std::string>& variant,
                                                       const ProgressHandler& progress = {},
                                                       std::stop_token stop = {});

    // $XDG_DATA_HOME/Tessaro/Models (default ~/.local/share/Tessaro/Models).
    static std::filesystem::path defaultModelsDirectory();

    // "Linux <release>, arch=x86_64, chip=<cpu>, cores=<online>/<all>, mem=<n GB>"
    static std::string hostSummary();
};

}  // namespace tessaro
