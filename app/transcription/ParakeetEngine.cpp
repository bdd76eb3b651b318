#include "transcription/ParakeetEngine.h"

#include "Tessaro/AsrManager.h"
#include "Tessaro/AsrModels.h"

namespace {

using namespace tessaro;

class TessaroRecognizer final : public ParakeetRecognizer {
public:
    explicit TessaroRecognizer(std::unique_ptr<AsrManager> manager)
        : manager_(std::move(manager)) {}

    EngineResult<std::string> recognize(const std::vector<float>& samples,
                                        std::stop_token stop) override {
        // A fresh state per recognition: nothing carries over from one dictation to the next.
        auto state = TdtDecoderState::create(2);
        if (!state) {
            return EngineFailure{state.error().description()};
        }
        auto result = manager_->transcribe(samples, *state, std::nullopt, stop);
        if (!result) {
            return EngineFailure{result.error().description()};
        }
        return std::move(result->text);
    }

private:
    std::unique_ptr<AsrManager> manager_;
};

class TessaroEngine final : public ParakeetEngine {
public:
    std::optional<std::int64_t> downloadBytes() const override {
        return expectedDownloadBytes(ParakeetEncoderPrecision::int8);
    }

    EngineResult<std::shared_ptr<ParakeetRecognizer>> load(
        const Progress& progress, const std::function<void()>& modelSetLoaded,
        std::stop_token stop) override {
        const ProgressHandler handler = [&progress](const DownloadProgress& report) {
            if (progress) {
                progress(report.fractionCompleted);
            }
        };
        auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, handler, stop);
        if (!folder) {
            return EngineFailure{folder.error().description()};
        }
        auto models = AsrModels::load(*folder, std::nullopt, AsrModelVersion::v3,
                                      ParakeetEncoderPrecision::int8, handler, stop);
        if (!models) {
            return EngineFailure{models.error().description()};
        }
        if (modelSetLoaded) {
            modelSetLoaded();
        }
        auto manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig());
        if (auto installed = manager->loadModels(std::move(models).value()); !installed) {
            return EngineFailure{installed.error().description()};
        }
        return std::shared_ptr<ParakeetRecognizer>(
            std::make_shared<TessaroRecognizer>(std::move(manager)));
    }
};

}  // namespace

std::shared_ptr<ParakeetEngine> makeTessaroParakeetEngine() {
    return std::make_shared<TessaroEngine>();
}
