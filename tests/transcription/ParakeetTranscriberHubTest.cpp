// The Parakeet transcriber with the real engine, fetching the fixture set from the local
// model hub into its default folder (below the test's private data folder).

#include "core/AppSettings.h"
#include "support/LocalModelHub.h"
#include "support/TestEnvironment.h"
#include "transcription/ParakeetTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::ElementsAre;

namespace {

// Runs the transcriber end to end with the real engine, against a local model hub that serves the
// fixture set. The test clears the hub client's environment, seeds a fresh hub folder with the
// fixture repository, and points REGISTRY_URL at the hub. It then loads the model and checks the
// sequence of states. It checks that the download reached the default models folder under
// XDG_DATA_HOME. Last, it transcribes synthetic frames and compares the text.
std::filesystem::path fixtureSet() {
    return testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3";
}

// One symbol per 1280-sample frame (see tests/fixtures/README.md).
Samples speech(const std::vector<std::pair<int, int>>& marks, int frames) {
    // The buffer holds frames × 1280 zero samples, so 38 frames give 48640 samples.
    Samples samples(static_cast<std::size_t>(frames) * 1280, 0.0f);
    for (const auto& [frame, symbol] : marks) {
        // Each mark fills its whole frame with symbol/64; for example {3, 1} sets samples 3840 to
        // 5119 to 0.015625.
        std::fill_n(samples.begin() + frame * 1280, 1280, static_cast<float>(symbol) / 64.0f);
    }
    return samples;
}

// Consecutive equal kinds become one: "downloading(0.10)", "downloading(0.50)" -> "downloading".
std::vector<std::string> kinds(const std::vector<ModelState>& states) {
    std::vector<std::string> out;
    for (const ModelState& s : states) {
        std::string kind = describe(s);
        // When there is no '(', find returns npos and substr keeps the whole string, so "ready"
        // stays "ready".
        kind = kind.substr(0, kind.find('('));
        if (out.empty() || out.back() != kind) {
            out.push_back(kind);
        }
    }
    return out;
}

}  // namespace

TEST(ParakeetTranscriberHub, FetchesLoadsAndRecognises) {
    // Clearing the client variables first stops a value inherited from the environment from
    // steering downloads away from this hub.
    testenv::LocalModelHub::clearClientVariables();
    const auto hubRoot = testenv::freshDir("hub");
    testenv::LocalModelHub::addRepository(hubRoot, "istupakov/parakeet-tdt-0.6b-v3-onnx",
                                          fixtureSet());
    testenv::LocalModelHub hub(hubRoot);
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    // Overwriting is on (the 1), so the loader fetches from this hub even if REGISTRY_URL was
    // already set.
    setenv("REGISTRY_URL", hub.url().c_str(), 1);

    AppSettings settings(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    ParakeetTranscriber transcriber(settings, makeTessaroParakeetEngine());
    // The state before loading is recorded by hand; that is why the expected kinds start with
    // "notLoaded", which no stateChanged signal reports here.
    std::vector<ModelState> states = {transcriber.state()};
    QObject::connect(&transcriber, &ISpeechTranscriber::stateChanged,
                     [&](const ModelState& s) { states.push_back(s); });

    transcriber.ensureLoaded();
    // Waiting for either ready or error keeps a failed download from using the whole 60 seconds.
    // The assertion after it then shows the error text.
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            return transcriber.state().kind == ModelState::Kind::ready ||
                   transcriber.state().kind == ModelState::Kind::error;
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(transcriber.state(), ModelState::ready()) << describe(transcriber.state());
    EXPECT_THAT(kinds(states),
                ElementsAre("notLoaded", "loading", "downloading", "loading", "ready"));
    // At least one request must have reached the hub, so the files did not come from somewhere
    // else.
    EXPECT_FALSE(hub.requests().empty());
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "Tessaro" / "Models" /
                                        "parakeet-tdt-0.6b-v3" / "decoder_joint-model.int8.onnx"));

    // "привет мир, hello world." over 3 s.
    std::optional<std::string> text;
    transcriber.transcribe(speech({{3, 1}, {5, 2}, {6, 5}, {9, 3}, {11, 4}, {12, 6}}, 38),
                           [&](std::string t) { text = std::move(t); });
    ASSERT_TRUE(testenv::waitUntil([&] { return text.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*text, "привет мир, hello world.");
    EXPECT_GE(transcriber.lastProcessingMs(), 0);
    // This runs only when every assertion above passed.
    unsetenv("REGISTRY_URL");
}
