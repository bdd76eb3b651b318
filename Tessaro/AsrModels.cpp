#include "Tessaro/AsrModels.h"

#include "ModelRuntime/EngineLog.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace tessaro {

using modelruntime::ComputeUnits;
using modelruntime::ModelConfiguration;

namespace {

const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("com.ruskade", "AsrModels");
    return instance;
}

std::string unitsText(ComputeUnits units) {
    return std::string(modelruntime::computeUnitsName(units));
}

// The directory an operation given D works in: D's parent, then the repository's folder.
std::filesystem::path repoFolder(std::filesystem::path directory, Repo repo) {
    if (!directory.has_filename()) {
        directory = directory.parent_path();
    }
    return directory.parent_path() / repoFolderName(repo);
}

std::filesystem::path modelsRootOf(std::filesystem::path directory) {
    if (!directory.has_filename()) {
        directory = directory.parent_path();
    }
    return directory.parent_path();
}

std::optional<std::string> variantOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3) {
        return std::string(rawValue(precision));
    }
    return std::nullopt;
}

std::string jointFile(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::v3 ? ModelNames::ASR::jointV3File
                                                      : ModelNames::ASR::jointFile);
}

// Integer keys as the vocabulary writes them: optional sign, then decimal digits only.
std::optional<int> integerKey(std::string_view key) {
    if (!key.empty() && key.front() == '+') {
        key.remove_prefix(1);
        if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (key.empty() || error != std::errc() || end != key.data() + key.size()) {
        return std::nullopt;
    }
    return value;
}

struct VocabularyFormatError {};

}  // namespace

std::string_view caseName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2:
            return "v2";
        case AsrModelVersion::v3:
            return "v3";
        case AsrModelVersion::tdtCtc110m:
            return "tdtCtc110m";
        case AsrModelVersion::ctcZhCn:
            return "ctcZhCn";
        case AsrModelVersion::tdtJa:
            return "tdtJa";
    }
    return "unknown";
}

int blankId(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3:
            return 8192;
        case AsrModelVersion::ctcZhCn:
            return 7000;
        case AsrModelVersion::tdtJa:
            return 3072;
        default:
            return 1024;
    }
}

int decoderLayers(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

int encoderHiddenSize(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m;
}

bool isCtcOnly(AsrModelVersion version) {
    return version == AsrModelVersion::ctcZhCn;
}

std::optional<Repo> repository(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2:
            return Repo::parakeetV2;
        case AsrModelVersion::v3:
            return Repo::parakeetV3;
        default:
            return std::nullopt;
    }
}

std::string_view rawValue(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::int4 ? "int4" : "int8";
}

std::string encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3 && precision == ParakeetEncoderPrecision::int4) {
        return std::string(ModelNames::ASR::encoderInt4File);
    }
    return std::string(ModelNames::ASR::encoderFile);
}

std::vector<std::string> ModelNames::ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return {std::string(preprocessorFile), tessaro::encoderFile(AsrModelVersion::v3, precision),
            std::string(decoderFile), std::string(jointV3File)};
}

std::vector<std::string> ModelNames::ASR::requiredModels() {
    return {std::string(preprocessorFile), std::string(encoderFile), std::string(decoderFile),
            std::string(jointFile)};
}

std::string AsrModelsError::description() const {
    switch (kind) {
        case Kind::modelNotFound:
            return "ASR model '" + name + "' not found at: " + path;
        case Kind::downloadFailed:
            return "Failed to download ASR models: " + message;
        case Kind::loadingFailed:
            return "Failed to load ASR models: " + message;
        case Kind::modelCompilationFailed:
            return "Failed to compile ASR models: " + message +
                   ". Try deleting the models and re-downloading.";
        case Kind::passedOn:
            return message;
    }
    return message;
}

ModelConfiguration AsrModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    const auto repo = repository(version);
    return DownloadUtils::defaultModelsDirectory() /
           (repo ? repoFolderName(*repo) : std::string(caseName(version)));
}

bool AsrModels::modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision precision) {
    const auto repo = repository(version);
    if (!repo) {
        return false;
    }
    const std::filesystem::path folder = repoFolder(directory, *repo);
    const auto required = version == AsrModelVersion::v3
                              ? ModelNames::ASR::requiredModelsV3(precision)
                              : ModelNames::ASR::requiredModels();
    std::error_code error;
    for (const std::string& model : required) {
        if (!std::filesystem::exists(folder / model, error)) {
            return false;
        }
    }
    return std::filesystem::exists(folder / ModelNames::ASR::vocabularyFile, error);
}

AsrModelsResult<std::filesystem::path> AsrModels::download(
    const std::optional<std::filesystem::path>& directory, bool force, AsrModelVersion version,
    ParakeetEncoderPrecision precision, const ProgressHandler& progress, std::stop_token stop) {
    if (isCtcOnly(version)) {
        return AsrModelsError::downloadFailed(
            "CTC-only model " + std::string(caseName(version)) +
            " must be downloaded via its dedicated model class (e.g., CtcZhCnModels)");
    }
    const auto repo = repository(version);
    if (!repo) {
        return AsrModelsError::downloadFailed("model version " + std::string(caseName(version)) +
                                              " is not supported by this build");
    }
    const std::filesystem::path target = directory.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + target.string());
    const std::filesystem::path root = modelsRootOf(target);

    std::error_code error;
    if (force && std::filesystem::exists(target, error)) {
        std::filesystem::remove_all(target, error);
        if (error) {
            return AsrModelsError::passedOn(error.message() + ": " + target.string());
        }
    } else if (!force && modelsExist(target, version, precision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    const std::vector<std::pair<std::string, ComputeUnits>> files = {
        {std::string(ModelNames::ASR::preprocessorFile), ComputeUnits::cpuOnly},
        {encoderFile(version, precision), ComputeUnits::cpuAndNeuralEngine},
        {std::string(ModelNames::ASR::decoderFile), ComputeUnits::cpuAndNeuralEngine},
        {jointFile(version), ComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto& [file, units] : files) {
        auto loaded = DownloadUtils::loadModels(*repo, {file}, root, units,
                                                variantOf(version, precision), progress, stop);
        if (!loaded) {
            return AsrModelsError::passedOn(loaded.error().description());
        }
    }
    logger().info("Successfully downloaded ASR models");
    return target;
}

AsrModelsResult<AsrModels> AsrModels::load(const std::filesystem::path& directory,
                                           const std::optional<ModelConfiguration>& configuration,
                                           AsrModelVersion version,
                                           ParakeetEncoderPrecision precision,
                                           const ProgressHandler& progress, std::stop_token stop) {
    if (isCtcOnly(version)) {
        return AsrModelsError::loadingFailed(
            "CTC-only model " + std::string(caseName(version)) +
            " must be loaded via its dedicated manager class (e.g., CtcZhCnManager)");
    }
    const auto repo = repository(version);
    if (!repo) {
        return AsrModelsError::loadingFailed("model version " + std::string(caseName(version)) +
                                             " is not supported by this build");
    }
    logger().info("Loading ASR models from: " + directory.string());
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::filesystem::path root = modelsRootOf(directory);
    const auto variant = variantOf(version, precision);

    auto open = [&](const std::string& file,
                    ComputeUnits units) -> AsrModelsResult<std::shared_ptr<modelruntime::Model>> {
        auto loaded =
            DownloadUtils::loadModels(*repo, {file}, root, units, variant, progress, stop);
        if (!loaded) {
            return AsrModelsError::passedOn(loaded.error().description());
        }
        auto found = loaded->find(file);
        return found == loaded->end() ? nullptr : found->second;
    };

    AsrModels models;
    models.version = version;
    models.configuration = config;

    const std::string preprocessorFile(ModelNames::ASR::preprocessorFile);
    const std::string encoder = encoderFile(version, precision);
    auto preprocessor = open(preprocessorFile, ComputeUnits::cpuOnly);
    if (!preprocessor) {
        return preprocessor.error();
    }
    models.preprocessor = *preprocessor;
    logger().info("Loaded " + preprocessorFile +
                  " with compute units: " + unitsText(ComputeUnits::cpuOnly));
    auto encoderModel = open(encoder, config.computeUnits);
    if (!encoderModel) {
        return encoderModel.error();
    }
    models.encoder = *encoderModel;
    logger().info("Loaded " + encoder + " with compute units: " + unitsText(config.computeUnits));

    if (!models.preprocessor) {
        return AsrModelsError::loadingFailed("Failed to load preprocessor model");
    }
    if (!models.encoder) {
        return AsrModelsError::loadingFailed(
            "Failed to load encoder model (required for split frontend)");
    }

    const std::string decoderFile(ModelNames::ASR::decoderFile);
    auto decoder = open(decoderFile, config.computeUnits);
    if (!decoder) {
        return decoder.error();
    }
    models.decoder = *decoder;
    logger().info("Loaded " + decoderFile);
    const std::string joint = jointFile(version);
    auto jointModel = open(joint, config.computeUnits);
    if (!jointModel) {
        return jointModel.error();
    }
    models.joint = *jointModel;
    logger().info("Loaded " + joint);
    if (!models.decoder) {
        return AsrModelsError::loadingFailed("Failed to load decoder model");
    }
    if (!models.joint) {
        std::string message = "Failed to load joint model " + joint;
        if (version == AsrModelVersion::v3) {
            message += " (required for v3; delete the models directory to force a fresh download)";
        }
        return AsrModelsError::loadingFailed(message);
    }

    auto vocabulary = loadVocabulary(root / repoFolderName(*repo));
    if (!vocabulary) {
        return vocabulary.error();
    }
    models.vocabulary = std::move(vocabulary).value();
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModelsResult<AsrModels> AsrModels::downloadAndLoad(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<ModelConfiguration>& configuration, AsrModelVersion version,
    ParakeetEncoderPrecision precision, const ProgressHandler& progress, std::stop_token stop) {
    auto downloaded = download(directory, false, version, precision, progress, stop);
    if (!downloaded) {
        return downloaded.error();
    }
    return load(*downloaded, configuration, version, precision, progress, stop);
}

namespace {

// Throws nlohmann's parse errors and VocabularyFormatError; the callers turn them into errors.
Vocabulary parseOrThrow(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text);  // throws parse_error
    Vocabulary vocabulary;
    if (json.is_array()) {
        int id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) {
                throw VocabularyFormatError{};
            }
            vocabulary.emplace(id++, piece.get<std::string>());
        }
        return vocabulary;
    }
    if (json.is_object()) {
        for (const auto& [key, piece] : json.items()) {
            if (!piece.is_string()) {
                throw VocabularyFormatError{};
            }
            if (auto id = integerKey(key)) {
                vocabulary[*id] = piece.get<std::string>();
            }
        }
        return vocabulary;
    }
    throw VocabularyFormatError{};
}

}  // namespace

AsrModelsResult<Vocabulary> AsrModels::parseVocabulary(std::string_view text) {
    try {
        return parseOrThrow(text);
    } catch (const VocabularyFormatError&) {
        return AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    } catch (const std::exception&) {
        return AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

AsrModelsResult<Vocabulary> AsrModels::loadVocabulary(const std::filesystem::path& repoFolder) {
    const std::filesystem::path path = repoFolder / ModelNames::ASR::vocabularyFile;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        logger().warning("Vocabulary file not found at " + path.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        return AsrModelsError::modelNotFound(std::string(ModelNames::ASR::vocabularyFile),
                                             path.string());
    }
    std::string reason;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("the file cannot be opened");
        }
        std::stringstream text;
        text << in.rdbuf();
        Vocabulary vocabulary = parseOrThrow(text.str());
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) +
                      " tokens from " + path.string());
        return vocabulary;
    } catch (const VocabularyFormatError&) {
        return AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    } catch (const std::exception& failure) {
        reason = failure.what();
    }
    logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + reason);
    return AsrModelsError::loadingFailed("Vocabulary parsing failed");
}

}  // namespace tessaro
