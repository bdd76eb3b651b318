#include "transcription/WhisperEngine.h"

namespace {

class SonabelPipeline : public WhisperPipeline {
public:
    explicit SonabelPipeline(std::unique_ptr<sonabel::Sonabel> engine)
        : engine_(std::move(engine)) {}

    std::optional<std::vector<int>> encode(const std::string& text) const override {
        const auto& tokenizer = engine_->tokenizer();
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
        for (const auto& result : *results) {
            texts.push_back(result.text);
        }
        return texts;
    }

private:
    std::mutex mutex_;
    std::unique_ptr<sonabel::Sonabel> engine_;
};

}  // namespace

sonabel::WhisperResult<std::filesystem::path> SonabelEngine::download(const std::string& variant,
                                                                      const std::string& repo,
                                                                      const Progress& progress,
                                                                      std::stop_token stop) {
    return sonabel::Sonabel::download(variant, std::nullopt, false, repo, std::nullopt,
                                      std::nullopt, progress, stop);
}

sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> SonabelEngine::create(
    const sonabel::SonabelConfig& config, std::stop_token stop) {
    auto engine = sonabel::Sonabel::create(config, stop);
    if (!engine.ok()) {
        return engine.error();
    }
    return std::shared_ptr<WhisperPipeline>(
        std::make_shared<SonabelPipeline>(std::move(engine).value()));
}
