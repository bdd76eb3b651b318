/*
 * Adapts the Tessaro ASR library to the engine interfaces. TessaroEngine fetches and loads the v3
 * int8 model set, installs it in a shared AsrManager, warms it up and hands it to a
 * TessaroRecognizer. The recogniser makes a fresh decoder state for each recognize call. Its
 * hold() gives a TessaroHeldRecognition on the same manager, whose held_ chunks carry over from
 * its advance() calls into finish(). Library errors become EngineFailure descriptions, and load
 * failures also carry the ModelFailure derived from the hub error.
 */
#include "transcription/ParakeetEngine.h"

#include "Common/DebugLog.h"
#include "Tessaro/AsrManager.h"
#include "Tessaro/AsrModels.h"
#include "transcription/ModelFailureOf.h"

#include <chrono>

namespace {

using namespace tessaro;

// Holds one recording: held_ lives as long as this object and is handed to every manager call it
// makes.
class TessaroHeldRecognition final : public HeldRecognition {
public:
    explicit TessaroHeldRecognition(std::shared_ptr<AsrManager> manager)
        : manager_(std::move(manager)) {}

    EngineResult<std::size_t> advance(const std::vector<float>& samplesSoFar,
                                      std::stop_token stop) override {
        auto settled = manager_->recogniseSettledChunks(samplesSoFar, held_, std::nullopt, stop);
        if (!settled) {
            // Only the description is kept; recognition failures carry no ModelFailure.
            return EngineFailure{settled.error().description()};
        }
        return *settled;
    }

    EngineResult<std::string> finish(const std::vector<float>& samples,
                                     std::stop_token stop) override {
        // A fresh state, as for every recognition.
        auto state = TdtDecoderState::create(2);
        if (!state) {
            return EngineFailure{state.error().description()};
        }
        // Unlike recognize(), this transcribe also gets held_, so chunks recognised while held are
        // offered to it; held_.reused, logged below, tells how many were kept.
        auto result = manager_->transcribe(samples, *state, held_, std::nullopt, stop);
        if (!result) {
            return EngineFailure{result.error().description()};
        }
        DebugLog::log("Parakeet: " + std::to_string(held_.reused) +
                      " chunk(s) recognised while held were kept");
        return std::move(result->text);
    }

private:
    std::shared_ptr<AsrManager> manager_;
    HeldChunks held_;
};

class TessaroRecognizer final : public ParakeetRecognizer {
public:
    explicit TessaroRecognizer(std::shared_ptr<AsrManager> manager)
        : manager_(std::move(manager)) {}

    EngineResult<std::string> recognize(const std::vector<float>& samples,
                                        std::stop_token stop) override {
        // A fresh state per recognition: nothing carries over from one dictation to the next.
        auto state = TdtDecoderState::create(2);
        if (!state) {
            return EngineFailure{state.error().description()};
        }
        // std::nullopt stands where finish() passes held_.
        auto result = manager_->transcribe(samples, *state, std::nullopt, stop);
        if (!result) {
            return EngineFailure{result.error().description()};
        }
        return std::move(result->text);
    }

    // The held recognition shares manager_, so the models stay alive while it lives, even if this
    // recogniser is dropped.
    std::shared_ptr<HeldRecognition> hold() override {
        return std::make_shared<TessaroHeldRecognition>(manager_);
    }

private:
    std::shared_ptr<AsrManager> manager_;
};

class TessaroEngine final : public ParakeetEngine {
public:
    std::optional<std::int64_t> downloadBytes() const override {
        // Reports the int8 size, matching the precision load() fetches.
        return expectedDownloadBytes(ParakeetEncoderPrecision::int8);
    }

    EngineResult<std::shared_ptr<ParakeetRecognizer>> load(
        const Progress& progress, const std::function<void()>& modelSetLoaded,
        std::stop_token stop) override {
        // The handler holds progress by reference, which stays valid because only the download and
        // load calls below, inside this call, use it; reports are dropped when progress is empty.
        const ProgressHandler handler = [&progress](const DownloadProgress& report) {
            if (progress) {
                DownloadStatus status(report.fractionCompleted);
                status.doneBytes = report.doneBytes;
                status.totalBytes = report.totalBytes;
                status.bytesPerSecond = report.bytesPerSecond;
                status.secondsLeft = report.secondsLeft;
                progress(status);
            }
        };
        auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, handler, stop);
        if (!folder) {
            // modelFailureOf reads only the structured hub error, so a failure without one gets a
            // default ModelFailure.
            return EngineFailure{folder.error().description(),
                                 modelFailureOf(folder.error().hubError)};
        }
        auto models = AsrModels::load(*folder, std::nullopt, AsrModelVersion::v3,
                                      ParakeetEncoderPrecision::int8, handler, stop);
        if (!models) {
            return EngineFailure{models.error().description(),
                                 modelFailureOf(models.error().hubError)};
        }
        // Called once the set is loaded, before it is installed and warmed up.
        if (modelSetLoaded) {
            modelSetLoaded();
        }
        auto manager = std::make_shared<AsrManager>(ASRConfig::defaultConfig());
        if (auto installed = manager->loadModels(std::move(models).value()); !installed) {
            // Installing has no hub error, so no ModelFailure is attached.
            return EngineFailure{installed.error().description()};
        }
        // A set that fails here fails every recognition, which reports it then; the load
        // itself has succeeded.
        const auto warmStart = std::chrono::steady_clock::now();
        // A failed warm-up is only logged, and the time is measured only on success.
        if (auto warmed = manager->warmUp(); !warmed) {
            DebugLog::log("Parakeet: warm-up FAILED — " + warmed.error().description());
        } else {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - warmStart)
                                .count();
            DebugLog::log("Parakeet: warmed up in " + std::to_string(ms) + "ms");
        }
        return std::shared_ptr<ParakeetRecognizer>(
            std::make_shared<TessaroRecognizer>(std::move(manager)));
    }
};

}  // namespace

// Each call gives a new engine with nothing loaded until load().
std::shared_ptr<ParakeetEngine> makeTessaroParakeetEngine() {
    return std::make_shared<TessaroEngine>();
}
