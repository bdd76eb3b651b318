// The Whisper transcriber on the real engine with the tiny fixture folder (see
// tests/fixtures/README.md: the audio level picks what the model says), and on engines that
// fail or hold their calls, for the loading, prompt, cutting and streaming rules.

#include "transcription/WhisperTranscriber.h"

#include "../Sonabel/WhisperFixture.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using whisperfixture::append;
using whisperfixture::audio;
using Range = std::pair<std::size_t, std::size_t>;

namespace {

// Samples and prompt use of one call to the pipeline.
using Pass = std::pair<std::size_t, bool>;

// Holds every transcribe call until released, to catch a turn in flight.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        waiting_ += 1;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        waiting_ -= 1;
    }
    int waiting() const { return waiting_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::atomic<int> waiting_{0};
};

class GatedPipeline : public WhisperPipeline {
public:
    GatedPipeline(std::shared_ptr<WhisperPipeline> inner, Gate& gate)
        : inner_(std::move(inner)), gate_(gate) {}
    std::optional<std::vector<int>> encode(const std::string& text) const override {
        return inner_->encode(text);
    }
    sonabel::WhisperResult<std::vector<std::string>> transcribe(
        std::span<const float> samples, const sonabel::DecodingOptions& options,
        std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            passes_.emplace_back(samples.size(), options.promptTokens.has_value());
        }
        gate_.pass();
        calls += 1;
        if (failing) {
            return sonabel::WhisperError::make(sonabel::WhisperError::Kind::decodingFailed,
                                               "decoder gave no logits");
        }
        return inner_->transcribe(samples, options, stop);
    }
    // Every call so far (recorded before the gate), oldest first.
    std::vector<Pass> passes() const {
        std::lock_guard lock(mutex_);
        return passes_;
    }
    void clearPasses() {
        std::lock_guard lock(mutex_);
        passes_.clear();
    }
    std::atomic<int> calls{0};
    std::atomic<bool> failing{false};

private:
    std::shared_ptr<WhisperPipeline> inner_;
    Gate& gate_;
    mutable std::mutex mutex_;
    std::vector<Pass> passes_;
};

// The real engine on the fixture folder, with switches for failures.
class FixtureEngine : public WhisperEngine {
public:
    sonabel::WhisperResult<std::filesystem::path> download(const std::string& variant,
                                                           const Progress& progress,
                                                           std::stop_token) override {
        downloads += 1;
        lastVariant = variant;
        if (variant.rfind("slow", 0) == 0) {
            slowGate.pass();
        }
        if (progress) {
            progress(0.5);
            progress(1.0);
        }
        if (variant.find("missing") != std::string::npos) {
            return sonabel::WhisperError::make(sonabel::WhisperError::Kind::download,
                                               "not on the hub");
        }
        return whisperfixture::exportFolder();
    }
    sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> create(
        const sonabel::SonabelConfig& config, std::stop_token stop) override {
        std::lock_guard lock(mutex_);
        configs.push_back(config);
        const std::string name = config.model.value_or("");
        if (config.modelFolder && name.find("broken-folder") != std::string::npos) {
            return sonabel::WhisperError::make(sonabel::WhisperError::Kind::modelsUnavailable,
                                               "broken folder");
        }
        if (!config.modelFolder && name.find("bad") != std::string::npos) {
            return sonabel::WhisperError::make(sonabel::WhisperError::Kind::modelsUnavailable,
                                               "B failed too");
        }
        sonabel::SonabelConfig local = config;
        local.modelFolder = whisperfixture::exportFolder();
        local.download = false;
        local.computeOptions = whisperfixture::cpuOnly();
        auto made = real_.create(local, stop);
        if (!made.ok()) {
            return made.error();
        }
        auto gated = std::make_shared<GatedPipeline>(*made, gate);
        pipelines.push_back(gated);
        return std::shared_ptr<WhisperPipeline>(gated);
    }

    std::atomic<int> downloads{0};
    std::string lastVariant;
    std::vector<sonabel::SonabelConfig> configs;
    std::vector<std::shared_ptr<GatedPipeline>> pipelines;
    Gate gate;
    Gate slowGate;

private:
    std::mutex mutex_;
    SonabelEngine real_;
};

class Whisper : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.setModelName("tiny");
        settings_.setLanguage("ru");
        settings_.setPunctuationPrompt(false);
        engine_ = std::make_shared<FixtureEngine>();
        transcriber_ = std::make_unique<WhisperTranscriber>(settings_, engine_,
                                                            WhisperTranscriber::Options{5ms, 20ms});
    }
    void TearDown() override {
        engine_->gate.open();
        engine_->slowGate.open();
        transcriber_.reset();
    }

    bool ready() {
        transcriber_->ensureLoaded();
        return testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); },
                                  20s);
    }

    std::optional<std::string> recognise(Samples samples) {
        std::optional<std::string> text;
        transcriber_->transcribe(std::move(samples), [&](std::string t) { text = std::move(t); });
        testenv::waitUntil([&] { return text.has_value(); }, 30s);
        return text;
    }

    std::optional<std::string> finish(Samples samples) {
        std::optional<std::string> text;
        transcriber_->finishStreaming(std::move(samples),
                                      [&](std::string t) { text = std::move(t); });
        testenv::waitUntil([&] { return text.has_value(); }, 30s);
        return text;
    }

    AppSettings settings_;
    std::shared_ptr<FixtureEngine> engine_;
    std::unique_ptr<WhisperTranscriber> transcriber_;
};

// Speech at `level` with 0.2 s gaps every 3 s: pauses too short to cut at.
Samples speechWithoutPauses(double seconds, int level) {
    Samples samples;
    while (samples.size() < seconds * 16000) {
        append(samples, 2.8, level);
        append(samples, 0.2, 0);
    }
    samples.resize(static_cast<std::size_t>(seconds * 16000));
    return samples;
}

TEST(PreChunk, PiecesOfAboutTwelveSecondsCutAtPauses) {
    EXPECT_THAT(WhisperTranscriber::preChunk(audio(13.0, 8)), ElementsAre(Pair(0u, 208000u)));
    // 13.1 s with a pause at 11.0-11.5 s: the cut is the middle of the pause.
    Samples paused = audio(11.0, 8);
    append(paused, 0.5, 0);
    append(paused, 1.6, 9);
    const auto pieces = WhisperTranscriber::preChunk(paused);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_GE(pieces[0].second, 160000u);
    EXPECT_LE(pieces[0].second, 224000u);
    EXPECT_NEAR(static_cast<double>(pieces[0].second), 11.25 * 16000, 1600);
    EXPECT_EQ(pieces[1], Range(pieces[0].second, paused.size()));
    // 13.1 s of speech without a pause: the default cut at 12 s.
    EXPECT_THAT(WhisperTranscriber::preChunk(audio(13.1, 8)),
                ElementsAre(Pair(0u, 192000u), Pair(192000u, 209600u)));
    // 30 s with no pause longer than 0.2 s: cuts at 12 s and 24 s.
    EXPECT_THAT(WhisperTranscriber::preChunk(speechWithoutPauses(30.0, 8)),
                ElementsAre(Pair(0u, 192000u), Pair(192000u, 384000u), Pair(384000u, 480000u)));
    // A pause of three frames (0.3 s) is long enough.
    Samples shortPause = audio(12.5, 8);
    append(shortPause, 0.3, 0);
    append(shortPause, 2.0, 8);
    const auto cut = WhisperTranscriber::preChunk(shortPause);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_NE(cut[0].second, 192000u);
    EXPECT_GT(cut[0].second, 200000u);
}

TEST_F(Whisper, LoadsThroughTheDownloadedFolder) {
    std::vector<ModelState> states;
    QObject::connect(transcriber_.get(), &ISpeechTranscriber::stateChanged,
                     [&](const ModelState& s) { states.push_back(s); });
    ASSERT_TRUE(ready());
    EXPECT_THAT(states, Contains(ModelState::downloading(0.5)));
    EXPECT_EQ(states.front(), ModelState::loading());
    EXPECT_EQ(engine_->lastVariant, "tiny");
    ASSERT_EQ(engine_->configs.size(), 1u) << "configuration A only";
    EXPECT_EQ(engine_->configs[0].modelFolder, whisperfixture::exportFolder());
    EXPECT_FALSE(engine_->configs[0].download);
    EXPECT_EQ(settings_.lastSuccessfulModelId(), "tiny");
    EXPECT_GT(settings_.lastSuccessfulLoadAt(), 1.7e9);
    // The prompt is the tokenizer's ids for " " + the text, without the ids it adds.
    ASSERT_FALSE(transcriber_->punctuationPromptTokens().empty());
    for (int id : transcriber_->punctuationPromptTokens()) {
        EXPECT_LT(id, 50000);
    }
}

TEST_F(Whisper, DownloadSizeFollowsTheChosenModel) {
    struct Case {
        WhisperModelChoice choice;
        std::int64_t bytes;
    };
    for (const Case& c : {Case{WhisperModelChoice::largeV3TurboQuantized, 632'000'000},
                          Case{WhisperModelChoice::small, 480'000'000}}) {
        settings_.setModelName(std::string(rawValue(c.choice)));
        EXPECT_EQ(transcriber_->downloadBytes(), c.bytes) << rawValue(c.choice);
    }
    settings_.setModelName("tiny");
    EXPECT_EQ(transcriber_->downloadBytes(), std::nullopt) << "a name outside the choices";
}

TEST_F(Whisper, FallsBackToTheEngineOwnDownloadOnce) {
    for (const char* name : {"missing-tiny", "broken-folder-tiny"}) {
        SetUp();
        testenv::LogCapture log;
        settings_.setModelName(name);
        ASSERT_TRUE(ready()) << name;
        ASSERT_EQ(engine_->configs.size(), std::string(name) == "missing-tiny" ? 1u : 2u);
        const auto& b = engine_->configs.back();
        EXPECT_TRUE(b.download);
        EXPECT_FALSE(b.modelFolder);
        EXPECT_EQ(b.model, name);
        int fallbackLines = 0;
        for (const auto& line : log.messages()) {
            fallbackLines += line.find(testenv::supportlines::kWhisperDownloadFailed) == 0;
        }
        EXPECT_EQ(fallbackLines, 1) << name;
    }
}

TEST_F(Whisper, FailedLoadIsAnErrorStateAndRecognitionGivesNothing) {
    settings_.setModelName("missing-bad");
    transcriber_->ensureLoaded();
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return transcriber_->state().kind == ModelState::Kind::error; }, 20s));
    EXPECT_EQ(transcriber_->state().message, "B failed too");
    // The request answers at once with nothing, even though the new attempt it starts
    // (for a model that loads) would have recognised the audio.
    settings_.setModelName("tiny");
    EXPECT_EQ(recognise(audio(3.0, 2)), "");
    EXPECT_TRUE(
        testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }, 20s));
    EXPECT_EQ(recognise(audio(3.0, 2)), "Привет, мир.");
}

TEST_F(Whisper, OnlyTheCurrentLoadWritesTheState) {
    // The first load (a model that will fail) is held in its download; the user picks
    // another model meanwhile.
    engine_->slowGate.close();
    settings_.setModelName("slow-missing-bad");
    transcriber_->ensureLoaded();
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->slowGate.waiting() == 1; }));
    settings_.setModelName("tiny");
    transcriber_->reloadIfModelChanged();
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->downloads == 1; }));
    engine_->slowGate.open();
    ASSERT_TRUE(
        testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }, 20s));
    // The stale load finished with its failure first: loads share one worker, so whatever it
    // posted was delivered before the ready state, and none of it may show.
    EXPECT_EQ(transcriber_->state(), ModelState::ready());
    EXPECT_EQ(recognise(audio(2.0, 2)), "Привет, мир.");
}

TEST_F(Whisper, RecognisesKnownTextsAndShortAnswers) {
    ASSERT_TRUE(ready());
    struct Case {
        double seconds;
        int level;
        const char* text;
    };
    const std::vector<Case> cases = {
        {3.0, 2, "Привет, мир."},
        {0.5, 4, "Да."},  // under the engine's 1 s clip time: padded so that it counts
        {1.0, 4, "Да."},
        {0.2, 4, ""},  // under 0.25 s: not recognised at all
        {2.0, 0, ""},  // silence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recognise(audio(c.seconds, c.level)), c.text) << c.seconds << " s at " << c.level;
    }
    // Long audio goes in pieces and the texts are joined.
    Samples twoPieces = audio(11.0, 8);
    append(twoPieces, 0.5, 0);
    append(twoPieces, 4.0, 9);
    EXPECT_EQ(recognise(twoPieces), "Первый кусок. Второй кусок.");
}

TEST_F(Whisper, ProcessingTimeIsResetForEveryRecognition) {
    ASSERT_TRUE(ready());
    ASSERT_EQ(recognise(audio(3.0, 2)), "Привет, мир.");
    EXPECT_GT(transcriber_->lastProcessingMs(), 0);
    // Too short to recognise: the previous time must not stay.
    ASSERT_EQ(recognise(audio(0.1, 2)), "");
    EXPECT_EQ(transcriber_->lastProcessingMs(), 0);
}

// A recognition whose every piece failed says why, so that a caller can tell it from
// silence; the next recognition starts clean.
TEST_F(Whisper, FailedRecognitionIsToldApartFromSilence) {
    ASSERT_TRUE(ready());
    ASSERT_EQ(recognise(audio(2.0, 0)), "");
    EXPECT_EQ(transcriber_->lastFailure(), "") << "silence is no failure";

    engine_->pipelines.back()->failing = true;
    Samples twoPieces = audio(11.0, 8);
    append(twoPieces, 0.5, 0);
    append(twoPieces, 4.0, 9);
    ASSERT_EQ(recognise(twoPieces), "");
    EXPECT_THAT(transcriber_->lastFailure(), HasSubstr("decoder gave no logits"));

    engine_->pipelines.back()->failing = false;
    ASSERT_EQ(recognise(audio(3.0, 2)), "Привет, мир.");
    EXPECT_EQ(transcriber_->lastFailure(), "");
}

TEST_F(Whisper, LanguageSetting) {
    ASSERT_TRUE(ready());
    for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
             {"ru", "Привет, мир."}, {"auto", "Привет, мир."}, {"en", "Hello, world."}}) {
        settings_.setLanguage(language);
        EXPECT_EQ(recognise(audio(3.0, 2)), text) << language;
    }
    settings_.setLanguage("auto");
    EXPECT_EQ(recognise(audio(3.0, 3)), "Hello world.");
    const auto options = WhisperTranscriber::decodingOptions("auto", false, {});
    EXPECT_FALSE(options.language);
    EXPECT_TRUE(options.detectsLanguage());
}

TEST_F(Whisper, PromptAndRetryWithoutIt) {
    settings_.setPunctuationPrompt(true);
    ASSERT_TRUE(ready());
    GatedPipeline& pipeline = *engine_->pipelines.back();
    pipeline.clearPasses();
    EXPECT_EQ(recognise(audio(3.0, 2)), "Привет, мир.");
    EXPECT_THAT(pipeline.passes(), ElementsAre(Pass{48000, true}));
    // The fixture's script 6 says nothing behind a prompt: decoded again without it.
    EXPECT_EQ(recognise(audio(3.0, 6)), "Без подсказки.");
    EXPECT_THAT(pipeline.passes(),
                ElementsAre(Pass{48000, true}, Pass{48000, true}, Pass{48000, false}));

    const auto withPrompt = WhisperTranscriber::decodingOptions("ru", true, {5, 6});
    EXPECT_EQ(withPrompt.promptTokens, (std::vector<int>{5, 6}));
    EXPECT_FALSE(withPrompt.compressionRatioThreshold);
    EXPECT_FALSE(withPrompt.noSpeechThreshold);
    const auto without = WhisperTranscriber::decodingOptions("ru", false, {5, 6});
    EXPECT_FALSE(without.promptTokens);
    EXPECT_EQ(without.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(without.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(without.noSpeechThreshold, 0.95f);
}

TEST_F(Whisper, BlocklistedSentencesAreRemoved) {
    ASSERT_TRUE(ready());
    settings_.setHallucinationBlocklist("Как дела?");
    Samples samples = audio(11.0, 2);
    append(samples, 0.5, 0);
    append(samples, 3.0, 7);
    EXPECT_EQ(recognise(samples), "Привет, мир.");
}

// A recording that grows while the key is held: three pieces with pauses at 11 s and 23 s.
Samples threePieces() {
    Samples samples = audio(11.0, 8);
    append(samples, 0.5, 0);
    append(samples, 11.5, 9);
    append(samples, 0.5, 0);
    append(samples, 4.0, 10);
    return samples;
}

TEST_F(Whisper, StreamingCommitsPiecesAndLeavesOnlyTheTail) {
    ASSERT_TRUE(ready());
    const Samples whole = threePieces();
    const std::string expected = "Первый кусок. Второй кусок. Третий кусок.";
    ASSERT_EQ(recognise(whole), expected);
    const auto pieces = WhisperTranscriber::preChunk(whole);
    ASSERT_EQ(pieces.size(), 3u);

    GatedPipeline& pipeline = *engine_->pipelines.back();
    pipeline.clearPasses();
    std::size_t available = 0;
    transcriber_->startStreaming([&] {
        available = std::min(whole.size(), available + 32000);  // 2 s more at every look
        return Samples(whole.begin(), whole.begin() + static_cast<long>(available));
    });
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return transcriber_->streamCommittedSamples() == pieces[1].second; }, 30s))
        << transcriber_->streamCommittedSamples();
    EXPECT_EQ(finish(whole), expected);
    // The commits sit where cutting the whole recording puts them; only the last piece is left
    // for the release.
    EXPECT_THAT(pipeline.passes(), ElementsAre(Pass{pieces[0].second, false},
                                               Pass{pieces[1].second - pieces[0].second, false},
                                               Pass{whole.size() - pieces[1].second, false}));
    EXPECT_GT(transcriber_->lastProcessingMs(), 0);
}

TEST_F(Whisper, ShortDictationIsAllTail) {
    ASSERT_TRUE(ready());
    GatedPipeline& pipeline = *engine_->pipelines.back();
    pipeline.clearPasses();
    const Samples samples = audio(5.0, 9);
    int looks = 0;  // the stream looks from the main thread
    transcriber_->startStreaming([&] {
        ++looks;
        return samples;
    });
    // The stream looked a few times and found no piece to commit.
    ASSERT_TRUE(testenv::waitUntil([&] { return looks >= 3; }));
    EXPECT_EQ(transcriber_->streamCommittedSamples(), 0u);
    EXPECT_EQ(finish(samples), "Второй кусок.");
    EXPECT_THAT(pipeline.passes(), ElementsAre(Pass{80000, false}));
    // A tail of under a second still counts.
    transcriber_->startStreaming([&] { return samples; });
    EXPECT_EQ(finish(audio(0.6, 4)), "Да.");
    // Without a stream the whole recording is recognised.
    EXPECT_EQ(finish(audio(3.0, 2)), "Привет, мир.");
}

TEST_F(Whisper, ReleaseWaitsForThePieceInProgressAndKeepsIt) {
    ASSERT_TRUE(ready());
    GatedPipeline& pipeline = *engine_->pipelines.back();
    pipeline.clearPasses();
    Samples samples = audio(12.5, 8);
    append(samples, 0.5, 0);
    append(samples, 1.5, 9);
    engine_->gate.close();
    transcriber_->startStreaming([&] { return samples; });
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->gate.waiting() == 1; }, 10s));
    std::optional<std::string> text;
    transcriber_->finishStreaming(samples, [&](std::string t) { text = std::move(t); });
    engine_->gate.open();
    ASSERT_TRUE(testenv::waitUntil([&] { return text.has_value(); }, 30s));
    EXPECT_EQ(*text, "Первый кусок. Второй кусок.");
    // The release waited for the piece and decoded only what follows it, not the whole
    // recording again.
    const std::size_t cut = WhisperTranscriber::chooseCut(samples, 0);
    EXPECT_THAT(pipeline.passes(),
                ElementsAre(Pass{cut, false}, Pass{samples.size() - cut, false}));
}

TEST_F(Whisper, CancelledTurnWritesNothing) {
    ASSERT_TRUE(ready());
    GatedPipeline& pipeline = *engine_->pipelines.back();
    pipeline.clearPasses();
    const Samples first = audio(13.0, 8);
    engine_->gate.close();
    transcriber_->startStreaming([&] { return first; });
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->gate.waiting() == 1; }, 10s));
    // Esc, then a quick new dictation while the old piece is still being decoded.
    transcriber_->cancelStreaming();
    const Samples second = audio(4.0, 9);
    transcriber_->startStreaming([&] { return second; });
    engine_->gate.open();
    // Recognitions share the one decode worker: this answer comes after the old piece's.
    EXPECT_EQ(recognise(audio(3.0, 2)), "Привет, мир.");
    // Had the old piece been kept, the release would find the new recording already covered
    // and decode no tail.
    EXPECT_EQ(finish(second), "Второй кусок.");
    EXPECT_THAT(pipeline.passes(), ElementsAre(Pass{WhisperTranscriber::chooseCut(first, 0), false},
                                               Pass{48000, false}, Pass{64000, false}));
}

}  // namespace
