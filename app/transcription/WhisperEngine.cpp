/*
 * Adapts the Sonabel library to the WhisperEngine seam. download resolves a stored model choice to
 * its published export and fetches it with progress reports. create loads the engine from a
 * configuration extended with that export. The resulting pipeline runs one transcription at a time
 * behind a mutex and reduces each result to its text. A name that matches no model choice gets an
 * error from download and reaches create unchanged.
 */
#include "transcription/WhisperEngine.h"

#include "Common/DebugLog.h"
#include "core/AppSettings.h"

namespace {

class SonabelPipeline : public WhisperPipeline {
public:
    explicit SonabelPipeline(std::unique_ptr<sonabel::Sonabel> engine)
        : engine_(std::move(engine)) {}

    std::optional<std::vector<int>> encode(const std::string& text) const override {
        const auto& tokenizer = engine_->tokenizer();
        // A model without a tokenizer gives none, and the transcriber then has no punctuation
        // prompt to use.
        if (!tokenizer) {
            return std::nullopt;
        }
        return tokenizer->encode(text);
    }

    sonabel::WhisperResult<std::vector<std::string>> transcribe(
        std::span<const float> samples, const sonabel::DecodingOptions& options,
        std::stop_token stop) override {
        // The engine keeps per-transcription state (timings, decoder inputs): one at a time.
        std::lock_guard lock(mutex_);
        auto results = engine_->transcribe(samples, options, stop);
        if (!results.ok()) {
            return results.error();
        }
        std::vector<std::string> texts;
        // Results keep the engine's order, one text each; joining them is left to the caller.
        for (const auto& result : *results) {
            texts.push_back(result.text);
        }
        return texts;
    }

private:
    std::mutex mutex_;
    std::unique_ptr<sonabel::Sonabel> engine_;
};

// The export source of a settings choice; none for any other variant name.
std::optional<sonabel::ExportSource> exportSource(const std::optional<std::string>& variant) {
    // A missing variant and one that names no model choice both give none.
    const auto choice = variant ? whisperModelChoiceFromRaw(*variant) : std::nullopt;
    if (!choice) {
        return std::nullopt;
    }
    const WhisperModelSource source = whisperModelSource(*choice);
    sonabel::ExportSource out;
    out.repositories.assign(source.repositories.begin(), source.repositories.end());
    out.precisions.assign(source.precisions.begin(), source.precisions.end());
    return out;
}

// The snapshot's bytes, speed and time left, as the transcriber shows them.
sonabel::Sonabel::ProgressCallback snapshotProgress(const WhisperEngine::Progress& progress) {
    if (!progress) {
        // With no listener, the callback is empty, so the download makes no progress reports.
        return {};
    }
    return [progress](const modelhub::SetProgress& set) {
        // The fraction goes to the status's constructor; the byte counts, speed and time left are
        // copied over as they are.
        DownloadStatus status(set.fraction());
        status.doneBytes = set.doneBytes;
        status.totalBytes = set.totalBytes;
        status.bytesPerSecond = set.bytesPerSecond;
        status.secondsLeft = set.secondsLeft;
        progress(status);
    };
}

sonabel::WhisperResult<std::filesystem::path> downloadChoice(
    const sonabel::ExportSource& source, const WhisperEngine::Progress& progress,
    std::stop_token stop) {
    auto taken = sonabel::Sonabel::downloadExport(source, std::nullopt, std::nullopt, std::nullopt,
                                                  snapshotProgress(progress), stop);
    if (!taken.ok()) {
        return taken.error();
    }
    DebugLog::log("Transcriber: model files " + taken->modelFiles[0] + ", " + taken->modelFiles[1] +
                  " of " + taken->repository);
    // Only the folder is returned; the repository and file names go only to the log.
    return taken->folder;
}

}  // namespace

sonabel::WhisperResult<std::filesystem::path> SonabelEngine::download(const std::string& variant,
                                                                      const Progress& progress,
                                                                      std::stop_token stop) {
    const auto source = exportSource(variant);
    if (!source) {
        // An unknown name fails before anything is fetched, and the message carries the name.
        return sonabel::WhisperError::make(sonabel::WhisperError::Kind::modelsUnavailable,
                                           "No Whisper model is named \"" + variant + "\"");
    }
    return downloadChoice(*source, progress, stop);
}

sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> SonabelEngine::create(
    const sonabel::SonabelConfig& given, std::stop_token stop) {
    sonabel::SonabelConfig config = given;
    // A settings choice is published as an export: its precisions decide which files of the
    // folder load, and when the engine is to fetch the model itself it fetches that export.
    if (const auto source = exportSource(config.model)) {
        config.exportPrecisions = source->precisions;
        config.exportSource = *source;
    }
    auto engine = sonabel::Sonabel::create(config, stop);
    if (!engine.ok()) {
        return engine.error();
    }
    // The concrete pipeline is handed back as the abstract type the transcriber holds.
    return std::shared_ptr<WhisperPipeline>(
        std::make_shared<SonabelPipeline>(std::move(engine).value()));
}
