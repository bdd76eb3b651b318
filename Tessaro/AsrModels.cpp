/*
 * Finds, fetches, opens and checks the Parakeet model set (preprocessor, encoder, decoder-joint)
 * together with its vocabulary and configuration file, and holds the per-version constants that
 * drive those checks. download resolves a target folder, skips the work when every required file
 * is already there, and otherwise passes each file through DownloadUtils in turn. load opens the
 * three models in a fixed order and binds each to its feature contract. Only after that can it
 * size and read the vocabulary and compare the decoder-joint's logit width against it, and the
 * config file is checked last. All logging goes through one shared logger.
 */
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

// Function-local static, so it is built once on first use, that initialisation is thread-safe, and
// every log call in this file shares the instance.
const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("Tessaro", "AsrModels");
    return instance;
}

// Returns a std::string so that the log lines can join it with +.
std::string unitsText(ComputeUnits units) {
    return std::string(modelruntime::computeUnitsName(units));
}

// The directory an operation given D works in: D's parent, then the repository's folder.
std::filesystem::path repoFolder(std::filesystem::path directory, Repo repo) {
    // A path with a trailing separator has an empty filename, so dropping it first makes
    // parent_path go up one real level. For example, both "/m/p/" and "/m/p" give "/m/<repo
    // folder>".
    if (!directory.has_filename()) {
        directory = directory.parent_path();
    }
    return directory.parent_path() / repoFolderName(repo);
}

// Uses the same trailing-separator normalisation and returns the folder that holds the repository
// folders; DownloadUtils takes this as its root.
std::filesystem::path modelsRootOf(std::filesystem::path directory) {
    if (!directory.has_filename()) {
        directory = directory.parent_path();
    }
    return directory.parent_path();
}

// The result is always engaged; the optional form matches the variant parameter of
// getRequiredFiles and DownloadUtils::loadModels.
std::optional<std::string> variantOf(ParakeetEncoderPrecision precision) {
    return std::string(rawValue(precision));
}

// A vocabulary of the real set is some 100 KB; anything near this is not one.
constexpr std::uintmax_t kMaxVocabularyBytes = 16u << 20;

}  // namespace

// The switch has no default, so "unknown" is reached only for a value outside the enumerators.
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

// The blank is the last token id, so load expects blankId + 1 vocabulary entries. For example, v2
// and tdtCtc110m fall to the default and need 1025, while v3 needs 8193.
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

// This count and encoderHiddenSize feed the encoder and decoder-joint contracts in load.
int decoderLayers(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

int encoderHiddenSize(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m;
}

// Download and load refuse CTC-only versions with a message naming the version.
bool isCtcOnly(AsrModelVersion version) {
    return version == AsrModelVersion::ctcZhCn;
}

// Only v2 and v3 have a repository. Every other version makes modelsExist return false and
// download and load fail as unsupported, and defaultCacheDirectory falls back to caseName for it.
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

// Any precision other than fp32 maps to "int8"; encoderFile and decoderJointFile follow the same
// rule.
std::string_view rawValue(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::fp32 ? "fp32" : "int8";
}

std::string encoderFile(ParakeetEncoderPrecision precision) {
    return std::string(precision == ParakeetEncoderPrecision::fp32
                           ? ModelNames::ASR::encoderFp32File
                           : ModelNames::ASR::encoderInt8File);
}

std::string decoderJointFile(ParakeetEncoderPrecision precision) {
    return std::string(precision == ParakeetEncoderPrecision::fp32
                           ? ModelNames::ASR::decoderJointFp32File
                           : ModelNames::ASR::decoderJointInt8File);
}

std::int64_t expectedDownloadBytes(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::fp32 ? 2'500'000'000 : 650'000'000;
}

// Lists the three model files only; modelsExist adds the repository's own required files to these.
std::vector<std::string> ModelNames::ASR::requiredModels(ParakeetEncoderPrecision precision) {
    return {std::string(preprocessorFile), encoderFile(precision), decoderJointFile(precision)};
}

// Each kind reads only the fields it uses: modelNotFound takes name and path, and the others take
// message. The trailing return covers values outside the enumerators.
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

// load sends computeUnits to the encoder and decoder-joint and releaseArenaAfterRun to all three
// models; the preprocessor always runs cpuOnly.
ModelConfiguration AsrModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuAndAccelerator;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // The encoder takes every length of recording: kept, its arena's regions would make the
    // memory of a long-lived process depend on the lengths seen since the load.
    configuration.releaseArenaAfterRun = true;
    return configuration;
}

// For example, v2 gives defaultModelsDirectory()/repoFolderName(parakeetV2), and tdtJa, which has
// no repository, gives defaultModelsDirectory()/"tdtJa".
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
    // The folder checked is the sibling of directory that is named for the repository, so passing
    // the repository folder itself resolves back to it.
    const std::filesystem::path folder = repoFolder(directory, *repo);
    std::vector<std::string> required = ModelNames::ASR::requiredModels(precision);
    for (const std::string& file : ModelNames::getRequiredFiles(*repo, variantOf(precision))) {
        required.push_back(file);
    }
    // This is the error_code overload, so a filesystem error reads as "missing" instead of
    // throwing.
    std::error_code error;
    for (const std::string& file : required) {
        if (!std::filesystem::exists(folder / file, error)) {
            return false;
        }
    }
    return true;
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
    // The target is the caller's directory or the version's cache directory. Its parent is the
    // root that DownloadUtils receives.
    const std::filesystem::path target = directory.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + target.string());
    const std::filesystem::path root = modelsRootOf(target);

    std::error_code error;
    // force removes the whole target tree first, so every file goes through DownloadUtils again. A
    // failed removal stops with that error. Without force, a complete set returns at once.
    if (force && std::filesystem::exists(target, error)) {
        std::filesystem::remove_all(target, error);
        if (error) {
            return AsrModelsError::passedOn(error.message() + ": " + target.string());
        }
    } else if (!force && modelsExist(target, version, precision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    // The files go one at a time with their own compute units. The models returned are dropped and
    // only a failure counts: the first failure returns, and files handled before it stay on disk.
    const std::vector<std::pair<std::string, ComputeUnits>> files = {
        {std::string(ModelNames::ASR::preprocessorFile), ComputeUnits::cpuOnly},
        {encoderFile(precision), ComputeUnits::cpuAndAccelerator},
        {decoderJointFile(precision), ComputeUnits::cpuAndAccelerator},
    };
    for (const auto& [file, units] : files) {
        auto loaded = DownloadUtils::loadModels(*repo, {file}, root, units, variantOf(precision),
                                                progress, stop);
        if (!loaded) {
            return AsrModelsError::passedOn(loaded.error());
        }
    }
    logger().info("Successfully downloaded ASR models");
    return target;
}

namespace {

// Checks a loaded model against the recogniser's needs and logs which features serve them.
AsrModelsResult<FeatureBinding> bindModel(const modelruntime::Model& model, const std::string& file,
                                          const ModelContract& contract) {
    // A non-empty failure text means the model's inputs or outputs do not meet the contract. On
    // success the mapping entries are joined with ", " for one log line.
    BindingResult bound = bindFeatures(model.description(), contract);
    if (!bound.failure.empty()) {
        logger().error(file + ": " + bound.failure);
        return AsrModelsError::loadingFailed(file + ": " + bound.failure);
    }
    std::string mapping;
    for (const std::string& entry : bound.mapping) {
        mapping += (mapping.empty() ? "" : ", ") + entry;
    }
    logger().info("Features of " + file + ": " + mapping);
    return std::move(bound.binding);
}

}  // namespace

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
    // Each model's settings start from DownloadUtils::configurationFor(units). From this config
    // only computeUnits (encoder and decoder-joint) and releaseArenaAfterRun carry over, while the
    // whole config is stored in models.configuration.
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::filesystem::path root = modelsRootOf(directory);
    const std::filesystem::path folder = root / repoFolderName(*repo);
    const auto variant = variantOf(precision);

    // A load that succeeds but whose result map lacks the file yields nullptr, which openChecked
    // turns into loadingFailed with its own message.
    auto open = [&](const std::string& file, ComputeUnits units,
                    int intraOpThreads) -> AsrModelsResult<std::shared_ptr<modelruntime::Model>> {
        ModelConfiguration modelConfig = DownloadUtils::configurationFor(units);
        modelConfig.intraOpThreads = intraOpThreads;
        modelConfig.releaseArenaAfterRun = config.releaseArenaAfterRun;
        auto loaded =
            DownloadUtils::loadModels(*repo, {file}, root, modelConfig, variant, progress, stop);
        if (!loaded) {
            return AsrModelsError::passedOn(loaded.error());
        }
        auto found = loaded->find(file);
        return found == loaded->end() ? nullptr : found->second;
    };

    AsrModels models;
    models.version = version;
    models.configuration = config;
    const int hidden = encoderHiddenSize(version);

    // Opens one model of the set, then checks it against what the recogniser needs.
    auto openChecked = [&](const std::string& file, ComputeUnits units,
                           const ModelContract& contract, const std::string& missing,
                           std::shared_ptr<modelruntime::Model>& model, FeatureBinding& features,
                           int intraOpThreads = 0) -> std::optional<AsrModelsError> {
        // Returns nullopt on success. The model is stored before binding, so a binding failure
        // leaves it set, but the error return drops the whole set anyway.
        auto opened = open(file, units, intraOpThreads);
        if (!opened) {
            return opened.error();
        }
        if (!*opened) {
            return AsrModelsError::loadingFailed(missing);
        }
        model = *opened;
        logger().info("Loaded " + file + " with compute units: " + unitsText(units));
        auto bound = bindModel(*model, file, contract);
        if (!bound) {
            return bound.error();
        }
        features = std::move(bound).value();
        return std::nullopt;
    };
    const std::string decoderJoint = decoderJointFile(precision);
    // The models open in the order preprocessor, encoder, decoder-joint, and the first failure
    // returns before the later ones are opened. The preprocessor ignores the configured compute
    // units and always runs cpuOnly.
    if (auto failed =
            openChecked(std::string(ModelNames::ASR::preprocessorFile), ComputeUnits::cpuOnly,
                        preprocessorContract(kFeatureBands), "Failed to load preprocessor model",
                        models.preprocessor, models.preprocessorFeatures)) {
        return *failed;
    }
    if (auto failed = openChecked(encoderFile(precision), config.computeUnits,
                                  encoderContract(kFeatureBands, hidden),
                                  "Failed to load encoder model (required for split frontend)",
                                  models.encoder, models.encoderFeatures)) {
        return *failed;
    }
    // The decoder-joint runs once per frame step on one row: too little work to share. On the
    // shared pool each call woke the other threads for a few matrix products and cost 15 to
    // 25 % more CPU with no gain in wall-clock time (bench: BM_DecoderJointThreads), and
    // chunk workers decoding at once queued on that pool. On its own single thread it runs
    // on the caller's.
    constexpr int kDecoderJointThreads = 1;
    // The contract is sized by the encoder width, kPredictorSize and the version's decoder layer
    // count, so a decoder-joint from another version fails binding here.
    if (auto failed =
            openChecked(decoderJoint, config.computeUnits,
                        decoderJointContract(hidden, kPredictorSize, decoderLayers(version)),
                        "Failed to load decoder-joint model " + decoderJoint +
                            " (delete the models directory to force a fresh download)",
                        models.decoderJoint, models.decoderJointFeatures, kDecoderJointThreads)) {
        return *failed;
    }

    // Ids run from 0 to blankId. For example, v3 needs ids 0..8192, which is 8193 entries.
    const int tokenCount = blankId(version) + 1;
    auto vocabulary = loadVocabulary(folder, tokenCount);
    if (!vocabulary) {
        return vocabulary.error();
    }
    models.vocabulary = std::move(vocabulary).value();

    // The step's logits are the token logits (blank last) and then the duration logits.
    const auto* logits =
        models.decoderJoint->description().output(models.decoderJointFeatures.output("outputs"));
    // The check is skipped when the bound output is absent, has no shape or has a negative last
    // dimension. Otherwise, for v2, the width must be exactly 1025 + kDurationCount.
    if (logits && !logits->shape.empty() && logits->shape.back() >= 0 &&
        logits->shape.back() != tokenCount + kDurationCount) {
        const std::string message = decoderJoint + ": output " + logits->name + " has " +
                                    std::to_string(logits->shape.back()) + " logits, expected " +
                                    std::to_string(tokenCount + kDurationCount) + " (" +
                                    std::to_string(tokenCount) + " tokens and " +
                                    std::to_string(kDurationCount) + " durations)";
        logger().error(message);
        return AsrModelsError::loadingFailed(message);
    }

    // A missing config file is modelNotFound. Read failures are not checked on their own: an
    // unreadable file gives empty text, which checkConfig rejects as not a JSON object.
    const std::filesystem::path configPath = folder / ModelNames::ASR::configFile;
    std::error_code error;
    if (!std::filesystem::exists(configPath, error)) {
        return AsrModelsError::modelNotFound(std::string(ModelNames::ASR::configFile),
                                             configPath.string());
    }
    std::ifstream configStream(configPath, std::ios::binary);
    std::stringstream configText;
    configText << configStream.rdbuf();
    if (auto checked = checkConfig(configText.str()); !checked) {
        logger().error(checked.error().message);
        return checked.error();
    }

    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModelsResult<AsrModels> AsrModels::downloadAndLoad(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<ModelConfiguration>& configuration, AsrModelVersion version,
    ParakeetEncoderPrecision precision, const ProgressHandler& progress, std::stop_token stop) {
    // force is false, so a set that is already present skips DownloadUtils and load runs on the
    // returned target.
    auto downloaded = download(directory, false, version, precision, progress, stop);
    if (!downloaded) {
        return downloaded.error();
    }
    return load(*downloaded, configuration, version, precision, progress, stop);
}

AsrModelsResult<Vocabulary> AsrModels::parseVocabulary(std::string_view text, int expectedCount) {
    const std::string file(ModelNames::ASR::vocabularyFile);
    Vocabulary vocabulary;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' takes the rest of the text. A final '\n' leaves the text empty,
        // so there is no trailing empty line, but an empty line in the middle fails the format
        // check below.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // "piece id": the piece holds no space (a word start is "▁"), the id is decimal.
        const std::size_t space = line.rfind(' ');
        const std::string where = file + " line " + std::to_string(lineNumber);
        // The split is at the last space. For example, "▁the 12" gives piece "▁the" and id 12,
        // while "a b 3" is rejected because its piece "a b" holds a space. A line with no space, a
        // leading space or a trailing space is rejected too.
        if (space == std::string_view::npos || space == 0 || space + 1 == line.size() ||
            line.substr(0, space).find_first_of(" \t") != std::string_view::npos) {
            return AsrModelsError::loadingFailed(where + " is not a token and its id");
        }
        const std::string_view idText = line.substr(space + 1);
        int id = -1;
        const auto [stop, failure] =
            std::from_chars(idText.data(), idText.data() + idText.size(), id);
        // from_chars must consume the whole id text, so "12x" and "+3" fail. It accepts "-3",
        // which id < 0 then rejects. An out-of-range number fails with result_out_of_range.
        if (failure != std::errc() || stop != idText.data() + idText.size() || id < 0) {
            return AsrModelsError::loadingFailed(where + " is not a token and its id");
        }
        if (id >= expectedCount) {
            return AsrModelsError::loadingFailed(where + " has id " + std::to_string(id) +
                                                 ", beyond the " + std::to_string(expectedCount) +
                                                 " tokens of this model");
        }
        // Entries are keyed by id, so a repeated id fails, while the same piece under two ids is
        // accepted.
        if (!vocabulary.emplace(id, std::string(line.substr(0, space))).second) {
            return AsrModelsError::loadingFailed(where + " repeats id " + std::to_string(id));
        }
    }
    // Since the ids are unique and below expectedCount, a matching size means every id from 0 to
    // expectedCount - 1 is present. Empty text gives 0 entries and fails here.
    if (static_cast<int>(vocabulary.size()) != expectedCount) {
        return AsrModelsError::loadingFailed(file + " holds " + std::to_string(vocabulary.size()) +
                                             " tokens, expected " + std::to_string(expectedCount));
    }
    return vocabulary;
}

AsrModelsResult<Vocabulary> AsrModels::loadVocabulary(const std::filesystem::path& repoFolder,
                                                      int expectedCount) {
    const std::filesystem::path path = repoFolder / ModelNames::ASR::vocabularyFile;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        logger().warning("Vocabulary file not found at " + path.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        return AsrModelsError::modelNotFound(std::string(ModelNames::ASR::vocabularyFile),
                                             path.string());
    }
    // The size is checked before reading, so an oversized file is never loaded into memory. A size
    // error, a stream that did not open, and a size over 16 MiB all become the same loadingFailed.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in || size > kMaxVocabularyBytes) {
        const std::string reason =
            error || !in ? "the file cannot be read" : "the file is far too large";
        logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " +
                       reason);
        return AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    std::stringstream text;
    text << in.rdbuf();
    auto vocabulary = parseVocabulary(text.str(), expectedCount);
    if (!vocabulary) {
        logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " +
                       vocabulary.error().message);
        return vocabulary;
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                  path.string());
    return vocabulary;
}

AsrModelsResult<void> AsrModels::checkConfig(std::string_view text) {
    const std::string file(ModelNames::ASR::configFile);
    // Parsing without exceptions turns invalid JSON into a discarded value, which is not an object
    // and is rejected.
    const nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
    if (!config.is_object()) {
        return AsrModelsError::loadingFailed(file + " is not a JSON object");
    }
    // model_type is optional; when it is present it must be exactly the string
    // "nemo-conformer-tdt".
    if (auto type = config.find("model_type");
        type != config.end() && (!type->is_string() || *type != "nemo-conformer-tdt")) {
        return AsrModelsError::loadingFailed(file + " names model type " + type->dump() +
                                             ", expected \"nemo-conformer-tdt\"");
    }
    const std::pair<const char*, int> numbers[] = {{"features_size", kFeatureBands},
                                                   {"subsampling_factor", kSubsamplingFactor}};
    for (const auto& [key, expected] : numbers) {
        auto value = config.find(key);
        // Absent keys pass, but a present one must be an integer equal to the expected value. For
        // example, "subsampling_factor": 8.0 is a float and fails even if the value matches, and
        // "8" as a string fails too.
        if (value != config.end() && (!value->is_number_integer() || *value != expected)) {
            return AsrModelsError::loadingFailed(file + " gives " + key + " " + value->dump() +
                                                 ", expected " + std::to_string(expected));
        }
    }
    return {};
}

}  // namespace tessaro
