// Building the engine from a local model folder: which files it needs, how it finds them,
// the size it recognises and the tokenizer it picks up.

#include "WhisperFixture.h"
#include "support/SupportLogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace sonabel;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// A copy of the fixture folder that a test may change.
fs::path copyOfFixture(const std::string& name) {
    const fs::path target = testenv::freshDir(name) / "openai_whisper-tiny";
    fs::copy(whisperfixture::folder(), target, fs::copy_options::recursive);
    return target;
}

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
    ASSERT_TRUE(engine->textDecoder.prefillData);
    EXPECT_TRUE(engine->textDecoder.prefillData->model());
    EXPECT_EQ(engine->modelFolder(), whisperfixture::folder());
    EXPECT_GT(engine->currentTimings().decoderLoadTime, 0);
}

TEST(SonabelSetup, DefaultComputeUnits) {
    const ModelComputeOptions defaults;
    EXPECT_EQ(defaults.melCompute, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.prefillCompute, ComputeUnits::cpuOnly);
    // With nothing configured the engine uses them (the runtime falls back to the CPU).
    SonabelConfig config;
    config.modelFolder = whisperfixture::folder();
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_EQ((*engine)->modelCompute().audioEncoderCompute, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ((*engine)->textDecoder.model()->configuration().computeUnits,
              ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ((*engine)->textDecoder.prefillData->model()->configuration().computeUnits,
              ComputeUnits::cpuOnly);
}

TEST(SonabelSetup, MissingModelFilesInOrder) {
    const fs::path folder = copyOfFixture("missing");
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    fs::remove_all(folder / "TextDecoder.mlmodelc");
    auto engine = build(folder);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().kind, WhisperError::Kind::modelsUnavailable);
    EXPECT_EQ(engine.error().message,
              "Model file not found at " + (folder / "AudioEncoder.mlmodelc").string());
    fs::remove_all(folder / "MelSpectrogram.mlmodelc");
    EXPECT_THAT(build(folder).error().message, HasSubstr("MelSpectrogram.mlmodelc"));
}

TEST(SonabelSetup, NoModelFolder) {
    SonabelConfig config;
    config.download = false;
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << "nothing is loaded without a folder unless asked";
    auto loaded = (*engine)->loadModels();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, "Model folder is not set.");
    EXPECT_EQ((*engine)->modelState(), corvane::ModelState::loading);
}

TEST(SonabelSetup, WithoutPrefillModelTheDecoderForcesThePrompt) {
    const fs::path folder = copyOfFixture("no-prefill");
    fs::remove_all(folder / "TextDecoderContextPrefill.mlmodelc");
    auto engine = build(folder);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_FALSE((*engine)->textDecoder.prefillData);
    auto results =
        (*engine)->transcribe(whisperfixture::audio(3.0, 2), whisperfixture::applicationOptions());
    ASSERT_TRUE(results.ok());
    EXPECT_EQ(results->at(0).text, "Привет, мир.");
}

TEST(SonabelSetup, PackageOnlyModelIsFoundInsideThePackage) {
    const fs::path folder = copyOfFixture("package");
    const fs::path inner = folder / "AudioEncoder.mlpackage" / "Data" / "com.apple.CoreML";
    fs::create_directories(inner);
    fs::rename(folder / "AudioEncoder.mlmodelc" / "model.onnx", inner / "model.mlmodel");
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), inner / "model.mlmodel");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "TextDecoder"),
              folder / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "Nothing"), folder / "Nothing.mlmodelc");
    auto engine = build(folder);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_EQ((*engine)->audioEncoder.model()->modelFile(), inner / "model.mlmodel");
}

TEST(SonabelSetup, DetectVariant) {
    whisperfixture::EngineLines log;
    struct Case {
        int logits, encoder;
        ModelVariant variant;
    };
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
    EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kUnrecognizedVocabularySize) +
                             "40000, defaulting to base variant"));
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev3),
              "openai/whisper-large-v3");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::tinyEn),
              "openai/whisper-tiny.en");
}

TEST(SonabelSetup, TokenizerSearchOrder) {
    // A tokenizer folder of its own comes before the model folder. The model folder's
    // tokenizer cannot be read, and no hub can be reached: only the first folder gives one.
    const fs::path tokenizers = testenv::freshDir("tokenizers");
    fs::copy_file(whisperfixture::folder() / "tokenizer.json", tokenizers / "tokenizer.json");
    fs::copy_file(whisperfixture::folder() / "tokenizer_config.json",
                  tokenizers / "tokenizer_config.json");
    const fs::path model = testenv::freshDir("model-with-broken-tokenizer");
    std::ofstream(model / "tokenizer.json") << "{ not json";
    fs::copy_file(whisperfixture::folder() / "tokenizer_config.json",
                  model / "tokenizer_config.json");
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    auto tokenizer = ModelUtilities::loadTokenizer(ModelVariant::tiny, tokenizers, {model});
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message;
    // The same search with the folders the other way round finds the broken one first.
    auto reversed = ModelUtilities::loadTokenizer(ModelVariant::tiny, model, {tokenizers});
    unsetenv("REGISTRY_URL");
    EXPECT_FALSE(reversed.ok()) << "the fixture does not show the order";
}

TEST(ModelState, BusyStates) {
    using corvane::ModelState;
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
    corvane::Logging::debug("hidden");
    corvane::Logging::info("shown", 42, 1.5);
    const WhisperError error =
        WhisperError::make(WhisperError::Kind::modelsUnavailable, "Model folder is not set.");
    EXPECT_EQ(error.description(), "Model folder is not set.");
    logging.setLogLevel(corvane::Logging::LogLevel::none);
    corvane::Logging::error("silent");
    logging.setLoggingCallback({});
    EXPECT_EQ(lines, (std::vector<std::string>{"shown 42 1.5", "Model folder is not set."}));
}

}  // namespace
