// Padding to the window, the mel and encoder models of the fixture, and the energy-based
// voice activity with its pause search.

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

std::vector<float> ramp(long count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

TEST(AudioProcessor, PadOrTrimPadsWithZerosOrCuts) {
    const auto hundred = ramp(100);
    auto padded = AudioProcessor::padOrTrim(hundred, 0, 480000);
    ASSERT_TRUE(padded);
    ASSERT_EQ(padded->shape(), (modelruntime::MultiArray::Shape{480000}));
    const float* p = padded->dataAs<float>();
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[99], 100.0f);
    EXPECT_TRUE(std::all_of(p + 100, p + 480000, [](float v) { return v == 0; }));

    const auto long_ = ramp(500000);
    auto cut = AudioProcessor::padOrTrim(long_, 0, 480000);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->dataAs<float>()[479999], 480000.0f);

    // From the middle: the window starts at the given sample.
    auto later = AudioProcessor::padOrTrim(long_, 30000, 480000);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->dataAs<float>()[0], 30001.0f);
    EXPECT_EQ(later->dataAs<float>()[469999], 500000.0f);
    EXPECT_EQ(later->dataAs<float>()[470000], 0.0f);
}

TEST(AudioProcessor, StartOutsideTheSamplesGivesNothing) {
    whisperfixture::EngineLines log;
    const auto samples = ramp(500000);
    for (long start : {500000L, 600000L, -1L}) {
        EXPECT_FALSE(AudioProcessor::padOrTrim(samples, start, 480000)) << start;
    }
    EXPECT_FALSE(AudioProcessor::padOrTrim(std::vector<float>{}, 0, 480000));
    EXPECT_TRUE(log.contains(testenv::supportlines::kStartOutsideBuffer));
}

TEST(EnergyVAD, FramesAndThreshold) {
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
    EXPECT_THAT(vad.voiceActivity(std::vector<float>(1600, -0.021f)), ElementsAre(true));
    EXPECT_TRUE(vad.voiceActivity({}).empty());
}

TEST(EnergyVAD, OverlapWidensTheFrameButNotTheStep) {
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
    EXPECT_THAT(vad.calculateActiveChunks(samples),
                ElementsAre(Pair(3200, 8000), Pair(9600, 12000)));
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(6), 9600);
    EXPECT_DOUBLE_EQ(vad.voiceActivityIndexToSeconds(6), 0.6);
}

class FixtureModels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mel_.loadModel(whisperfixture::folder() / "MelSpectrogram.mlmodelc",
                                   modelruntime::ComputeUnits::cpuOnly)
                        .ok());
        ASSERT_TRUE(encoder_
                        .loadModel(whisperfixture::folder() / "AudioEncoder.mlmodelc",
                                   modelruntime::ComputeUnits::cpuOnly)
                        .ok());
    }
    FeatureExtractor mel_;
    AudioEncoder encoder_;
};

TEST_F(FixtureModels, DimensionsComeFromTheModels) {
    EXPECT_EQ(mel_.windowSamples(), 480000);
    EXPECT_THAT(mel_.melCount(), Optional(80));
    EXPECT_THAT(encoder_.embedSize(), Optional(384));
    EXPECT_THAT(encoder_.sequenceLength(), Optional(1500));
    EXPECT_EQ(mel_.modelState(), corvane::ModelState::loaded);
}

TEST_F(FixtureModels, MelThenEncoderCarryTheAudioLevel) {
    auto samples = whisperfixture::audio(2.0, 0);
    whisperfixture::append(samples, 1.0, 7);
    auto window = AudioProcessor::padOrTrim(samples, 0, 480000);
    ASSERT_TRUE(window);
    auto mel = mel_.logMelSpectrogram(*window);
    ASSERT_TRUE(mel.ok()) << mel.error().message;
    auto embeds = encoder_.encodeFeatures(*mel);
    ASSERT_TRUE(embeds.ok()) << embeds.error().message;
    ASSERT_EQ(embeds->shape(), (modelruntime::MultiArray::Shape{1, 384, 1, 1500}));
    // 20 ms per encoder frame: frame 99 is silent, frame 100 holds level 7.
    EXPECT_EQ(embeds->value({0, 0, 0, 99}), 0.0);
    EXPECT_EQ(embeds->value({0, 5, 0, 100}), 7.0);
    EXPECT_EQ(embeds->value({0, 0, 0, 150}), 0.0);
}

TEST(FeatureExtractor, FailuresBeforeTheModelRuns) {
    FeatureExtractor unloaded;
    auto window = AudioProcessor::padOrTrim(std::vector<float>(10, 0.1f));
    ASSERT_TRUE(window);
    auto noModel = unloaded.logMelSpectrogram(*window);
    ASSERT_FALSE(noModel.ok());
    EXPECT_EQ(noModel.error().kind, WhisperError::Kind::modelsUnavailable);
    EXPECT_EQ(noModel.error().message, "Models are unavailable");
    EXPECT_EQ(unloaded.modelState(), corvane::ModelState::unloaded);

    auto nullInput = unloaded.logMelSpectrogram(modelruntime::MultiArray());
    ASSERT_FALSE(nullInput.ok());
    EXPECT_EQ(nullInput.error().kind, WhisperError::Kind::audioProcessingFailed);
    EXPECT_EQ(nullInput.error().message, "FeatureExtractor input must be MLMultiArray");

    AudioEncoder encoder;
    auto encoderNull = encoder.encodeFeatures(modelruntime::MultiArray());
    ASSERT_FALSE(encoderNull.ok());
    EXPECT_EQ(encoderNull.error().message, "AudioEncoder input must be MLMultiArray");

    FeatureExtractor loaded;
    ASSERT_TRUE(loaded
                    .loadModel(whisperfixture::folder() / "MelSpectrogram.mlmodelc",
                               modelruntime::ComputeUnits::cpuOnly)
                    .ok());
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = loaded.logMelSpectrogram(*window, stop.get_token());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, WhisperError::Kind::cancelled);
}

TEST(FeatureExtractor, PrewarmLoadsAndDropsTheModel) {
    FeatureExtractor mel;
    ASSERT_TRUE(mel.loadModel(whisperfixture::folder() / "MelSpectrogram.mlmodelc",
                              modelruntime::ComputeUnits::cpuOnly, true)
                    .ok());
    EXPECT_EQ(mel.modelState(), corvane::ModelState::unloaded);
    auto missing = mel.loadModel(whisperfixture::folder() / "Nothing.mlmodelc",
                                 modelruntime::ComputeUnits::cpuOnly);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, WhisperError::Kind::runtime);
}

}  // namespace
