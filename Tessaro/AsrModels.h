#pragma once

// The Parakeet model set: which generations exist, which files make up a set (the public
// ONNX export: preprocessor, encoder, one decoder-joint step, vocabulary, config), where they
// live, how a set is fetched and loaded, and how every file is checked before it is used.
//
// Every operation blocks the calling thread and may run on any thread; `stop` cancels a
// running fetch. Progress reports arrive on the calling thread.

#include "ModelHub/DownloadError.h"
#include "ModelRuntime/Model.h"
#include "Tessaro/AsrTypes.h"
#include "Tessaro/DownloadUtils.h"
#include "Tessaro/ModelContract.h"
#include "Tessaro/ModelNames.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

enum class AsrModelVersion : std::uint8_t { v2, v3, tdtCtc110m, ctcZhCn, tdtJa };

// "v2", "v3", "tdtCtc110m", "ctcZhCn", "tdtJa".
std::string_view caseName(AsrModelVersion version);
int blankId(AsrModelVersion version);
int decoderLayers(AsrModelVersion version);
int encoderHiddenSize(AsrModelVersion version);
bool hasFusedEncoder(AsrModelVersion version);
bool isCtcOnly(AsrModelVersion version);
// The repository of the versions this system fetches (v2, v3); none for the others.
std::optional<Repo> repository(AsrModelVersion version);

// int8: the 8-bit encoder and decoder-joint (about 650 MB in all); fp32: the full-precision
// ones (about 2.5 GB).
enum class ParakeetEncoderPrecision { int8, fp32 };

// "int8", "fp32".
std::string_view rawValue(ParakeetEncoderPrecision precision);
std::string encoderFile(ParakeetEncoderPrecision precision);
std::string decoderJointFile(ParakeetEncoderPrecision precision);
// What fetching a set of this precision from the hub costs, in bytes, rounded as a user is
// told it: 650 MB for int8, 2.5 GB for fp32.
std::int64_t expectedDownloadBytes(ParakeetEncoderPrecision precision);

// Width of the prediction network's state, per layer.
inline constexpr int kPredictorSize = 640;
// Feature bands of the preprocessor and encoder frames per feature frame, as the set's
// config.json must say.
inline constexpr int kFeatureBands = 128;
inline constexpr int kSubsamplingFactor = 8;
// The duration logits that follow the token logits: 0, 1, 2, 3 and 4 frames.
inline constexpr int kDurationCount = 5;

namespace ModelNames::ASR {
// The model files of a set, in the order they are opened.
std::vector<std::string> requiredModels(ParakeetEncoderPrecision precision);
}  // namespace ModelNames::ASR

struct AsrModelsError {
    enum class Kind {
        modelNotFound,           // name, path
        downloadFailed,          // message
        loadingFailed,           // message
        modelCompilationFailed,  // message
        // A failure of the loader or the file system, passed on with its own description.
        passedOn,
    };

    Kind kind = Kind::loadingFailed;
    std::string message;
    std::string name;
    std::string path;
    // The model hub client's own error, when the failure came from it: what kind of failure
    // it is (no connection, no room, a stall...) travels as a value, not only in the text.
    std::optional<modelhub::DownloadError> hubError;

    static AsrModelsError modelNotFound(std::string name, std::string path) {
        return {Kind::modelNotFound, {}, std::move(name), std::move(path), std::nullopt};
    }
    static AsrModelsError downloadFailed(std::string message) {
        return {Kind::downloadFailed, std::move(message), {}, {}, std::nullopt};
    }
    static AsrModelsError loadingFailed(std::string message) {
        return {Kind::loadingFailed, std::move(message), {}, {}, std::nullopt};
    }
    static AsrModelsError passedOn(std::string description) {
        return {Kind::passedOn, std::move(description), {}, {}, std::nullopt};
    }
    // The hub client's error (of a download or of a load through it), with its description.
    static AsrModelsError passedOn(const modelhub::DownloadError& error) {
        return {Kind::passedOn, error.description(), {}, {}, error};
    }

    std::string description() const;
};

template <class T>
using AsrModelsResult = common::Result<T, AsrModelsError>;

struct AsrModels {
    std::shared_ptr<modelruntime::Model> encoder;
    std::shared_ptr<modelruntime::Model> preprocessor;
    // One decoding step: prediction network and joint together.
    std::shared_ptr<modelruntime::Model> decoderJoint;
    // Which of each model's features serve the recogniser's needs (ModelContract).
    FeatureBinding preprocessorFeatures;
    FeatureBinding encoderFeatures;
    FeatureBinding decoderJointFeatures;
    modelruntime::ModelConfiguration configuration;
    // Token id -> piece, blank last.
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    // Makes sure the set is in D's repository folder, fetching what is missing; returns D
    // (the given directory, else the default one).
    static AsrModelsResult<std::filesystem::path> download(
        const std::optional<std::filesystem::path>& directory, bool force, AsrModelVersion version,
        ParakeetEncoderPrecision precision, const ProgressHandler& progress = {},
        std::stop_token stop = {});

    // Opens the set in D's repository folder with `configuration` (default: CPU and
    // accelerator), checks each model against what the recogniser needs, and reads the
    // vocabulary and the config. A file that does not fit is refused with one line naming it.
    static AsrModelsResult<AsrModels> load(
        const std::filesystem::path& directory,
        const std::optional<modelruntime::ModelConfiguration>& configuration,
        AsrModelVersion version, ParakeetEncoderPrecision precision,
        const ProgressHandler& progress = {}, std::stop_token stop = {});

    static AsrModelsResult<AsrModels> downloadAndLoad(
        const std::optional<std::filesystem::path>& directory,
        const std::optional<modelruntime::ModelConfiguration>& configuration,
        AsrModelVersion version, ParakeetEncoderPrecision precision,
        const ProgressHandler& progress = {}, std::stop_token stop = {});

    // Whether every required model file, the vocabulary and the config are in D's repository
    // folder.
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision precision);

    // <models root>/<folder name of the version's repository>.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // CPU and accelerator, low-precision accumulation allowed.
    static modelruntime::ModelConfiguration defaultConfiguration();

    // vocab.txt: one "piece id" line per token, ids 0 to expectedCount - 1 each exactly once
    // (a final newline is fine). A malformed line, a repeated or out-of-range id, or another
    // count is refused (loadingFailed) with a line that says which.
    static AsrModelsResult<Vocabulary> parseVocabulary(std::string_view text, int expectedCount);
    static AsrModelsResult<Vocabulary> loadVocabulary(const std::filesystem::path& repoFolder,
                                                      int expectedCount);
    // config.json: a JSON object whose "model_type", "features_size" and "subsampling_factor",
    // where present, are "nemo-conformer-tdt", 128 and 8.
    static AsrModelsResult<void> checkConfig(std::string_view json);
};

}  // namespace tessaro
