// The recogniser on the fixture set: the single pass, the chunked path and its seams, and
// the token-to-text, timing and confidence steps.

#include "Tessaro/AsrManager.h"
#include "Tessaro/ChunkProcessor.h"
#include "Tessaro/ParakeetFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <random>

using namespace tessaro;
using parakeetfixture::audio;
using parakeetfixture::tokenOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::unique_ptr<AsrManager> loadedManager(int workers = 4) {
    ASRConfig config;
    config.parallelChunkConcurrency = workers;
    auto manager = std::make_unique<AsrManager>(config);
    EXPECT_TRUE(manager->loadModels(parakeetfixture::models()).ok());
    return manager;
}

ASRResultOr<ASRResult> transcribe(AsrManager& manager, const std::vector<float>& samples) {
    auto state = TdtDecoderState::create(2);
    EXPECT_TRUE(state.ok());
    return manager.transcribe(samples, *state);
}

std::vector<int> ids(const ASRResult& result) {
    std::vector<int> out;
    for (const TokenTiming& t : *result.tokenTimings) {
        out.push_back(t.tokenId);
    }
    return out;
}

std::vector<int> frames(const ASRResult& result) {
    std::vector<int> out;
    for (const TokenTiming& t : *result.tokenTimings) {
        out.push_back(static_cast<int>(std::lround(t.startTime / 0.08)));
    }
    return out;
}

// A spoken script: words (symbols that decode to plain tokens) at seeded random frames
// with one to five silent frames between them, ending in silence.
struct Script {
    std::vector<int> symbols;
    std::vector<int> ids;
    std::vector<int> frames;
};

Script randomScript(std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> words;
    for (int s = 1; s <= 63; ++s) {
        if (s < 6 || (s > 8 && s < 40) || s > 45) {
            words.push_back(s);
        }
    }
    Script script;
    script.symbols.assign(frames, 0);
    for (std::size_t f = 2; f + 30 < frames; f += 2 + random() % 5) {
        const int symbol = words[random() % words.size()];
        script.symbols[f] = symbol;
        script.ids.push_back(tokenOf(symbol));
        script.frames.push_back(static_cast<int>(f));
    }
    return script;
}

}  // namespace

TEST(AsrManager, TenSecondsInOnePassGiveTheKnownTokens) {
    // 125 frames: "привет мир, hello world." then a pause, then "как дела?".
    const auto symbols = parakeetfixture::symbols(
        125, {{3, 1}, {5, 2}, {6, 5}, {9, 3}, {11, 4}, {12, 6}, {60, 9}, {62, 10}, {63, 7}});
    auto manager = loadedManager();
    auto result = transcribe(*manager, audio(symbols));
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_THAT(ids(*result), ElementsAre(101, 102, 105, 103, 104, 7883, 109, 110, 7952));
    EXPECT_THAT(frames(*result), ElementsAre(3, 5, 6, 9, 11, 12, 60, 62, 63));
    EXPECT_EQ(result->text, "привет мир, hello world. как дела?");
    EXPECT_DOUBLE_EQ(result->duration, 10.0);
    EXPECT_GT(result->confidence, 0.5f);
    EXPECT_LE(result->confidence, 1.0f);
    const TokenTiming& first = result->tokenTimings->front();
    EXPECT_EQ(first.token, " привет");
    EXPECT_DOUBLE_EQ(first.startTime, 0.24);
    EXPECT_DOUBLE_EQ(first.endTime, 0.32);
}

TEST(AsrManager, EncoderLengthMustBeAFrameCount) {
    using modelruntime::ElementType;
    struct Case {
        ElementType type;
        double value;
        std::optional<int> frames;
    };
    const Case cases[] = {
        {ElementType::int32, 188, 188},
        {ElementType::float32, 63, 63},
        {ElementType::float32, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {ElementType::float32, std::numeric_limits<double>::infinity(), std::nullopt},
        {ElementType::float64, 1e12, std::nullopt},
        {ElementType::float64, -1e12, std::nullopt},
    };
    for (const Case& c : cases) {
        auto array = modelruntime::MultiArray::create({1}, c.type);
        ASSERT_TRUE(array.ok());
        array->setValueAt(0, c.value);
        auto length = AsrManager::encoderSequenceLength(&*array);
        if (c.frames) {
            ASSERT_TRUE(length.ok()) << c.value;
            EXPECT_EQ(*length, *c.frames);
        } else {
            ASSERT_FALSE(length.ok()) << c.value;
            EXPECT_EQ(length.error().description(),
                      "ASR processing failed: Invalid encoder output length");
        }
    }
    EXPECT_FALSE(AsrManager::encoderSequenceLength(nullptr).ok());
}

TEST(AsrManager, MinimumLengthAndAvailability) {
    AsrManager empty;
    auto notLoaded = transcribe(empty, std::vector<float>(8000, 0.0f));
    ASSERT_FALSE(notLoaded.ok());
    EXPECT_EQ(notLoaded.error().description(),
              "AsrManager not initialized. Call initialize() first.");

    auto manager = loadedManager();
    auto tooShort = transcribe(*manager, std::vector<float>(4799, 0.0f));
    ASSERT_FALSE(tooShort.ok());
    EXPECT_EQ(tooShort.error().kind, ASRError::Kind::invalidAudioData);
    EXPECT_TRUE(transcribe(*manager, std::vector<float>(4800, 0.0f)).ok()) << "0.3 s is enough";
    auto shortest = transcribe(*manager, audio(parakeetfixture::symbols(4, {{1, 3}})));
    ASSERT_TRUE(shortest.ok());
    EXPECT_EQ(shortest->text, "hello");
    EXPECT_FLOAT_EQ(AsrManager::calculateConfidence(0, true, {}), 0.1f);

    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
}

TEST(AsrManager, AWindowIsEncodedAtItsOwnLength) {
    // No padding to a fixed window: the encoder sees the audio's own frames and no more.
    auto manager = loadedManager();
    for (int count : {4800, 80000, 239500, 240000}) {
        const auto samples = audio(parakeetfixture::symbols(188, {{1, 3}}));
        auto state = TdtDecoderState::create(2);
        ASSERT_TRUE(state.ok());
        AsrManager::WindowRequest request;
        request.samples = samples.data();
        request.count = static_cast<std::size_t>(count);
        auto window = manager->executeMLInference(request, *state, {});
        ASSERT_TRUE(window.ok()) << window.error().description();
        const int frames = (count + 1279) / 1280;
        EXPECT_EQ(window->encodedFrames, frames) << count;
        EXPECT_EQ(window->encoderSequenceLength, frames) << count;
        EXPECT_EQ(window->hypothesis.ySequence, (std::vector<int>{103})) << count;
    }
}

TEST(AsrManager, OneWindowIsOnePassOneSampleMoreIsChunked) {
    auto manager = loadedManager();
    std::vector<double> progress;
    std::mutex mutex;
    manager->setProgressHandler([&](double p) {
        std::lock_guard lock(mutex);
        progress.push_back(p);
    });
    ASSERT_TRUE(transcribe(*manager, std::vector<float>(240000, 0.0f)).ok());
    EXPECT_THAT(progress, IsEmpty()) << "one pass reports no chunk progress";

    std::vector<float> longer(250000, 0.0f);
    ASSERT_TRUE(transcribe(*manager, longer).ok());
    EXPECT_THAT(progress, ElementsAre(0.0, 238080.0 / 250000.0, 1.0));

    const auto chunks = ChunkProcessor(longer).plan(manager->config());
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].start, 0u);
    EXPECT_EQ(chunks[0].end, 238080u);
    EXPECT_FALSE(chunks[0].isLast);
    EXPECT_EQ(chunks[1].start - chunks[1].context, 204800u);
    EXPECT_EQ(chunks[1].end, 250000u);
    EXPECT_TRUE(chunks[1].isLast);
}

TEST(AsrManager, SeventySecondsGiveTheSameTokensWhateverTheWorkerCount) {
    // 875 frames: six chunks and five seams, with words every few frames across all of them.
    const Script script = randomScript(875, 7);
    const auto samples = audio(script.symbols);
    std::vector<std::string> texts;
    for (int workers : {1, 4}) {
        auto manager = loadedManager(workers);
        auto result = transcribe(*manager, samples);
        ASSERT_TRUE(result.ok()) << result.error().description();
        EXPECT_EQ(ids(*result), script.ids) << workers << " workers";
        EXPECT_EQ(frames(*result), script.frames) << workers << " workers";
        texts.push_back(result->text);
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_GT(texts[0].size(), 300u);
}

TEST(AsrManager, SeamsNeitherDuplicateNorDropSparseWords) {
    // The seam of a 20 s input lies at frames 161..185. Cases: the only word of the overlap
    // is the left chunk's last and the right chunk's first; a word just before and one just
    // after the overlap; words crowding the edges of the overlap.
    const std::vector<std::vector<std::pair<int, int>>> cases = {
        {{10, 1}, {170, 2}, {220, 3}},
        {{10, 1}, {170, 2}},
        {{158, 1}, {188, 2}},
        {{150, 1}, {160, 2}, {161, 3}, {184, 4}, {185, 9}, {186, 10}},
        {{175, 1}, {176, 1}, {177, 1}},
    };
    auto manager = loadedManager();
    for (const auto& marks : cases) {
        const auto symbols = parakeetfixture::symbols(250, marks);
        std::vector<int> expected;
        for (const auto& [frame, symbol] : marks) {
            expected.push_back(tokenOf(symbol));
        }
        auto result = transcribe(*manager, audio(symbols));
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(ids(*result), expected) << "first word at frame " << marks.front().first;
    }
}

TEST(ChunkProcessor, MergeKeepsOneCopyOfWhatBothSidesHold) {
    using T = ChunkToken;
    auto tok = [](int id, int frame) { return T{id, frame, 0.9f, 1}; };
    auto idsOf = [](const std::vector<T>& tokens) {
        std::vector<int> out;
        for (const T& t : tokens) {
            out.push_back(t.token);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<T> left;
        std::vector<T> right;
        std::vector<int> merged;
    };
    const std::vector<Case> cases = {
        {"shared run", {tok(5, 10), tok(6, 11)}, {tok(5, 10), tok(6, 11), tok(7, 12)}, {5, 6, 7}},
        {"right after left", {tok(1, 1), tok(2, 5)}, {tok(3, 30), tok(4, 31)}, {1, 2, 3, 4}},
        {"empty left", {}, {tok(3, 30)}, {3}},
        {"empty right", {tok(3, 30)}, {}, {3}},
        // One token on a side: cut half-way between the left's end and the right's start.
        {"single token windows", {tok(1, 10), tok(2, 40)}, {tok(2, 40), tok(3, 41)}, {1, 2, 3}},
        // A long left window with a short shared run falls back to the common subsequence.
        {"common subsequence",
         {tok(1, 20), tok(2, 21), tok(3, 22), tok(4, 23), tok(5, 24), tok(6, 25)},
         {tok(3, 22), tok(9, 23), tok(5, 24), tok(6, 25), tok(7, 26)},
         {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idsOf(ChunkProcessor::mergeChunks(c.left, c.right, 2.0)), c.merged) << c.what;
    }
}

TEST(AsrManager, TokenToTextAndTimings) {
    AsrManager manager(ASRConfig{}, parakeetfixture::models());
    EXPECT_EQ(manager.convertTokensToText({}), "");
    EXPECT_EQ(manager.convertTokensToText({101, 102, 105, 103}), "привет мир, hello");
    // 9000 is not in the vocabulary: gone from the text, kept as a "token_" timing.
    EXPECT_EQ(manager.convertTokensToText({9000, 103, 9000}), "hello");
    // Control tokens steer the model and never reach the text.
    EXPECT_EQ(manager.convertTokensToText({103, 5, 104}), "hello world");
    auto timings = manager.createTokenTimings({103, 9000}, {5, 2}, {0.5f, 0.25f}, {});
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0].token, "token_9000");
    EXPECT_DOUBLE_EQ(timings[0].startTime, 0.16);
    // No durations: a token lasts until the next one starts.
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.4);
    EXPECT_EQ(timings[1].token, " hello");
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.48);
    // Lists of different lengths give no timings at all.
    EXPECT_THAT(manager.createTokenTimings({103}, {5, 6}, {0.5f}, {}), IsEmpty());
    EXPECT_FLOAT_EQ(AsrManager::calculateConfidence(2, false, {0.5f}), 0.5f);

    ASRResult result = manager.makeResult({103}, {5}, {0.5f}, {2}, 1.5, 0.25);
    EXPECT_EQ(
        toJson(result),
        R"({"confidence":0.5,"duration":1.5,"processingTime":0.25,"text":"hello",)"
        R"("tokenTimings":[{"confidence":0.5,"endTime":0.56,"startTime":0.4,"token":" hello","tokenId":103}]})");
    EXPECT_FLOAT_EQ(AsrManager::calculateConfidence(2, false, {0.02f, 0.04f}), 0.1f);
}

namespace {

// A script as randomScript, with the blanks and tokens of other durations mixed in, so that
// the decoder skips frames inside chunks and at their seams.
Script scriptWithDurations(std::size_t frames, unsigned seed) {
    Script script = randomScript(frames, seed);
    std::mt19937 random(seed + 1);
    for (std::size_t f = 3; f + 30 < frames; ++f) {
        if (script.symbols[f] == 0 && script.symbols[f - 1] == 0 && script.symbols[f + 1] == 0 &&
            random() % 4 == 0) {
            script.symbols[f] = std::vector<int>{40, 41, 45, 42, 43, 44}[random() % 6];
        }
    }
    return script;
}

struct Recognised {
    std::string text;
    std::vector<int> ids;
    std::vector<int> frames;
    std::vector<float> confidences;
};

Recognised recognised(const ASRResult& result) {
    std::vector<float> confidences;
    for (const TokenTiming& t : *result.tokenTimings) {
        confidences.push_back(t.confidence);
    }
    return {result.text, ids(result), frames(result), confidences};
}

// Feeds `held` what a recorder captured while the key was held: the recording's start,
// 2 s more at every look, never the whole of it.
ASRResultOr<std::size_t> holdKey(AsrManager& manager, const std::vector<float>& whole,
                                 HeldChunks& held) {
    std::size_t settled = 0;
    for (std::size_t n = 32000; n < whole.size(); n += 32000) {
        const std::vector<float> soFar(whole.begin(), whole.begin() + static_cast<long>(n));
        auto covered = manager.recogniseSettledChunks(soFar, held);
        if (!covered) {
            return covered.error();
        }
        EXPECT_GE(*covered, settled) << "what is settled stays settled";
        settled = *covered;
    }
    return settled;
}

}  // namespace

TEST(AsrManager, ChunksRecognisedWhileHeldGiveTheTextOfTheWholeRecording) {
    struct Case {
        int seconds;
        // Chunks of the whole recording that no later audio could change before release.
        std::size_t settledChunks;
    };
    // 5 s is one pass; 20 s two chunks, 40 s three, 70 s six: all but the last are settled.
    const Case cases[] = {{5, 0}, {20, 1}, {40, 2}, {70, 5}};
    auto manager = loadedManager(4);
    for (const Case& c : cases) {
        const Script script = scriptWithDurations(static_cast<std::size_t>(c.seconds) * 25 / 2,
                                                  static_cast<unsigned>(c.seconds));
        const auto whole = audio(script.symbols);
        auto afterRelease = transcribe(*manager, whole);
        ASSERT_TRUE(afterRelease.ok()) << afterRelease.error().description();

        HeldChunks held;
        auto settled = holdKey(*manager, whole, held);
        ASSERT_TRUE(settled.ok()) << settled.error().description();
        EXPECT_EQ(held.chunks.size(), c.settledChunks) << c.seconds << " s";
        const auto plan = ChunkProcessor(whole).plan(manager->config());
        EXPECT_EQ(*settled, c.settledChunks == 0 ? 0 : plan[c.settledChunks - 1].end);

        auto state = TdtDecoderState::create(2);
        auto whileHeld = manager->transcribe(whole, *state, held);
        ASSERT_TRUE(whileHeld.ok()) << whileHeld.error().description();
        EXPECT_EQ(held.reused, c.settledChunks) << "only the last chunk is left for the release";
        const Recognised a = recognised(*afterRelease);
        const Recognised b = recognised(*whileHeld);
        EXPECT_EQ(b.text, a.text) << c.seconds << " s";
        EXPECT_EQ(b.ids, a.ids) << c.seconds << " s";
        EXPECT_EQ(b.frames, a.frames) << c.seconds << " s";
        EXPECT_EQ(b.confidences, a.confidences) << c.seconds << " s";
        EXPECT_GT(a.text.size(), static_cast<std::size_t>(c.seconds) * 5) << "words throughout";
    }
}

// The recorder is trusted for nothing: a settled chunk whose samples differ in the final
// recording is recognised again from them.
TEST(AsrManager, AHeldChunkWhoseSamplesChangedIsRecognisedAgain) {
    auto manager = loadedManager(1);
    const Script script = randomScript(875, 11);
    auto whole = audio(script.symbols);
    HeldChunks held;
    auto settled = holdKey(*manager, whole, held);
    ASSERT_TRUE(settled.ok());
    ASSERT_EQ(held.chunks.size(), 5u);

    // A word in chunk 1 only (its own audio, clear of both overlaps) becomes another word.
    const auto plan = ChunkProcessor(whole).plan(manager->config());
    const int frame = static_cast<int>((plan[1].start + plan[2].start) / 2 / 1280);
    std::fill_n(whole.begin() + frame * 1280, 1280, 43.0f / 64.0f);
    auto afterRelease = transcribe(*manager, whole);
    ASSERT_TRUE(afterRelease.ok());
    ASSERT_NE(afterRelease->text.find(" two "), std::string::npos) << afterRelease->text;

    auto state = TdtDecoderState::create(2);
    auto whileHeld = manager->transcribe(whole, *state, held);
    ASSERT_TRUE(whileHeld.ok());
    EXPECT_EQ(held.reused, 4u);
    EXPECT_EQ(whileHeld->text, afterRelease->text);
}

TEST(AsrManager, NothingIsSettledWhileTheRecordingFitsOneWindow) {
    auto manager = loadedManager(1);
    HeldChunks held;
    // 240000 samples are still one pass; one frame more makes the first chunk final.
    auto atWindow = manager->recogniseSettledChunks(std::vector<float>(240000, 0.0f), held);
    ASSERT_TRUE(atWindow.ok());
    EXPECT_EQ(*atWindow, 0u);
    EXPECT_THAT(held.chunks, IsEmpty());
    auto beyond = manager->recogniseSettledChunks(std::vector<float>(241280, 0.0f), held);
    ASSERT_TRUE(beyond.ok());
    EXPECT_EQ(*beyond, 238080u);
    EXPECT_EQ(held.chunks.size(), 1u);

    AsrManager unloaded;
    auto refused = unloaded.recogniseSettledChunks(std::vector<float>(300000, 0.0f), held);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ASRError::Kind::notInitialized);

    std::stop_source stop;
    stop.request_stop();
    HeldChunks fresh;
    auto cancelled = manager->recogniseSettledChunks(std::vector<float>(300000, 0.0f), fresh, {},
                                                     stop.get_token());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, ASRError::Kind::cancelled);
    EXPECT_THAT(fresh.chunks, IsEmpty());
}

TEST(AsrManager, WarmUpRunsEveryModel) {
    auto manager = loadedManager(1);
    EXPECT_TRUE(manager->warmUp().ok());

    // A decoder-joint that gives one logit too few: the set loads, and the warm-up meets the
    // failure every recognition would.
    const auto folder = parakeetfixture::copySet(testenv::freshDir("warm-up"));
    std::filesystem::copy_file(parakeetfixture::variant("decoder_joint-short-logits.onnx"),
                               folder / "decoder_joint-model.int8.onnx",
                               std::filesystem::copy_options::overwrite_existing);
    modelruntime::ModelConfiguration cpu;
    cpu.computeUnits = modelruntime::ComputeUnits::cpuOnly;
    auto models = AsrModels::load(folder, cpu, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    ASSERT_TRUE(models.ok()) << models.error().description();
    AsrManager broken(ASRConfig{}, std::move(models).value());
    auto warmed = broken.warmUp();
    ASSERT_FALSE(warmed.ok());
    auto state = TdtDecoderState::create(2);
    auto recognition = broken.transcribe(std::vector<float>(16000, 0.0f), *state);
    ASSERT_FALSE(recognition.ok());
    EXPECT_EQ(warmed.error().description(), recognition.error().description());

    AsrManager unloaded;
    ASSERT_FALSE(unloaded.warmUp().ok());
    EXPECT_EQ(unloaded.warmUp().error().kind, ASRError::Kind::notInitialized);
}
