// A whole dictation with the Parakeet engine: the controller on fakes, the real transcriber
// and engine on the fixture set installed in the default model folder.

#include "Common/DebugLog.h"
#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "transcription/ParakeetTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Truly;

namespace {

// Installs the fixture set where the application looks for it, with nothing to fetch.
void installFixtureModels() {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const auto folder = std::filesystem::path(data) / "Tessaro" / "Models" / "parakeet-tdt-0.6b-v3";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3",
                          folder, std::filesystem::copy_options::recursive);
}

// "hello world, как дела?" over 2 s, one symbol per 1280-sample frame.
Samples fixtureSpeech() {
    Samples samples(25 * 1280, 0.0f);
    for (const auto& [frame, symbol] :
         std::vector<std::pair<int, int>>{{2, 3}, {4, 4}, {5, 5}, {7, 9}, {9, 10}, {10, 7}}) {
        std::fill_n(samples.begin() + frame * 1280, 1280, static_cast<float>(symbol) / 64.0f);
    }
    return samples;
}

// Presses, releases and waits for the dictation to be finished.
void dictate(ControllerRig& rig, AppController& controller, const ParakeetTranscriber& parakeet) {
    rig.recorder.samples = fixtureSpeech();
    rig.hotkeys.press();
    ASSERT_EQ(controller.state().kind, AppController::State::Kind::recording);
    rig.hotkeys.release();
    ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); },
                                   std::chrono::seconds(30)))
        << describe(parakeet.state());
}

}  // namespace

TEST(ParakeetDictation, ReleasedSpeechBecomesTheDictatedText) {
    ASSERT_NO_FATAL_FAILURE(installFixtureModels());
    // The set is complete on disk: nothing may be fetched.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);

    ControllerRig rig(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    rig.settings->setAutoPaste(false);
    ParakeetTranscriber parakeet(*rig.settings, makeTessaroParakeetEngine());
    AppController& controller = rig.make(nullptr, &parakeet);
    ASSERT_NO_FATAL_FAILURE(dictate(rig, controller, parakeet));
    unsetenv("REGISTRY_URL");

    EXPECT_EQ(parakeet.state(), ModelState::ready());
    EXPECT_EQ(controller.lastResult()->rawText, "hello world, как дела?");
    EXPECT_FALSE(controller.lastResult()->finalText.empty());
    EXPECT_EQ(controller.lastResult()->processingMs, parakeet.lastProcessingMs());
    EXPECT_TRUE(rig.journal.has("pasteboard.set(" + controller.lastResult()->finalText + ")"))
        << "the text must reach the clipboard";
}

// The debug log is the user's own file and keeps the words; the system log is read by other
// programs and must never see them.
TEST(ParakeetDictation, TheDictatedWordsNeverReachTheSystemLog) {
    ASSERT_NO_FATAL_FAILURE(installFixtureModels());
    std::mutex mutex;
    std::vector<std::string> systemLog;
    DebugLog::setSystemLogSink([&](std::string_view message) {
        const std::lock_guard lock(mutex);
        systemLog.emplace_back(message);
    });
    testenv::LogCapture file;

    ControllerRig rig(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    ParakeetTranscriber parakeet(*rig.settings, makeTessaroParakeetEngine());
    AppController& controller = rig.make(nullptr, &parakeet);
    ASSERT_NO_FATAL_FAILURE(dictate(rig, controller, parakeet));
    ASSERT_EQ(controller.lastResult()->rawText, "hello world, как дела?");
    DebugLog::flush();
    DebugLog::setSystemLogSink(nullptr);

    const auto holdsWords = [](const std::string& line) {
        return line.find("hello") != std::string::npos || line.find("дела") != std::string::npos;
    };
    const std::lock_guard lock(mutex);
    EXPECT_THAT(systemLog, Contains(HasSubstr(testenv::supportlines::kParakeetDone)))
        << "the echo was observed";
    EXPECT_THAT(systemLog, Not(Contains(Truly(holdsWords))));
    EXPECT_THAT(file.messages(), Contains(Truly(holdsWords))) << "the file keeps the words";
}
