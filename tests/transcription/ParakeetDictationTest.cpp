// A whole dictation with the Parakeet engine: the controller on fakes, the real transcriber
// and engine on the fixture set installed in the default model folder.

#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "support/TestEnvironment.h"
#include "transcription/ParakeetTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

TEST(ParakeetDictation, ReleasedSpeechBecomesTheDictatedText) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const auto folder = std::filesystem::path(data) / "Tessaro" / "Models" / "parakeet-tdt-0.6b-v3";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3",
                          folder, std::filesystem::copy_options::recursive);
    // The set is complete on disk: nothing may be fetched.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);

    ControllerRig rig(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    rig.settings->setAutoPaste(false);
    ParakeetTranscriber parakeet(*rig.settings, makeTessaroParakeetEngine());
    AppController& controller = rig.make(nullptr, &parakeet);

    // "hello world, как дела?" over 2 s, one symbol per 1280-sample frame.
    Samples samples(25 * 1280, 0.0f);
    for (const auto& [frame, symbol] :
         std::vector<std::pair<int, int>>{{2, 3}, {4, 4}, {5, 5}, {7, 9}, {9, 10}, {10, 7}}) {
        std::fill_n(samples.begin() + frame * 1280, 1280, static_cast<float>(symbol) / 64.0f);
    }
    rig.recorder.samples = samples;
    rig.hotkeys.press();
    ASSERT_EQ(controller.state().kind, AppController::State::Kind::recording);
    rig.hotkeys.release();
    ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); },
                                   std::chrono::seconds(30)))
        << describe(parakeet.state());
    unsetenv("REGISTRY_URL");

    EXPECT_EQ(parakeet.state(), ModelState::ready());
    EXPECT_EQ(controller.lastResult()->rawText, "hello world, как дела?");
    EXPECT_FALSE(controller.lastResult()->finalText.empty());
    EXPECT_EQ(controller.lastResult()->processingMs, parakeet.lastProcessingMs());
    EXPECT_TRUE(rig.journal.has("pasteboard.set(" + controller.lastResult()->finalText + ")"))
        << "the text must reach the clipboard";
}
