// A whole dictation with the Whisper engine: the controller on fakes, the real transcriber
// and engine on the fixture folder, recognising the first piece while the key is held.

#include "../Sonabel/WhisperFixture.h"
#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "support/TestEnvironment.h"
#include "transcription/WhisperTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The real engine, with the model folder already on disk instead of on a hub.
class LocalFolderEngine : public SonabelEngine {
public:
    sonabel::WhisperResult<std::filesystem::path> download(const std::string&, const std::string&,
                                                           const Progress&,
                                                           std::stop_token) override {
        return whisperfixture::folder();
    }
    sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> create(
        const sonabel::SonabelConfig& config, std::stop_token stop) override {
        sonabel::SonabelConfig local = config;
        local.computeOptions = whisperfixture::cpuOnly();
        return SonabelEngine::create(local, stop);
    }
};

TEST(WhisperDictation, PiecesRecognisedWhileHeldAndTheTailAfterRelease) {
    ControllerRig rig(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    rig.settings->setAutoPaste(false);
    rig.settings->setSttEngine(STTEngine::sonabel);
    rig.settings->setModelName("tiny");
    rig.settings->setLanguage("auto");
    rig.settings->setEagerTranscription(true);
    WhisperTranscriber whisper(*rig.settings, std::make_shared<LocalFolderEngine>());
    rig.realWhisper = &whisper;
    AppController& controller = rig.make();

    Samples samples = whisperfixture::audio(11.0, 8);
    whisperfixture::append(samples, 0.5, 0);
    whisperfixture::append(samples, 3.0, 9);
    rig.recorder.samples = samples;

    testenv::LogCapture log;
    rig.hotkeys.press();
    ASSERT_EQ(controller.state().kind, AppController::State::Kind::recording);
    ASSERT_TRUE(testenv::waitUntil([&] { return log.contains("Stream: committed chunk up to "); },
                                   std::chrono::seconds(30)))
        << describe(whisper.state());
    rig.hotkeys.release();
    ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); },
                                   std::chrono::seconds(30)));

    EXPECT_EQ(controller.lastResult()->rawText, "Первый кусок. Второй кусок.");
    EXPECT_EQ(controller.lastResult()->processingMs, whisper.lastProcessingMs());
    EXPECT_TRUE(log.contains("Stream: finishing — committed="));
    EXPECT_TRUE(rig.journal.has("pasteboard.set(" + controller.lastResult()->finalText + ")"));
}

}  // namespace
