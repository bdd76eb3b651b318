#pragma once

// The Parakeet model set: which generations exist, which files make up a set, where they
// live, how a set is fetched and loaded, and how its vocabulary is read.
//
// Every operation blocks the calling thread and may run on any thread; `stop` cancels a
// running fetch. Progress reports arrive on the calling thread.

#include "ModelRuntime/Model.h"
#include "Tessaro/AsrTypes.h"
#include "Tessaro/DownloadUtils.h"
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

enum class ParakeetEncoderPrecision { int8, int4 };

// "int8", "int4".
std::string_view rawValue(ParakeetEncoderPrecision precision);
// The encoder directory of a version and precision: only v3 honours the precision.
std::string encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision);

namespace ModelNames::ASR {
std::vector<std::string> requiredModelsV3(ParakeetEncoderPrecision precision);
std::vector<std::string> requiredModels();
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

    static AsrModelsError modelNotFound(std::string name, std::string path) {
        return {Kind::modelNotFound, {}, std::move(name), std::move(path)};
    }
    static AsrModelsError downloadFailed(std::string message) {
        return {Kind::downloadFailed, std::move(message), {}, {}};
    }
    static AsrModelsError loadingFailed(std::string message) {
        return {Kind::loadingFailed, std::move(message), {}, {}};
    }
    static AsrModelsError passedOn(std::string description) {
        return {Kind::passedOn, std::move(description), {}, {}};
    }

    std::string description() const;
};

template <class T>
using AsrModelsResult = modelruntime::Result<T, AsrModelsError>;

struct AsrModels {
    // Absent for a fused front end.
    std::shared_ptr<modelruntime::Model> encoder;
    std::shared_ptr<modelruntime::Model> preprocessor;
    std::shared_ptr<modelruntime::Model> decoder;
    std::shared_ptr<modelruntime::Model> joint;
    std::shared_ptr<modelruntime::Model> ctcHead;
    modelruntime::ModelConfiguration configuration;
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
    // accelerator) and reads its vocabulary.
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

    // Whether every required model directory and the vocabulary are in D's repository folder.
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision precision);

    // <models root>/<folder name of the version's repository>.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // CPU and accelerator, low-precision accumulation allowed.
    static modelruntime::ModelConfiguration defaultConfiguration();

    // The two JSON forms of the vocabulary file: an array of pieces (id = position) or an
    // object of decimal keys (keys that are not integers are skipped).
    static AsrModelsResult<Vocabulary> parseVocabulary(std::string_view json);
    static AsrModelsResult<Vocabulary> loadVocabulary(const std::filesystem::path& repoFolder);
};

}  // namespace tessaro
