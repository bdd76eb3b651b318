#pragma once

// What the Whisper transcriber asks of the Whisper engine, behind a seam so that tests can
// make loading fail or succeed at will. SonabelEngine is the real one.
//
// Every call blocks its thread (the transcriber calls them on its workers). A pipeline
// serves one transcription at a time and may be shared by several threads in turn.

#include "Sonabel/Sonabel.h"

#include "core/ModelState.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

class WhisperPipeline {
public:
    virtual ~WhisperPipeline() = default;
    // The model tokenizer's ids for `text`, with what its configuration adds; none when
    // the model has no tokenizer.
    virtual std::optional<std::vector<int>> encode(const std::string& text) const = 0;
    // The `text` of every result for one piece of samples.
    virtual sonabel::WhisperResult<std::vector<std::string>> transcribe(
        std::span<const float> samples, const sonabel::DecodingOptions& options,
        std::stop_token stop) = 0;
};

class WhisperEngine {
public:
    using Progress = std::function<void(const DownloadStatus& status)>;
    virtual ~WhisperEngine() = default;
    // The local folder of the model `variant` (a Whisper choice's stored name), fetched when
    // missing.
    virtual sonabel::WhisperResult<std::filesystem::path> download(const std::string& variant,
                                                                   const Progress& progress,
                                                                   std::stop_token stop) = 0;
    // A loaded engine built from `config`; without a model folder it fetches the model that
    // `config.model` names.
    virtual sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> create(
        const sonabel::SonabelConfig& config, std::stop_token stop) = 0;
};

// The Sonabel engine itself.
class SonabelEngine : public WhisperEngine {
public:
    sonabel::WhisperResult<std::filesystem::path> download(const std::string& variant,
                                                           const Progress& progress,
                                                           std::stop_token stop) override;
    sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> create(
        const sonabel::SonabelConfig& config, std::stop_token stop) override;
};
