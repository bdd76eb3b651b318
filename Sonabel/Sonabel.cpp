/*
 * Implements the engine declared in Sonabel.h: finding the default download folder, fetching a
 * model export from the model hub (falling back to files already on disk), loading it, and
 * transcribing audio. create() fills in the configuration, optionally downloads the export, then
 * prewarms and loads as asked. loadModels() picks the first precision with both an encoder and a
 * decoder file, loads the two models, reads the export configuration and tokenizer, and switches
 * the state to loaded. runTask() loads the models lazily and hands the shared timings, components
 * and tokenizer to a TranscribeTask. transcribe() either runs one task, or cuts long audio at
 * pauses into chunks, runs a task per chunk and merges the results back into one.
 */
#include "Sonabel/Sonabel.h"

#include "ModelHub/HubClient.h"
#include "Sonabel/ExportConfig.h"
#include "Sonabel/LogitsFilter.h"
#include "Sonabel/TranscribeTask.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>

namespace sonabel {

namespace fs = std::filesystem;
using corvane::Logging;
using corvane::ModelState;

namespace {

// Formats seconds for log lines with exactly two decimals, so 2.5 becomes "2.50".
std::string seconds2(double seconds) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << seconds;
    return out.str();
}

// Keeps the hub client's own error next to the message, so callers can still inspect what the hub
// reported.
WhisperError downloadError(const modelhub::DownloadError& error) {
    WhisperError failure = WhisperError::make(WhisperError::Kind::download, error.description());
    failure.hubError = error;
    return failure;
}

std::string repoReference(const std::string& repo) {
    return repo + " (model)";
}

// With no download base given, uses defaultDownloadBase(), so the listing, the snapshot and the
// local folder lookups all point at the same tree.
modelhub::HubClient makeClient(const std::optional<fs::path>& downloadBase,
                               const std::optional<std::string>& token,
                               const std::optional<std::string>& endpoint) {
    modelhub::HubClient::Options options;
    options.downloadBase = downloadBase.value_or(Sonabel::defaultDownloadBase());
    options.token = token;
    options.endpoint = endpoint;
    return modelhub::HubClient(options);
}

// Removes one pair of surrounding double quotes, and only when both ends have one; a lone `"`
// (size 1) is returned unchanged.
std::string trimQuotes(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// A snapshot of the files matching `globs`, its progress logged and passed on.
WhisperResult<fs::path> fetchSnapshot(const modelhub::HubClient& client, const std::string& repo,
                                      const std::vector<std::string>& globs,
                                      const Sonabel::ProgressCallback& progressCallback,
                                      std::stop_token stop) {
    // The progress lambda captures by reference, which holds because snapshot() runs it during
    // this call; every update is logged and then passed on when a callback is set.
    auto snapshot = client.snapshot(
        repo, globs,
        [&](const modelhub::SetProgress& progress) {
            Logging::debug("Download progress:", progress.fraction());
            if (progressCallback) {
                progressCallback(progress);
            }
        },
        stop);
    if (!snapshot.ok()) {
        Logging::debug(snapshot.error().description());
        return downloadError(snapshot.error());
    }
    return *snapshot;
}

}  // namespace

// Falls back to the temporary directory when HOME is unset or empty, and to "<home>/Documents"
// when no xdg-user-dirs entry applies.
fs::path Sonabel::defaultDownloadBase() {
    const char* home = std::getenv("HOME");
    const fs::path homeDir = home && *home ? fs::path(home) : fs::temp_directory_path();
    fs::path documents = homeDir / "Documents";
    // The desktop's own name for the documents folder, from xdg-user-dirs.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = configHome && *configHome ? fs::path(configHome) : homeDir / ".config";
    // When the file is missing, the stream fails and the loop below never runs, so the default
    // stays.
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    // Every matching line is read, so the last valid XDG_DOCUMENTS_DIR entry wins.
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = trimQuotes(line.substr(key.size()));
        // Expands a leading $HOME; for example, with HOME=/home/u, the line
        // XDG_DOCUMENTS_DIR="$HOME/Dokumente" gives /home/u/Dokumente, and the result is
        // /home/u/Dokumente/huggingface.
        if (value.rfind("$HOME", 0) == 0) {
            value = homeDir.string() + value.substr(5);
        }
        // Only absolute paths are taken. A value equal to the home directory itself is ignored, so
        // models are not placed straight into the home folder.
        if (!value.empty() && value.front() == '/' && fs::path(value) != homeDir) {
            documents = value;
        }
    }
    return documents / "huggingface";
}

namespace {

// The files of an export's root that loading needs.
const std::vector<std::string>& exportRootFiles() {
    // Both downloadExport and completePrecision use these files: a precision only counts as
    // complete when all four are present.
    static const std::vector<std::string> files{"config.json", "generation_config.json",
                                                "preprocessor_config.json", "tokenizer.json"};
    return files;
}

// The first wanted precision whose encoder and decoder `has` reports, and which takes
// `has` for every root file too.
std::optional<std::string> completePrecision(const std::vector<std::string>& precisions,
                                             const std::function<bool(const std::string&)>& has) {
    // Root files are checked before any precision, so a missing configuration or tokenizer rules
    // out every precision, whatever model files are there.
    for (const std::string& file : exportRootFiles()) {
        if (!has(file)) {
            return std::nullopt;
        }
    }
    // The order of `precisions` decides the result: with {"_q4", ""} and both sets present, "_q4"
    // is returned.
    for (const std::string& precision : precisions) {
        if (has(exportEncoderFile(precision)) && has(exportDecoderFile(precision))) {
            return precision;
        }
    }
    return std::nullopt;
}

ExportDownload describeDownload(fs::path folder, std::string repository, std::string precision) {
    // modelFiles holds the encoder first and the decoder second; the log line and the glob list in
    // downloadExport rely on this order.
    ExportDownload taken{std::move(folder), std::move(repository), std::move(precision), {}};
    taken.modelFiles = {exportEncoderFile(taken.precision), exportDecoderFile(taken.precision)};
    return taken;
}

}  // namespace

WhisperResult<ExportDownload> Sonabel::downloadExport(const ExportSource& source,
                                                      const std::optional<fs::path>& downloadBase,
                                                      const std::optional<std::string>& token,
                                                      const std::optional<std::string>& endpoint,
                                                      const ProgressCallback& progressCallback,
                                                      std::stop_token stop) {
    const modelhub::HubClient client = makeClient(downloadBase, token, endpoint);
    // Builds a `has` predicate for a folder. The error_code overload makes a missing folder or
    // file yield false instead of throwing.
    const auto onDisk = [](const fs::path& folder) {
        return [folder](const std::string& file) {
            std::error_code error;
            return fs::is_regular_file(folder / file, error);
        };
    };
    std::optional<WhisperError> lastError;
    for (const std::string& repo : source.repositories) {
        Logging::debug("Listing " + repoReference(repo));
        // The full listing ("*") is fetched even when files exist locally, so the check below sees
        // what the repository really offers.
        auto listing = client.listFiles(repo, {"*"}, stop);
        if (stop.stop_requested()) {
            return WhisperError::cancellation();
        }
        // A listing failure only moves on to the next repository; the error is kept in case no
        // repository and no local copy succeed.
        if (!listing.ok()) {
            Logging::debug(listing.error().description());
            lastError = downloadError(listing.error());
            continue;
        }
        const std::set<std::string> listed(listing->begin(), listing->end());
        const auto has = [&](const std::string& file) { return listed.contains(file); };
        std::string lacking;
        // Finds the first missing root file only to word the error; completePrecision below makes
        // the actual decision.
        for (const std::string& file : exportRootFiles()) {
            if (!has(file)) {
                lacking = file;
                break;
            }
        }
        const auto precision = completePrecision(source.precisions, has);
        if (!precision) {
            std::string wanted;
            for (const std::string& suffix : source.precisions) {
                wanted += (wanted.empty() ? "" : ", ") + exportEncoderFile(suffix);
            }
            // Names the missing root file when there is one, and otherwise lists every wanted
            // encoder file that has no matching decoder.
            lastError = WhisperError::make(WhisperError::Kind::modelsUnavailable,
                                           lacking.empty()
                                               ? "The repository " + repo + " offers none of " +
                                                     wanted + " together with its merged decoder"
                                               : "The repository " + repo + " has no " + lacking);
            Logging::debug(lastError->message);
            continue;
        }
        // The first repository that lists a complete precision is the one downloaded; a failure
        // after this point is returned, and later repositories are not tried.
        ExportDownload taken = describeDownload(client.localRepoFolder(repo), repo, *precision);
        Logging::info("Downloading " + taken.modelFiles[0] + " and " + taken.modelFiles[1] +
                      " from " + repo);
        std::vector<std::string> globs = exportRootFiles();
        // tokenizer_config.json is fetched too, but it is not part of the completeness check, so a
        // repository without it still succeeds.
        globs.push_back("tokenizer_config.json");
        // The model files with the external data files named after them ("….onnx_data").
        globs.push_back(taken.modelFiles[0] + "*");
        globs.push_back(taken.modelFiles[1] + "*");
        if (auto snapshot = fetchSnapshot(client, repo, globs, progressCallback, stop);
            !snapshot.ok()) {
            return snapshot.error();
        }
        // Checks the disk again for exactly the chosen precision, because a snapshot can succeed
        // yet leave a file out.
        if (!completePrecision({taken.precision}, onDisk(taken.folder))) {
            return WhisperError::make(WhisperError::Kind::modelsUnavailable,
                                      "The download of " + repo + " left files missing");
        }
        return taken;
    }
    // Offline, or the hub failed: a complete set already here still serves.
    for (const std::string& repo : source.repositories) {
        const fs::path folder = client.localRepoFolder(repo);
        if (auto precision = completePrecision(source.precisions, onDisk(folder))) {
            Logging::info("Using the files of " + repo + " already on disk");
            return describeDownload(folder, repo, *precision);
        }
    }
    // lastError is empty only when the source lists no repositories, since each failed repository
    // sets it.
    if (!lastError) {
        return WhisperError::make(WhisperError::Kind::modelsUnavailable,
                                  "No repository to download the model from");
    }
    return *lastError;
}

WhisperResult<std::unique_ptr<Sonabel>> Sonabel::create(SonabelConfig config,
                                                        std::stop_token stop) {
    // The constructor is private, so the engine is built with new and not with make_unique.
    std::unique_ptr<Sonabel> engine(new Sonabel());
    engine->currentTimings_ = TranscriptionTimings{};
    engine->modelCompute_ = config.computeOptions.value_or(ModelComputeOptions{});
    // Filters from the configuration go in first; loadExportModels adds a suppress-tokens filter
    // only when none are set here.
    if (config.logitsFilters) {
        engine->textDecoder.logitsFilters = config.logitsFilters;
    }
    engine->voiceActivityDetector = config.voiceActivityDetector;
    engine->exportPrecisions_ = config.exportPrecisions;
    // Logging is off unless verbose is on, and in that case logLevel applies; this is set before
    // downloading so the download is logged.
    Logging::shared().setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);

    // An explicit model folder takes precedence: with one set, nothing is downloaded, even when
    // download is on.
    if (config.modelFolder) {
        engine->modelFolder_ = config.modelFolder;
    } else if (config.download && config.exportSource) {
        Logging::debug("Fetching model " + config.model.value_or(""));
        auto taken = downloadExport(*config.exportSource, config.downloadBase, config.modelToken,
                                    config.modelEndpoint, {}, stop);
        if (!taken.ok()) {
            return WhisperError::wrapping(
                WhisperError::Kind::modelsUnavailable,
                "Model not found. Please check the model or repo name and try again.\nError: " +
                    taken.error().message,
                taken.error());
        }
        engine->modelFolder_ = taken->folder;
        // Explicit exportPrecisions win; otherwise loading follows the same preference order the
        // download chose from, so it picks the precision that was fetched.
        if (engine->exportPrecisions_.empty()) {
            engine->exportPrecisions_ = config.exportSource->precisions;
        }
    }
    // Prewarming runs before loading, and a later full load adds the prewarm time to modelLoading.
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        if (auto warmed = engine->prewarmModels(); !warmed.ok()) {
            return warmed.error();
        }
    }
    // Without an explicit `load`, models load here only when the caller gave a folder; after a
    // download, loading waits for the first runTask.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        if (auto loaded = engine->loadModels(false); !loaded.ok()) {
            return loaded.error();
        }
    }
    return engine;
}

// The callback receives the old and the new state, and it runs even when the state stays the same.
void Sonabel::setModelState(ModelState state) {
    const ModelState old = modelState_;
    modelState_ = state;
    if (modelStateCallback) {
        modelStateCallback(old, state);
    }
}

// Sets the prewarming or loading state before checking the folder, so observers see the attempt
// start.
WhisperResult<void> Sonabel::loadModels(bool prewarmMode) {
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const double start = nowSeconds();
    if (!modelFolder_) {
        return WhisperError::make(WhisperError::Kind::modelsUnavailable,
                                  "Model folder is not set.");
    }
    const fs::path folder = *modelFolder_;
    Logging::debug("Loading models from " + folder.string() +
                   " with prewarmMode: " + (prewarmMode ? "true" : "false"));
    // start is passed on so that the total load time covers configuration, models and tokenizer.
    return loadExportModels(folder, prewarmMode, start);
}

WhisperResult<void> Sonabel::loadDecoderAndEncoder(const fs::path& decoder, const fs::path& encoder,
                                                   bool prewarmMode, double start) {
    Logging::debug("Loading text decoder");
    // Decoder and encoder are timed separately, and each time goes to the prewarm or the load
    // field depending on the mode.
    double stepStart = nowSeconds();
    if (auto loaded = textDecoder.loadModel(decoder, modelCompute_.textDecoderCompute, prewarmMode);
        !loaded.ok()) {
        return loaded.error();
    }
    (prewarmMode ? currentTimings_.decoderSpecializationTime : currentTimings_.decoderLoadTime) =
        nowSeconds() - stepStart;
    Logging::debug("Loaded text decoder in " + seconds2(nowSeconds() - stepStart) + "s");
    Logging::debug("Loading audio encoder");
    stepStart = nowSeconds();
    if (auto loaded =
            audioEncoder.loadModel(encoder, modelCompute_.audioEncoderCompute, prewarmMode);
        !loaded.ok()) {
        return loaded.error();
    }
    (prewarmMode ? currentTimings_.encoderSpecializationTime : currentTimings_.encoderLoadTime) =
        nowSeconds() - stepStart;
    Logging::debug("Loaded audio encoder in " + seconds2(nowSeconds() - stepStart) + "s");
    // Prewarming ends here with the state prewarmed; the configuration, tokenizer and loaded state
    // are left for a full load.
    if (prewarmMode) {
        setModelState(ModelState::prewarmed);
        currentTimings_.prewarmLoadTime = nowSeconds() - start;
    }
    return {};
}

WhisperResult<void> Sonabel::loadExportModels(const fs::path& folder, bool prewarmMode,
                                              double start) {
    auto config = ExportConfig::read(folder);
    if (!config.ok()) {
        return config.error();
    }
    const std::vector<std::string>& preferences =
        exportPrecisions_.empty() ? allExportSuffixes() : exportPrecisions_;
    std::optional<std::string> precision;
    std::error_code error;
    for (const std::string& suffix : preferences) {
        // The first suffix with both files present wins; a suffix whose encoder exists but whose
        // decoder does not is skipped.
        if (fs::exists(folder / exportEncoderFile(suffix), error) &&
            fs::exists(folder / exportDecoderFile(suffix), error)) {
            precision = suffix;
            break;
        }
    }
    if (!precision) {
        // The error names the first preferred set's encoder, or its decoder when the encoder is
        // present, which points at the most likely missing file.
        const std::string first = preferences.empty() ? "" : preferences.front();
        const fs::path missing = fs::exists(folder / exportEncoderFile(first), error)
                                     ? folder / exportDecoderFile(first)
                                     : folder / exportEncoderFile(first);
        return WhisperError::make(WhisperError::Kind::modelsUnavailable,
                                  "Model file not found at " + missing.string());
    }
    if (auto loaded =
            loadDecoderAndEncoder(folder / exportDecoderFile(*precision),
                                  folder / exportEncoderFile(*precision), prewarmMode, start);
        !loaded.ok() || prewarmMode) {
        return loaded;
    }
    const auto& decoderInputs = textDecoder.model()->description();
    // These inputs mark a merged decoder with a key/value cache; the merged layout set below
    // depends on them.
    for (const std::string name : {"input_ids", "use_cache_branch", "encoder_hidden_states",
                                   "past_key_values.0.decoder.key"}) {
        if (!decoderInputs.input(name)) {
            return WhisperError::make(
                WhisperError::Kind::modelsUnavailable,
                "The decoder " + exportDecoderFile(*precision) +
                    " is not a merged decoder with a cache: it has no input \"" + name + "\"");
        }
    }
    const int heads = config->decoderHeads;
    // The head size is the model width divided by the head count, for example 384 / 6 = 64; a head
    // count of zero gives 0, which avoids dividing by zero.
    textDecoder.useMergedLayout(config->decoderLayers, config->vocabularySize, heads,
                                heads > 0 ? config->modelWidth / heads : 0);
    audioEncoder.setModelWidth(config->modelWidth);
    featureExtractor.useComputedFeatures(config->melCount, audioEncoder.featureType());
    textDecoder.isModelMultilingual = config->multilingual;
    // The export's suppress list is used only when the configuration gave no filters, so filters
    // supplied by the caller replace it entirely.
    if (!config->suppressTokens.empty() && !textDecoder.logitsFilters) {
        textDecoder.logitsFilters = std::vector<std::shared_ptr<LogitsFilter>>{
            std::make_shared<SuppressTokensFilter>(config->suppressTokens)};
    }
    modelVariant_ = ModelUtilities::detectVariant(config->vocabularySize, config->modelWidth);
    const double tokenizerStart = nowSeconds();
    auto tokenizer = BPETokenizer::fromFolder(folder);
    if (!tokenizer.ok()) {
        return tokenizer.error();
    }
    // The wrapper combines the BPE tokenizer with the export configuration, and the decoder shares
    // the same instance.
    tokenizer_ = std::make_shared<const WhisperTokenizerWrapper>(*tokenizer, *config);
    textDecoder.tokenizer = tokenizer_;
    currentTimings_.tokenizerLoadTime = nowSeconds() - tokenizerStart;
    exportPrecision_ = precision;
    setModelState(ModelState::loaded);
    // Adds any earlier prewarm time: a 2.0 s prewarm followed by a 0.5 s load records 2.5 s.
    currentTimings_.modelLoading = nowSeconds() - start + currentTimings_.prewarmLoadTime;
    Logging::info("Loaded models for whisper size: " + std::string(describe(modelVariant_)) + " (" +
                  exportEncoderFile(*precision) + ") in " + seconds2(currentTimings_.modelLoading) +
                  "s");
    return {};
}

// Picks the variant from the vocabulary size first and the model width second; an unknown width
// falls back to base or baseEn, and an unknown vocabulary size logs an error and falls back to
// base.
ModelVariant ModelUtilities::detectVariant(int logitsDim, int encoderDim) {
    switch (logitsDim) {
        case 51865:
            switch (encoderDim) {
                case 384:
                    return ModelVariant::tiny;
                case 512:
                    return ModelVariant::base;
                case 768:
                    return ModelVariant::small;
                case 1024:
                    return ModelVariant::medium;
                case 1280:
                    return ModelVariant::largev2;
                default:
                    return ModelVariant::base;
            }
        case 51864:
            switch (encoderDim) {
                case 384:
                    return ModelVariant::tinyEn;
                case 512:
                    return ModelVariant::baseEn;
                case 768:
                    return ModelVariant::smallEn;
                case 1024:
                    return ModelVariant::mediumEn;
                default:
                    return ModelVariant::baseEn;
            }
        // This vocabulary size returns largev3 whatever the width.
        case 51866:
            return ModelVariant::largev3;
        default:
            Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) +
                           ", defaulting to base variant");
            return ModelVariant::base;
    }
}

WhisperResult<TranscriptionResult> Sonabel::runTask(std::span<const float> audio,
                                                    const std::optional<DecodingOptions>& options,
                                                    std::stop_token stop) {
    // Any state other than loaded, including prewarmed, triggers a full load first, so create()
    // can leave loading to the first transcription.
    if (modelState_ != ModelState::loaded) {
        if (auto loaded = loadModels(false); !loaded.ok()) {
            return loaded.error();
        }
    }
    if (stop.stop_requested()) {
        return WhisperError::cancellation();
    }
    if (!tokenizer_) {
        return WhisperError::make(WhisperError::Kind::tokenizerUnavailable,
                                  "Tokenizer is unavailable");
    }
    // The task writes into the engine's currentTimings_ and uses its components directly, which is
    // one reason an engine runs one transcription at a time.
    TranscribeTask task(currentTimings_, featureExtractor, audioEncoder, textDecoder, segmentSeeker,
                        tokenizer_);
    auto result = task.run(audio, options, stop);
    // The enabled() check skips building the message when info logging is off.
    if (result.ok() && Logging::shared().enabled(Logging::LogLevel::info)) {
        Logging::info("Transcription took " + seconds2(result->timings.fullPipeline) + "s for " +
                      seconds2(result->timings.inputAudioSeconds) + "s of audio");
    }
    return result;
}

WhisperResult<std::vector<TranscriptionResult>> Sonabel::transcribe(
    std::span<const float> audioArray, std::optional<DecodingOptions> decodeOptions,
    std::stop_token stop) {
    const int windowSamples = featureExtractor.windowSamples();
    // Chunking needs both the vad strategy and audio longer than one window; any other input
    // becomes a single task wrapped in a one-element vector.
    const bool chunk = decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
                       static_cast<long>(audioArray.size()) > windowSamples;
    if (!chunk) {
        auto result = runTask(audioArray, decodeOptions, stop);
        if (!result.ok()) {
            return result.error();
        }
        return std::vector<TranscriptionResult>{std::move(result).value()};
    }
    // Long audio: cut at the longest pause of the last half of each window, so that no
    // chunk exceeds one window and words are not split where a pause is near. A cut always
    // leaves kChunkPadding samples after it: the task never starts a window in the last
    // second of its audio, so a shorter last chunk would go unheard.
    const EnergyVAD defaultDetector;
    const VoiceActivityDetector& detector =
        voiceActivityDetector ? *voiceActivityDetector : defaultDetector;
    std::vector<std::pair<long, long>> chunks;
    const long total = static_cast<long>(audioArray.size());
    // The padding is capped at a quarter window, so the search range from half a window up to end
    // still has room.
    const long padding = std::min<long>(kChunkPadding, windowSamples / 4);
    long start = 0;
    while (start < total) {
        if (total - start <= windowSamples) {
            chunks.emplace_back(start, total);
            break;
        }
        // Example with a 480000-sample window: padding 16000, end 464000, searching [240000,
        // 464000); if the silence midpoint maps to offset 100000, the cut moves to 340000.
        long end = start + windowSamples - padding;
        const long searchFrom = start + windowSamples / 2;
        const auto activity =
            detector.voiceActivity(audioArray.subspan(searchFrom, end - searchFrom));
        if (auto silence = VoiceActivityDetector::findLongestSilence(activity)) {
            // The detector's index is relative to the searched span, so searchFrom is added back;
            // min keeps the cut at or before the padded end.
            end = std::min(end, searchFrom + detector.voiceActivityIndexToAudioSampleIndex(
                                                 (silence->first + silence->second) / 2));
        }
        // Ensures each chunk advances at least one sample, so the loop always ends.
        end = std::max(end, start + 1);
        chunks.emplace_back(start, end);
        start = end;
    }
    Logging::info("Found " + std::to_string(chunks.size()) + " VAD chunks");
    TranscriptionResult merged;
    for (const auto& [from, to] : chunks) {
        auto result = runTask(audioArray.subspan(from, to - from), decodeOptions, stop);
        if (!result.ok()) {
            return result.error();
        }
        // Converts the chunk start to seconds for shifting the timestamps, for example 340000
        // samples at 16 kHz gives 21.25 s.
        const float offset = static_cast<float>(from) / Constants::sampleRate;
        for (auto segment : result->segments) {
            // Segment ids are renumbered to run on across chunks; seek is shifted in samples,
            // while start and end are shifted in seconds.
            segment.id = static_cast<int>(merged.segments.size());
            segment.seek += static_cast<int>(from);
            segment.start += offset;
            segment.end += offset;
            merged.segments.push_back(std::move(segment));
        }
        if (!result->text.empty()) {
            // Texts are joined with a single space, and empty chunk texts are skipped so no double
            // spaces appear.
            merged.text += (merged.text.empty() ? "" : " ") + result->text;
        }
        // The language and timings come from the last chunk, since each pass overwrites them.
        merged.language = result->language;
        merged.timings = result->timings;
    }
    return std::vector<TranscriptionResult>{std::move(merged)};
}

}  // namespace sonabel
