// Whole transcriptions through the engine's entry on the fixture models: windows and
// seeking, temperature fallback, language detection, previous-text prompts and
// voice-activity chunking of long audio, on the fixture in the layout of the public export
// (computed features, an encoder and a merged decoder with its cache).

#include "WhisperFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace sonabel;
using ::testing::SizeIs;
using whisperfixture::append;
using whisperfixture::audio;

namespace {

class Transcribe : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override {
        if (!shared_) {
            shared_ = whisperfixture::engine().release();
        }
        engine_ = shared_;
        ASSERT_TRUE(engine_);
    }

    TranscriptionResult run(const std::vector<float>& samples, const DecodingOptions& options) {
        auto results = engine_->transcribe(samples, options);
        EXPECT_TRUE(results.ok()) << (results.ok() ? "" : results.error().message);
        if (!results.ok() || results->size() != 1) {
            ADD_FAILURE() << "expected one result";
            return {};
        }
        return results->front();
    }
    static inline Sonabel* shared_ = nullptr;
    Sonabel* engine_ = nullptr;
};

TEST_F(Transcribe, OneWindow) {
    const auto result = run(audio(3.0, 2), whisperfixture::applicationOptions());
    EXPECT_EQ(result.text, "Привет, мир.");
    EXPECT_EQ(result.language, "ru");
    ASSERT_THAT(result.segments, SizeIs(1));
    EXPECT_EQ(result.segments[0].seek, 0);
    EXPECT_FLOAT_EQ(result.segments[0].end, 3.0f);
    EXPECT_EQ(result.segments[0].text, " Привет, мир.");
    EXPECT_EQ(result.timings.totalDecodingWindows, 1);
}

TEST_F(Transcribe, WindowsFollowEachOther) {
    // 30 s of one script and 10 s of another, without voice-activity chunking: two windows.
    auto samples = audio(30.0, 8);
    append(samples, 10.0, 9);
    DecodingOptions options = whisperfixture::applicationOptions();
    options.chunkingStrategy = ChunkingStrategy::none;
    const auto result = run(samples, options);
    EXPECT_EQ(result.text, "Первый кусок. Второй кусок.");
    ASSERT_THAT(result.segments, SizeIs(2));
    EXPECT_EQ(result.segments[1].seek, 480000);
    EXPECT_FLOAT_EQ(result.segments[1].start, 30.0f);
    EXPECT_FLOAT_EQ(result.segments[1].end, 40.0f);
    EXPECT_EQ(result.segments[1].id, 1);
}

TEST_F(Transcribe, WindowClipTimeAndShortAudio) {
    const DecodingOptions options = whisperfixture::applicationOptions();
    // One second or less: no window at all.
    const auto tooShort = run(audio(1.0, 4), options);
    EXPECT_EQ(tooShort.text, "");
    EXPECT_EQ(tooShort.language, "en");
    EXPECT_EQ(tooShort.timings.totalDecodingWindows, 0);
    // 20000 samples: one window of that size.
    const auto oneWindow = run(std::vector<float>(20000, 4 / 64.0f), options);
    EXPECT_EQ(oneWindow.text, "Да.");
    ASSERT_THAT(oneWindow.segments, SizeIs(1));
    EXPECT_FLOAT_EQ(oneWindow.segments[0].end, 1.25f);
    // 224000 samples: still one window (the next would start in the last second).
    const auto fourteen = run(std::vector<float>(224000, 4 / 64.0f), options);
    EXPECT_EQ(fourteen.timings.totalDecodingWindows, 1);
    // A clip that starts at 1 s.
    DecodingOptions clipped = options;
    clipped.clipTimestamps = {1.0f};
    EXPECT_EQ(clipped.prepareSeekClips(40000), (std::vector<std::pair<int, int>>{{16000, 40000}}));
    EXPECT_EQ(run(audio(2.5, 4), clipped).segments.at(0).seek, 16000);
}

TEST_F(Transcribe, TemperatureFallbackOnARepetitiveRun) {
    DecodingOptions options = whisperfixture::applicationOptions();
    const auto result = run(audio(3.0, 5), options);
    ASSERT_THAT(result.segments, SizeIs(1));
    // Greedy decoding repeats to the limit; the fallback samples at 0.2 and the fixture's
    // end token, close behind, soon ends the text.
    EXPECT_GE(result.timings.totalDecodingFallbacks, 1);
    EXPECT_GT(result.segments[0].temperature, 0.0f);
    EXPECT_LT(result.segments[0].tokens.size(), 60u);
    EXPECT_LE(result.segments[0].compressionRatio, 2.4f);

    // Without thresholds (the application's prompt options) no window ever falls back.
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    const auto kept = run(audio(3.0, 5), options);
    EXPECT_EQ(kept.timings.totalDecodingFallbacks, 0);
    EXPECT_EQ(kept.segments.at(0).temperature, 0.0f);
    EXPECT_EQ(kept.segments.at(0).tokens.size(), 224u);
}

TEST_F(Transcribe, LanguageIsDetectedWhenNoneIsGiven) {
    DecodingOptions options = whisperfixture::applicationOptions({});
    options.detectLanguage = true;
    const auto russian = run(audio(3.0, 2), options);
    EXPECT_EQ(russian.text, "Привет, мир.");
    EXPECT_EQ(russian.language, "ru");
    const auto english = run(audio(3.0, 3), options);
    EXPECT_EQ(english.text, "Hello world.");
    EXPECT_EQ(english.language, "en");
    // Without detection a missing language is English, and the Russian script comes out
    // as its English rendering.
    options.detectLanguage = false;
    EXPECT_EQ(run(audio(3.0, 2), options).text, "Hello, world.");
}

TEST_F(Transcribe, PreviousTextPrompt) {
    DecodingOptions options = whisperfixture::applicationOptions();
    options.promptTokens = std::vector<int>{320, 44, 443, 46};
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    EXPECT_EQ(run(audio(3.0, 7), options).text, "Как дела?");
    EXPECT_EQ(run(audio(3.0, 6), options).text, "");
    EXPECT_EQ(run(audio(3.0, 6), whisperfixture::applicationOptions()).text, "Без подсказки.");
}

TEST_F(Transcribe, LongAudioIsChunkedAtPauses) {
    // 45 s: one script for 20 s, a pause, another script; the chunk ends in the pause.
    auto samples = audio(20.0, 8);
    append(samples, 1.0, 0);
    append(samples, 24.0, 9);
    const auto result = run(samples, whisperfixture::applicationOptions());
    EXPECT_EQ(result.text, "Первый кусок. Второй кусок.");
    ASSERT_THAT(result.segments, SizeIs(2));
    EXPECT_GT(result.segments[1].start, 20.0f);
    EXPECT_LT(result.segments[1].start, 21.0f);
}

TEST_F(Transcribe, ChunkingWithoutPausesLeavesTheLastChunkLongEnoughToDecode) {
    // 30.6 s without a pause, a different script in the last 0.6 s. Cutting at the full
    // window would leave a 0.6 s chunk, shorter than the clip time, and lose those words.
    auto samples = audio(30.0, 8);
    append(samples, 0.6, 9);
    const auto result = run(samples, whisperfixture::applicationOptions());
    EXPECT_EQ(result.text, "Первый кусок. Второй кусок.");
    ASSERT_THAT(result.segments, SizeIs(2));
    EXPECT_FLOAT_EQ(result.segments[1].start, 29.0f);
    EXPECT_EQ(result.segments[1].seek, 29 * 16000);
}

TEST_F(Transcribe, CancelledBeforeTheFirstWindow) {
    std::stop_source stop;
    stop.request_stop();
    auto results =
        engine_->transcribe(audio(3.0, 2), whisperfixture::applicationOptions(), stop.get_token());
    ASSERT_FALSE(results.ok());
    EXPECT_EQ(results.error().kind, WhisperError::Kind::cancelled);
}

}  // namespace

namespace {

TEST(SegmentSeeker, NoSpeechIsOverriddenByAGoodAverageLogProbability) {
    auto tokenizer = BPETokenizer::fromFolder(whisperfixture::exportFolder());
    ASSERT_TRUE(tokenizer.ok());
    const WhisperTokenizerWrapper wrapper(*tokenizer);
    DecodingOptions options;
    options.noSpeechThreshold = 0.95f;
    options.logProbThreshold = -1.0f;
    options.skipSpecialTokens = true;
    DecodingResult result;
    result.tokens = {50258, 50263, 50359, 50363, 453, 46, 50257};
    result.tokenLogProbs.assign(result.tokens.size(), {});
    result.noSpeechProb = 0.97f;
    struct Case {
        float avgLogProb;
        bool kept;
    };
    for (const Case& c : std::vector<Case>{{-0.5f, true}, {-1.2f, false}}) {
        result.avgLogProb = c.avgLogProb;
        const auto [seek, segments] = SegmentSeeker().findSeekPointAndSegments(
            result, options, 0, 32000, 20000, 16000, 50364, 50257, wrapper);
        EXPECT_EQ(seek, 52000) << c.avgLogProb;
        ASSERT_EQ(segments.has_value(), c.kept) << c.avgLogProb;
        if (segments) {
            ASSERT_EQ(segments->size(), 1u);
            EXPECT_EQ(segments->at(0).text, " Да.");
            EXPECT_FLOAT_EQ(segments->at(0).start, 2.0f);
            EXPECT_FLOAT_EQ(segments->at(0).end, 3.25f);
        }
    }
}

}  // namespace
