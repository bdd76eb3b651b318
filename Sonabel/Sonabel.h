#pragma once

// The Whisper speech engine: one model folder in the layout of the public ONNX exports (an
// audio encoder and a merged text decoder with its cache, log-mel features computed here),
// its tokenizer and the components that turn audio into text.
//
// Construction, download, loading and transcription block the calling thread; run them
// off the GUI thread. One engine serves one transcription at a time. Progress callbacks
// run on the calling thread.

#include "CorvaneCore/Logging.h"
#include "CorvaneCore/ModelState.h"
#include "ModelHub/HubClient.h"
#include "Sonabel/FeatureExtractor.h"
#include "Sonabel/Models.h"
#include "Sonabel/SegmentSeeker.h"
#include "Sonabel/TextDecoder.h"
#include "Sonabel/VoiceActivityDetector.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace sonabel {

// Samples that voice-activity chunking of long audio keeps after every cut (one second).
inline constexpr long kChunkPadding = 16000;

// Where a model in the export layout is published: repositories tried in order (a newer
// home first, then older copies), and the precision suffixes wanted, in order.
struct ExportSource {
    std::vector<std::string> repositories;
    std::vector<std::string> precisions;
};

struct SonabelConfig {
    // The name the model was chosen by, for the log.
    std::optional<std::string> model;
    // Without a model folder and with `download` on, the engine fetches this export (see
    // downloadExport) and loads it.
    std::optional<ExportSource> exportSource;
    std::optional<std::filesystem::path> downloadBase;
    std::optional<std::string> modelToken;
    std::optional<std::string> modelEndpoint;
    std::optional<std::filesystem::path> modelFolder;
    std::optional<ModelComputeOptions> computeOptions;
    std::optional<std::vector<std::shared_ptr<LogitsFilter>>> logitsFilters;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector;
    bool verbose = false;
    corvane::Logging::LogLevel logLevel = corvane::Logging::LogLevel::error;
    std::optional<bool> prewarm;
    std::optional<bool> load;
    bool download = true;
    // The precision suffixes to load, in order of preference ("_q4", "_quantized", ...); the
    // first whose encoder and decoder files are both there is taken. Empty: those of
    // `exportSource` when the engine fetched it, else every suffix, full precision first.
    std::vector<std::string> exportPrecisions;
};

// What a download of an export took.
struct ExportDownload {
    std::filesystem::path folder;  // the local repository folder, the model folder itself
    std::string repository;
    std::string precision;
    std::vector<std::string> modelFiles;  // "onnx/encoder_model_q4.onnx", ...
};

class Sonabel {
public:
    // The progress over the whole snapshot: bytes, speed, time left and fraction().
    using ProgressCallback = std::function<void(const modelhub::SetProgress& progress)>;

    // Builds the engine: sets up the model folder (downloading when asked), then prewarms
    // and loads as the configuration says. Fails with the first error.
    static WhisperResult<std::unique_ptr<Sonabel>> create(SonabelConfig config,
                                                          std::stop_token stop = {});

    // Fetches a model in the export layout: lists the first repository that answers, takes
    // the first precision whose encoder and merged decoder it offers (with their external
    // data files) and the configuration and tokenizer files of its root, and returns the
    // local folder; files already there are not fetched again (the listing still is, so
    // that a data file missing after an interrupted download is completed). When no
    // listing can be had and the folder holds a complete set of a wanted precision, that
    // set is used, so a downloaded model loads offline. Errors: modelsUnavailable naming what
    // a repository lacks, or the hub client's failure.
    static WhisperResult<ExportDownload> downloadExport(
        const ExportSource& source, const std::optional<std::filesystem::path>& downloadBase = {},
        const std::optional<std::string>& token = {},
        const std::optional<std::string>& endpoint = {},
        const ProgressCallback& progressCallback = {}, std::stop_token stop = {});

    // "<documents>/huggingface": where the model-hub client keeps repositories by default.
    static std::filesystem::path defaultDownloadBase();

    WhisperResult<void> loadModels(bool prewarmMode = false);
    // The precision suffix of the loaded model files; none before loading.
    const std::optional<std::string>& exportPrecision() const { return exportPrecision_; }
    WhisperResult<void> prewarmModels() { return loadModels(true); }

    // Transcribes 16 kHz mono samples; one result per input (audio longer than one window
    // with voice-activity chunking is cut at pauses and merged back into one result).
    WhisperResult<std::vector<TranscriptionResult>> transcribe(
        std::span<const float> audioArray, std::optional<DecodingOptions> decodeOptions = {},
        std::stop_token stop = {});

    ModelVariant modelVariant() const { return modelVariant_; }
    corvane::ModelState modelState() const { return modelState_; }
    const std::shared_ptr<const WhisperTokenizerWrapper>& tokenizer() const { return tokenizer_; }
    const std::optional<std::filesystem::path>& modelFolder() const { return modelFolder_; }
    const TranscriptionTimings& currentTimings() const { return currentTimings_; }
    const ModelComputeOptions& modelCompute() const { return modelCompute_; }

    FeatureExtractor featureExtractor;
    AudioEncoder audioEncoder;
    TextDecoder textDecoder;
    SegmentSeeker segmentSeeker;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector;
    std::function<void(corvane::ModelState oldState, corvane::ModelState newState)>
        modelStateCallback;

private:
    Sonabel() = default;
    void setModelState(corvane::ModelState state);
    // Loads the decoder, then the encoder, with their timings; in prewarm mode also ends the
    // prewarm.
    WhisperResult<void> loadDecoderAndEncoder(const std::filesystem::path& decoder,
                                              const std::filesystem::path& encoder,
                                              bool prewarmMode, double start);
    WhisperResult<void> loadExportModels(const std::filesystem::path& folder, bool prewarmMode,
                                         double start);
    WhisperResult<TranscriptionResult> runTask(std::span<const float> audio,
                                               const std::optional<DecodingOptions>& options,
                                               std::stop_token stop);

    ModelVariant modelVariant_ = ModelVariant::tiny;
    corvane::ModelState modelState_ = corvane::ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    std::shared_ptr<const WhisperTokenizerWrapper> tokenizer_;
    std::optional<std::filesystem::path> modelFolder_;
    TranscriptionTimings currentTimings_;
    std::vector<std::string> exportPrecisions_;
    std::optional<std::string> exportPrecision_;
};

namespace ModelUtilities {
ModelVariant detectVariant(int logitsDim, int encoderDim);
}  // namespace ModelUtilities

}  // namespace sonabel
