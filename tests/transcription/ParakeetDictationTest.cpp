// A whole dictation with the Parakeet engine: the controller on fakes, the real transcriber
// and engine on the fixture set installed in the default model folder.

#include "Common/DebugLog.h"
#include "Tessaro/AsrManager.h"
#include "Tessaro/ChunkProcessor.h"
#include "Tessaro/ParakeetFixture.h"
#include "core/AppController.h"
#include "core/WavReader.h"
#include "fakes/ControllerFakes.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "transcription/ParakeetTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Truly;

namespace {

// Installs the fixture set where the application looks for it, with nothing to fetch.
void installFixtureModels() {
    // The tests rely on XDG_DATA_HOME being set. A failed ASSERT ends this helper, and the
    // caller's ASSERT_NO_FATAL_FAILURE then stops the test.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const auto folder = std::filesystem::path(data) / "Tessaro" / "Models" / "parakeet-tdt-0.6b-v3";
    // Removing the folder first keeps a stale or partial set from an earlier test from mixing with
    // the fixture copy.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3",
                          folder, std::filesystem::copy_options::recursive);
}

// "hello world, как дела?" over 2 s, one symbol per 1280-sample frame.
Samples fixtureSpeech() {
    // 25 frames of 1280 samples make 32,000 samples. Each listed frame is filled with the level
    // symbol/64; for example, frame 7 gets 9/64 = 0.140625. All other frames stay at 0.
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
    // The press must switch the controller to recording at once, before the release.
    ASSERT_EQ(controller.state().kind, AppController::State::Kind::recording);
    rig.hotkeys.release();
    // A result being set marks the end of the dictation. On timeout, the transcriber's state is
    // printed to show whether the model loaded.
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
    // Removed after the dictation so the unreachable address does not carry into later tests in
    // this process.
    unsetenv("REGISTRY_URL");

    EXPECT_EQ(parakeet.state(), ModelState::ready());
    EXPECT_EQ(controller.lastResult()->rawText, "hello world, как дела?");
    EXPECT_FALSE(controller.lastResult()->finalText.empty());
    // The processing time in the result must be the transcriber's own measurement.
    EXPECT_EQ(controller.lastResult()->processingMs, parakeet.lastProcessingMs());
    EXPECT_TRUE(rig.journal.has("clipboard.set(" + controller.lastResult()->finalText + ")"))
        << "the text must reach the clipboard";
}

// The debug log is the user's own file and keeps the words; the system log is read by other
// programs and must never see them.
TEST(ParakeetDictation, TheDictatedWordsNeverReachTheSystemLog) {
    ASSERT_NO_FATAL_FAILURE(installFixtureModels());
    std::mutex mutex;
    std::vector<std::string> systemLog;
    // The sink may be called from any logging thread, so it appends under the mutex; the same
    // mutex is held while the lines are read below.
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
    // Flushing before the sink is removed lets queued lines reach it. Removing it afterwards stops
    // the lambda, which captures locals, from being called once they are gone.
    DebugLog::flush();
    DebugLog::setSystemLogSink(nullptr);

    const auto holdsWords = [](const std::string& line) {
        return line.find("hello") != std::string::npos || line.find("дела") != std::string::npos;
    };
    const std::lock_guard lock(mutex);
    // Requiring the done line first keeps an empty system log from passing the word check by
    // default.
    EXPECT_THAT(systemLog, Contains(HasSubstr(testenv::supportlines::kParakeetDone)))
        << "the echo was observed";
    EXPECT_THAT(systemLog, Not(Contains(Truly(holdsWords))));
    EXPECT_THAT(file.messages(), Contains(Truly(holdsWords))) << "the file keeps the words";
}

namespace {

// Fixture speech of `seconds`: a word every two to six frames (seeded), with blanks and
// tokens of other durations between them, and a second of silence at the end.
std::vector<int> speechSymbols(int seconds, unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<int> words = {1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 17, 18, 20, 24, 27, 28};
    const std::vector<int> others = {40, 41, 42, 43, 44, 45};
    // Holds seconds × 25 / 2 symbols, that is 12.5 per second. The fixture audio gives each symbol
    // 1280 samples, so 40 s gives 500 symbols and 640,000 samples. Every symbol starts at 0.
    std::vector<int> symbols(static_cast<std::size_t>(seconds) * 25 / 2, 0);
    // Starts at symbol 2 and steps 2 to 6 symbols at a time. The last 13 symbols, about 1.04 s,
    // stay 0 to form the trailing silence.
    for (std::size_t f = 2; f + 13 < symbols.size(); f += 2 + random() % 5) {
        symbols[f] =
            random() % 5 == 0 ? others[random() % others.size()] : words[random() % words.size()];
    }
    return symbols;
}

// A 16-bit mono 16 kHz WAV file of the samples (the fixture's levels k/64 are exact in it).
std::filesystem::path writeWav(const std::filesystem::path& file, const Samples& samples) {
    std::ofstream out(file, std::ios::binary);
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.put(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    // Two bytes per 16-bit sample. The RIFF size counts the 36 header bytes that follow it plus
    // the data.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(16000, 4);
    // The byte rate is 16,000 × 2 = 32,000, followed by a block size of 2 bytes and 16 bits per
    // sample.
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    for (float sample : samples) {
        // Scaling by 32768 maps a level k/64 exactly to k × 512. The unsigned cast keeps the
        // two's-complement bits that put then writes little-endian.
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32768.0f))),
            2);
    }
    return file;
}

std::optional<std::string> recogniseWhole(ParakeetTranscriber& parakeet, Samples samples) {
    std::optional<std::string> text;
    parakeet.transcribe(std::move(samples), [&](std::string t) { text = std::move(t); });
    // The wait result is ignored here: on timeout nullopt comes back and the caller's ASSERT
    // reports it.
    testenv::waitUntil([&] { return text.has_value(); }, std::chrono::seconds(30));
    return text;
}

// Where the chunks that no audio after `total` samples can change end (0: none).
std::size_t settledEnd(std::size_t total) {
    // A recording no longer than one window has no chunk that could be final before the end.
    if (total <= static_cast<std::size_t>(tessaro::AsrManager::kWindowSamples)) {
        return 0;
    }
    const auto plan = tessaro::ChunkProcessor::plan(total, tessaro::ASRConfig::defaultConfig(),
                                                    tessaro::AsrManager::kChunkOverlapSeconds,
                                                    tessaro::AsrManager::kSamplesPerFrame);
    // Every chunk up to the end of the second-to-last one is fixed, while the last may still
    // change as audio arrives. Fewer than two chunks gives 0.
    return plan.size() < 2 ? 0 : plan[plan.size() - 2].end;
}

}  // namespace

TEST(ParakeetDictation, ChunksRecognisedWhileHeldGiveTheTextOfTheWholeRecording) {
    ASSERT_NO_FATAL_FAILURE(installFixtureModels());
    testenv::LogCapture log;
    AppSettings settings(
        QString::fromStdString((testenv::freshDir("settings") / "Q.conf").string()));
    ParakeetTranscriber parakeet(settings, makeTessaroParakeetEngine(),
                                 ParakeetTranscriber::Options{std::chrono::milliseconds(20)});
    parakeet.ensureLoaded();
    ASSERT_TRUE(testenv::waitUntil([&] { return parakeet.state() == ModelState::ready(); },
                                   std::chrono::seconds(30)));
    EXPECT_TRUE(log.contains("Parakeet: warmed up in")) << "the first dictation pays no first call";

    const auto folder = testenv::freshDir("held-wavs");
    struct Case {
        int seconds;
        std::size_t keptChunks;
    };
    // keptChunks is the number of chunks recognised during streaming that the log must report as
    // reused. A 5 s recording keeps none.
    for (const Case c : {Case{5, 0}, Case{20, 1}, Case{40, 2}, Case{70, 5}}) {
        // The seed depends on the length, so each case speaks different symbols.
        Samples speech = parakeetfixture::audio(speechSymbols(c.seconds, 3u + c.seconds));
        // Padded with silence to exactly the length. The WAV round trip then gives both paths the
        // same samples as the reader produces them.
        speech.resize(static_cast<std::size_t>(c.seconds) * 16000, 0.0f);
        const auto wav = writeWav(folder / (std::to_string(c.seconds) + "s.wav"), speech);
        const WavReader::Result read = WavReader::read(wav);
        ASSERT_TRUE(read.ok()) << read.error;
        const Samples& whole = read.samples;
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(c.seconds) * 16000);

        const auto afterRelease = recogniseWhole(parakeet, whole);
        ASSERT_TRUE(afterRelease.has_value());
        // Requires at least 5 bytes of text per second, so output from silence alone fails.
        EXPECT_GT(afterRelease->size(), static_cast<std::size_t>(c.seconds) * 5);

        // The recorder gives 2 s more at every look; the release brings the last second.
        std::size_t available = 0;
        int looks = 0;
        parakeet.startStreaming([&] {
            ++looks;
            // Each look adds 32,000 samples, capped at one second short of the whole. For 5 s that
            // cap is 64,000, so the looks give 32,000, then 64,000, then 64,000 again.
            available = std::min(whole.size() - 16000, available + 32000);
            return Samples(whole.begin(), whole.begin() + static_cast<long>(available));
        });
        // The settled end is computed for the audio the stream will see, not for the whole
        // recording.
        const std::size_t expected = settledEnd(whole.size() - 16000);
        ASSERT_TRUE(testenv::waitUntil(
            [&] {
                // Waits until the settled point matches, the stream has seen all it will get, and
                // more than three looks have happened, so streaming has reached its last state
                // before the release.
                return parakeet.streamSettledSamples() == expected &&
                       available == whole.size() - 16000 && looks > 3;
            },
            std::chrono::seconds(30)))
            << c.seconds << " s: " << parakeet.streamSettledSamples() << " of " << expected;
        // Marks the log so the check below only sees lines written while finishing.
        log.mark();
        std::optional<std::string> whileHeld;
        // Finishing gets the whole recording, including the last second the stream never saw.
        parakeet.finishStreaming(whole, [&](std::string t) { whileHeld = std::move(t); });
        ASSERT_TRUE(
            testenv::waitUntil([&] { return whileHeld.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(*whileHeld, *afterRelease) << c.seconds << " s";
        if (c.keptChunks > 0) {
            EXPECT_TRUE(log.contains("Parakeet: " + std::to_string(c.keptChunks) +
                                     " chunk(s) recognised while held were kept"))
                << c.seconds << " s";
        }
    }
}

// The setting "Распознавать во время записи" serves Parakeet too: the controller starts the
// stream at the press, and the released text is the one of the whole recording.
TEST(ParakeetDictation, TheControllerRecognisesWhileHeldWhenTheSettingIsOn) {
    ASSERT_NO_FATAL_FAILURE(installFixtureModels());
    for (const bool eager : {true, false}) {
        ControllerRig rig(
            QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
        rig.settings->setAutoPaste(false);
        rig.settings->setEagerTranscription(eager);
        ParakeetTranscriber parakeet(*rig.settings, makeTessaroParakeetEngine(),
                                     ParakeetTranscriber::Options{std::chrono::milliseconds(20)});
        AppController& controller = rig.make(nullptr, &parakeet);
        rig.recorder.samples = parakeetfixture::audio(speechSymbols(40, 9));
        // The expected text comes from recognising the whole recording with the same transcriber
        // before the dictation.
        const auto expected = recogniseWhole(parakeet, rig.recorder.samples);
        ASSERT_TRUE(expected.has_value());

        rig.hotkeys.press();
        ASSERT_EQ(controller.state().kind, AppController::State::Kind::recording);
        // The controller starts streaming at the press only when the setting is on.
        EXPECT_EQ(parakeet.isStreaming(), eager);
        if (eager) {
            ASSERT_TRUE(testenv::waitUntil(
                [&] { return parakeet.streamSettledSamples() == settledEnd(640000); },
                std::chrono::seconds(30)));
        }
        rig.hotkeys.release();
        ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); },
                                       std::chrono::seconds(30)));
        EXPECT_EQ(controller.lastResult()->rawText, *expected) << "eager=" << eager;
    }
}
