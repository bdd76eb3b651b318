// A whole dictation with the Whisper engine: the controller on fakes, the real transcriber
// and engine on the fixture model in the export layout, recognising the first piece while
// the key is held, and giving the same text as when the whole recording is recognised after
// release.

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
    sonabel::WhisperResult<std::filesystem::path> download(const std::string&, const Progress&,
                                                           std::stop_token) override {
        return whisperfixture::exportFolder();
    }
    sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> create(
        const sonabel::SonabelConfig& config, std::stop_token stop) override {
        sonabel::SonabelConfig local = config;
        local.computeOptions = whisperfixture::cpuOnly();
        return SonabelEngine::create(local, stop);
    }
};

TEST(WhisperDictation, PiecesRecognisedWhileHeldGiveTheTextOfTheWholeRecording) {
    Samples samples = whisperfixture::audio(11.0, 8);
    whisperfixture::append(samples, 0.5, 0);
    whisperfixture::append(samples, 3.0, 9);
    for (const bool eager : {true, false}) {
        SCOPED_TRACE(eager ? "recognised while held" : "recognised after release");
        ControllerRig rig(
            QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
        rig.settings->setAutoPaste(false);
        rig.settings->setSttEngine(STTEngine::sonabel);
        // A real choice, so that its precisions pick the files (the fixture has full
        // precision only, the choice's fallback).
        rig.settings->setModelName(std::string(rawValue(WhisperModelChoice::small)));
        rig.settings->setLanguage("auto");
        rig.settings->setEagerTranscription(eager);
        WhisperTranscriber whisper(*rig.settings, std::make_shared<LocalFolderEngine>());
        rig.realWhisper = &whisper;
        AppController& controller = rig.make();
        rig.recorder.samples = samples;

        rig.hotkeys.press();
        ASSERT_EQ(controller.state().kind, AppController::State::Kind::recording);
        if (eager) {
            ASSERT_TRUE(testenv::waitUntil([&] { return whisper.streamCommittedSamples() > 0; },
                                           std::chrono::seconds(30)))
                << describe(whisper.state());
        } else {
            ASSERT_TRUE(
                testenv::waitUntil([&] { return whisper.state().kind == ModelState::Kind::ready; },
                                   std::chrono::seconds(30)))
                << describe(whisper.state());
        }
        // Only an eager dictation ends through the stream, keeping the piece committed so far.
        EXPECT_EQ(whisper.isStreaming(), eager);
        rig.hotkeys.release();
        ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); },
                                       std::chrono::seconds(30)));

        EXPECT_EQ(controller.lastResult()->rawText, "Первый кусок. Второй кусок.");
        EXPECT_EQ(controller.lastResult()->processingMs, whisper.lastProcessingMs());
        EXPECT_TRUE(rig.journal.has("clipboard.set(" + controller.lastResult()->finalText + ")"));
    }
}

}  // namespace
