// Building the engine from a local model folder: which files it needs, the size it
// recognises and the compute units it asks for.

#include "WhisperFixture.h"
#include "support/SupportLogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace sonabel;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// A copy of the fixture folder that a test may change.
fs::path copyOfFixture(const std::string& name) {
    // The copy goes into a whisper-tiny subfolder of a fresh directory, and copy creates that
    // subfolder.
    const fs::path target = testenv::freshDir(name) / "whisper-tiny";
    fs::copy(whisperfixture::exportFolder(), target, fs::copy_options::recursive);
    return target;
}

// Builds from a folder with CPU-only compute and every other setting left at its default.
WhisperResult<std::unique_ptr<Sonabel>> build(const fs::path& folder) {
    SonabelConfig config;
    config.modelFolder = folder;
    config.computeOptions = whisperfixture::cpuOnly();
    return Sonabel::create(config);
}

TEST(SonabelSetup, LoadsAFolderAndRecognisesTheSize) {
    auto engine = whisperfixture::engine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->modelState(), corvane::ModelState::loaded);
    EXPECT_EQ(engine->modelVariant(), ModelVariant::tiny);
    EXPECT_TRUE(engine->textDecoder.isModelMultilingual);
    ASSERT_TRUE(engine->tokenizer());
    EXPECT_EQ(engine->tokenizer()->specialTokens().startOfTranscriptToken, 50258);
    EXPECT_EQ(engine->modelFolder(), whisperfixture::exportFolder());
    // A load time above zero shows that loading the decoder was timed.
    EXPECT_GT(engine->currentTimings().decoderLoadTime, 0);
}

TEST(SonabelSetup, DefaultComputeUnits) {
    const ModelComputeOptions defaults;
    EXPECT_EQ(defaults.audioEncoderCompute, ComputeUnits::cpuAndAccelerator);
    EXPECT_EQ(defaults.textDecoderCompute, ComputeUnits::cpuAndAccelerator);
    // With nothing configured the engine uses them (the runtime falls back to the CPU).
    SonabelConfig config;
    config.modelFolder = whisperfixture::exportFolder();
    // No compute options are set, so the defaults checked above must reach both models.
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_EQ((*engine)->modelCompute().audioEncoderCompute, ComputeUnits::cpuAndAccelerator);
    EXPECT_EQ((*engine)->textDecoder.model()->configuration().computeUnits,
              ComputeUnits::cpuAndAccelerator);
    EXPECT_EQ((*engine)->audioEncoder.model()->configuration().computeUnits,
              ComputeUnits::cpuAndAccelerator);
}

TEST(SonabelSetup, MissingModelFilesInOrder) {
    const fs::path folder = copyOfFixture("missing");
    // With only the merged decoder removed, the error names its full path.
    fs::remove(folder / "onnx" / "decoder_model_merged.onnx");
    auto engine = build(folder);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().kind, WhisperError::Kind::modelsUnavailable);
    EXPECT_EQ(engine.error().message, "Model file not found at " +
                                          (folder / "onnx" / "decoder_model_merged.onnx").string());
    // The encoder is named first when both are missing, the configuration before either.
    fs::remove(folder / "onnx" / "encoder_model.onnx");
    // Once both files are gone, the encoder is the one named.
    EXPECT_THAT(build(folder).error().message, HasSubstr("encoder_model.onnx"));
    fs::remove(folder / "preprocessor_config.json");
    // A missing configuration file is reported ahead of both missing model files.
    EXPECT_THAT(build(folder).error().message, HasSubstr("preprocessor_config.json"));
}

TEST(SonabelSetup, NoModelFolder) {
    SonabelConfig config;
    config.download = false;
    auto engine = Sonabel::create(config);
    // With no folder and download off, create succeeds without loading; loadModels then fails and
    // leaves the state at loading.
    ASSERT_TRUE(engine.ok()) << "nothing is loaded without a folder unless asked";
    auto loaded = (*engine)->loadModels();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, "Model folder is not set.");
    EXPECT_EQ((*engine)->modelState(), corvane::ModelState::loading);
}

TEST(SonabelSetup, DetectVariant) {
    whisperfixture::EngineLines log;
    struct Case {
        int logits, encoder;
        ModelVariant variant;
    };
    // 51865 maps the width to a multilingual size, and an unknown width such as 999 gives base.
    // 51864 gives the listed English-only variants, and 51866 gives largev3 at either width. An
    // unknown count such as 40000 gives base and logs a line.
    const std::vector<Case> cases = {
        {51865, 384, ModelVariant::tiny},     {51865, 512, ModelVariant::base},
        {51865, 768, ModelVariant::small},    {51865, 1024, ModelVariant::medium},
        {51865, 1280, ModelVariant::largev2}, {51865, 999, ModelVariant::base},
        {51864, 384, ModelVariant::tinyEn},   {51864, 1024, ModelVariant::mediumEn},
        {51864, 1280, ModelVariant::baseEn},  {51866, 384, ModelVariant::largev3},
        {51866, 1280, ModelVariant::largev3}, {40000, 384, ModelVariant::base},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.encoder), c.variant)
            << c.logits << " " << c.encoder;
    }
    // The fallback for 40000 must be logged with the vocabulary size in the line.
    EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kUnrecognizedVocabularySize) +
                             "40000, defaulting to base variant"));
}

TEST(ModelState, BusyStates) {
    using corvane::ModelState;
    // The four states that describe work in progress are busy; the four finished states below are
    // not.
    for (ModelState state : {ModelState::unloading, ModelState::loading, ModelState::prewarming,
                             ModelState::downloading}) {
        EXPECT_TRUE(corvane::isBusy(state)) << corvane::describe(state);
    }
    for (ModelState state : {ModelState::unloaded, ModelState::loaded, ModelState::prewarmed,
                             ModelState::downloaded}) {
        EXPECT_FALSE(corvane::isBusy(state)) << corvane::describe(state);
    }
}

TEST(Logging, LevelsCallbackAndErrorDescriptions) {
    auto& logging = corvane::Logging::shared();
    std::vector<std::string> lines;
    logging.setLoggingCallback([&](const std::string& line) { lines.push_back(line); });
    logging.setLogLevel(corvane::Logging::LogLevel::info);
    // debug is below the info level, so this line never reaches the callback.
    corvane::Logging::debug("hidden");
    // The arguments are joined by single spaces into "shown 42 1.5".
    corvane::Logging::info("shown", 42, 1.5);
    const WhisperError error =
        WhisperError::make(WhisperError::Kind::modelsUnavailable, "Model folder is not set.");
    // The description is the bare message. make also sends that message to the log at a level info
    // lets through, which is why it appears in lines.
    EXPECT_EQ(error.description(), "Model folder is not set.");
    logging.setLogLevel(corvane::Logging::LogLevel::none);
    // Level none drops even error lines.
    corvane::Logging::error("silent");
    // The empty callback removes the collector before lines goes out of scope.
    logging.setLoggingCallback({});
    EXPECT_EQ(lines, (std::vector<std::string>{"shown 42 1.5", "Model folder is not set."}));
}

}  // namespace
