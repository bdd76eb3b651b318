// Padding to the window, the computed features and the encoder model of the fixture, and the
// energy-based voice activity with its pause search.

#include "Sonabel/AudioProcessor.h"
#include "Sonabel/FeatureExtractor.h"
#include "Sonabel/VoiceActivityDetector.h"
#include "WhisperFixture.h"
#include "support/SupportLogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace sonabel;
using ::testing::ElementsAre;
using ::testing::Optional;
using ::testing::Pair;

namespace {

// Counts up from 1, so each value is its index plus one and a test can read back where a window
// started and ended.
std::vector<float> ramp(long count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

TEST(AudioProcessor, PadOrTrimPadsWithZerosOrCuts) {
    const auto hundred = ramp(100);
    // 100 samples in a 480000-sample window; everything after them is zero.
    auto padded = AudioProcessor::padOrTrim(hundred, 0, 480000);
    ASSERT_TRUE(padded);
    ASSERT_EQ(padded->shape(), (modelruntime::MultiArray::Shape{480000}));
    const float* p = padded->dataAs<float>();
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[99], 100.0f);
    EXPECT_TRUE(std::all_of(p + 100, p + 480000, [](float v) { return v == 0; }));

    const auto long_ = ramp(500000);
    // 500000 samples are cut to the first 480000, the last of which holds 480000.
    auto cut = AudioProcessor::padOrTrim(long_, 0, 480000);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->dataAs<float>()[479999], 480000.0f);

    // From the middle: the window starts at the given sample.
    auto later = AudioProcessor::padOrTrim(long_, 30000, 480000);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->dataAs<float>()[0], 30001.0f);
    // From 30000 only 470000 samples remain: index 469999 holds the last sample, 500000, and index
    // 470000 starts the zero padding.
    EXPECT_EQ(later->dataAs<float>()[469999], 500000.0f);
    EXPECT_EQ(later->dataAs<float>()[470000], 0.0f);
}

TEST(AudioProcessor, StartOutsideTheSamplesGivesNothing) {
    whisperfixture::EngineLines log;
    const auto samples = ramp(500000);
    // A start equal to the sample count, a start past it and a negative start all give no window.
    for (long start : {500000L, 600000L, -1L}) {
        EXPECT_FALSE(AudioProcessor::padOrTrim(samples, start, 480000)) << start;
    }
    EXPECT_FALSE(AudioProcessor::padOrTrim(std::vector<float>{}, 0, 480000));
    // At least one refused start is expected to leave this line in the engine log.
    EXPECT_TRUE(log.contains(testenv::supportlines::kStartOutsideBuffer));
}

TEST(EnergyVAD, FramesAndThreshold) {
    // Frames of 16000 * 0.1 = 1600 samples with no overlap and a threshold of 0.02, so one second
    // of audio makes ten frames.
    const EnergyVAD vad(16000, 0.1f, 0.0f, 0.02f);
    EXPECT_EQ(vad.frameLengthSamples(), 1600);
    EXPECT_EQ(vad.frameOverlapSamples(), 0);
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(16000, 0.5f)).size(), 10u);
    // The 11th frame holds one sample, judged on its own.
    auto eleven = std::vector<float>(16000, 0.0f);
    eleven.push_back(0.5f);
    const auto flags = vad.voiceActivity(eleven);
    ASSERT_EQ(flags.size(), 11u);
    EXPECT_TRUE(flags[10]);
    EXPECT_FALSE(flags[9]);
    // At the threshold exactly is silence; just above is voice.
    EXPECT_THAT(vad.voiceActivity(std::vector<float>(1600, 0.02f)), ElementsAre(false));
    // A negative level just over the threshold in size counts as voice, so the sign of the samples
    // does not matter.
    EXPECT_THAT(vad.voiceActivity(std::vector<float>(1600, -0.021f)), ElementsAre(true));
    EXPECT_TRUE(vad.voiceActivity({}).empty());
}

TEST(EnergyVAD, OverlapWidensTheFrameButNotTheStep) {
    // A step of four samples plus four samples of overlap: frame i covers samples 4i to 4i + 7.
    // Twelve samples still make three frames, and frame 2 sees only zeros.
    const auto vad = EnergyVAD::fromSamples(16000, 4, 4, 0.02f);
    // Frame 0 reaches into frame 1's loud samples.
    EXPECT_THAT(vad.voiceActivity(std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}),
                ElementsAre(true, true, false));
}

TEST(VoiceActivityDetector, FindLongestSilence) {
    struct Case {
        std::vector<bool> flags;
        std::optional<std::pair<long, long>> silence;
    };
    const std::vector<Case> cases = {
        {{false, false, true, false, false}, std::make_pair(0L, 2L)},  // earlier of two equal runs
        {{true, false, true, false, false, false}, std::make_pair(3L, 6L)},  // run to the end
        {{true, true, true}, std::nullopt},
        {{}, std::nullopt},
        {{false}, std::make_pair(0L, 1L)},
    };
    // Expected results are [start, end) frame ranges of the longest silent run, e.g. 3 to 6 for
    // {true, false, true, false, false, false}; no silent frame gives nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(VoiceActivityDetector::findLongestSilence(c.flags), c.silence)
            << ::testing::PrintToString(c.flags);
    }
}

TEST(VoiceActivityDetector, ActiveChunksMergeVoicedFrames) {
    const EnergyVAD vad;
    std::vector<float> samples;
    whisperfixture::append(samples, 0.2, 0);   // frames 0-1 silent
    whisperfixture::append(samples, 0.3, 8);   // frames 2-4 voiced
    whisperfixture::append(samples, 0.1, 0);   // frame 5 silent
    whisperfixture::append(samples, 0.15, 8);  // frame 6 and half of frame 7
    // Chunks are sample ranges. Frames 2 to 4 give 2 * 1600 = 3200 to 5 * 1600 = 8000, and the
    // last chunk ends at 12000, where the samples end, not at frame 7's boundary of 12800.
    EXPECT_THAT(vad.calculateActiveChunks(samples),
                ElementsAre(Pair(3200, 8000), Pair(9600, 12000)));
    // Index 6 maps to 6 * 1600 = 9600 samples, which is 0.6 seconds at 16000 samples per second.
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(6), 9600);
    EXPECT_DOUBLE_EQ(vad.voiceActivityIndexToSeconds(6), 0.6);
}

// The export fixture's encoder: every value of its output is the level of the loudest mel
// frame (see tests/fixtures/README.md).
std::filesystem::path fixtureEncoder() {
    return whisperfixture::exportFolder() / "onnx" / "encoder_model.onnx";
}

class FixtureModels : public ::testing::Test {
protected:
    // Loads the fixture encoder for each test, then sets up computed features with 80 mel bands
    // and the element type read from the encoder just loaded.
    void SetUp() override {
        ASSERT_TRUE(encoder_.loadModel(fixtureEncoder(), modelruntime::ComputeUnits::cpuOnly).ok());
        encoder_.setModelWidth(384);
        features_.useComputedFeatures(80, encoder_.featureType());
    }
    FeatureExtractor features_;
    AudioEncoder encoder_;
};

TEST_F(FixtureModels, Dimensions) {
    EXPECT_EQ(features_.windowSamples(), 480000);
    EXPECT_THAT(features_.melCount(), Optional(80));
    EXPECT_THAT(encoder_.embedSize(), Optional(384));
    EXPECT_EQ(encoder_.featureType(), modelruntime::ElementType::float32);
    EXPECT_EQ(encoder_.modelState(), corvane::ModelState::loaded);
}

TEST_F(FixtureModels, FeaturesThenEncoderCarryTheAudioLevel) {
    // Pads or trims to a 480000-sample window, turns it into an 80 x 3000 log-mel array and
    // encodes that into 1500 x 384 embeddings. A failure is recorded and yields an empty array.
    const auto encode = [&](const std::vector<float>& samples) -> modelruntime::MultiArray {
        auto window = AudioProcessor::padOrTrim(samples, 0, 480000);
        EXPECT_TRUE(window);
        auto mel = features_.logMelSpectrogram(*window);
        EXPECT_TRUE(mel.ok()) << mel.error().message;
        EXPECT_EQ(mel->shape(), (modelruntime::MultiArray::Shape{1, 80, 3000}));
        auto embeds = encoder_.encodeFeatures(*mel);
        EXPECT_TRUE(embeds.ok()) << embeds.error().message;
        return embeds.ok() ? *embeds : modelruntime::MultiArray();
    };
    // Quiet audio followed by a part built at level 7: every embedding value should be 7, from the
    // first element to the last, while all-quiet audio gives 0.
    auto samples = whisperfixture::audio(2.0, 0);
    whisperfixture::append(samples, 1.0, 7);
    const auto loud = encode(samples);
    ASSERT_EQ(loud.shape(), (modelruntime::MultiArray::Shape{1, 1500, 384}));
    EXPECT_EQ(loud.value({0, 0, 0}), 7.0);
    EXPECT_EQ(loud.value({0, 1499, 383}), 7.0);
    EXPECT_EQ(encode(whisperfixture::audio(3.0, 0)).value({0, 0, 0}), 0.0);
}

TEST(FeatureExtractor, FailuresBeforeTheModelRuns) {
    FeatureExtractor unset;
    // With only the samples given, padOrTrim still makes a window from ten samples.
    auto window = AudioProcessor::padOrTrim(std::vector<float>(10, 0.1f));
    ASSERT_TRUE(window);
    auto noFeatures = unset.logMelSpectrogram(*window);
    ASSERT_FALSE(noFeatures.ok());
    EXPECT_EQ(noFeatures.error().kind, WhisperError::Kind::modelsUnavailable);
    EXPECT_EQ(noFeatures.error().message, "Models are unavailable");
    EXPECT_EQ(unset.melCount(), std::nullopt);

    // An empty array is refused as bad input before the missing features are noticed, so the error
    // is audioProcessingFailed, not modelsUnavailable.
    auto nullInput = unset.logMelSpectrogram(modelruntime::MultiArray());
    ASSERT_FALSE(nullInput.ok());
    EXPECT_EQ(nullInput.error().kind, WhisperError::Kind::audioProcessingFailed);
    EXPECT_EQ(nullInput.error().message, "FeatureExtractor input must be MLMultiArray");

    AudioEncoder encoder;
    auto encoderNull = encoder.encodeFeatures(modelruntime::MultiArray());
    ASSERT_FALSE(encoderNull.ok());
    EXPECT_EQ(encoderNull.error().message, "AudioEncoder input must be MLMultiArray");
    auto features =
        modelruntime::MultiArray::create({1, 80, 3000}, modelruntime::ElementType::float32);
    ASSERT_TRUE(features.ok());
    // A well-formed [1, 80, 3000] input with no encoder loaded reports unavailable models.
    auto noEncoder = encoder.encodeFeatures(*features);
    ASSERT_FALSE(noEncoder.ok());
    EXPECT_EQ(noEncoder.error().kind, WhisperError::Kind::modelsUnavailable);

    FeatureExtractor computing;
    computing.useComputedFeatures(80, modelruntime::ElementType::float32);
    std::stop_source stop;
    // Stop is requested before the call, so even with computed features set up the result is
    // expected to be cancelled.
    stop.request_stop();
    auto cancelled = computing.logMelSpectrogram(*window, stop.get_token());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, WhisperError::Kind::cancelled);
}

TEST(AudioEncoder, PrewarmLoadsAndDropsTheModel) {
    AudioEncoder encoder;
    // Loading with the extra true argument succeeds but leaves the encoder unloaded afterwards.
    ASSERT_TRUE(
        encoder.loadModel(fixtureEncoder(), modelruntime::ComputeUnits::cpuOnly, true).ok());
    EXPECT_EQ(encoder.modelState(), corvane::ModelState::unloaded);
    auto missing = encoder.loadModel(fixtureEncoder().parent_path() / "nothing.onnx",
                                     modelruntime::ComputeUnits::cpuOnly);
    ASSERT_FALSE(missing.ok());
    // A missing model file is reported with the runtime kind of WhisperError.
    EXPECT_EQ(missing.error().kind, WhisperError::Kind::runtime);
}

}  // namespace
