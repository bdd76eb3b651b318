// The model set: names, vocabulary forms, the directory rule and loading from disk.

#include "Tessaro/AsrModels.h"
#include "Tessaro/ParakeetFixture.h"
#include "support/EngineLogCapture.h"
#include "support/SupportLogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace tessaro;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(AsrModels, VersionsAndFileNames) {
    EXPECT_EQ(blankId(AsrModelVersion::v3), 8192);
    EXPECT_EQ(blankId(AsrModelVersion::v2), 1024);
    EXPECT_EQ(encoderHiddenSize(AsrModelVersion::tdtCtc110m), 512);
    EXPECT_EQ(repoId(Repo::parakeetV3), "istupakov/parakeet-tdt-0.6b-v3-onnx");
    EXPECT_EQ(ModelNames::ASR::requiredModels(ParakeetEncoderPrecision::int8),
              (std::vector<std::string>{"nemo128.onnx", "encoder-model.int8.onnx",
                                        "decoder_joint-model.int8.onnx"}));
    EXPECT_EQ(ModelNames::ASR::requiredModels(ParakeetEncoderPrecision::fp32),
              (std::vector<std::string>{"nemo128.onnx", "encoder-model.onnx",
                                        "decoder_joint-model.onnx"}));
    EXPECT_EQ(ModelNames::getRequiredFiles(Repo::parakeetV3, "fp32"),
              (std::vector<std::string>{"encoder-model.onnx.data", "vocab.txt", "config.json"}));
    EXPECT_EQ(ModelNames::getRequiredFiles(Repo::parakeetV3, "int8"),
              (std::vector<std::string>{"vocab.txt", "config.json"}));
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v3).filename(),
              "parakeet-tdt-0.6b-v3");
}

TEST(AsrModels, VocabularyLinesAndCount) {
    auto parsed = AsrModels::parseVocabulary("<unk> 0\n▁a 1\r\n<blk> 2\n", 3);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    EXPECT_THAT(*parsed, ElementsAre(Pair(0, "<unk>"), Pair(1, "▁a"), Pair(2, "<blk>")));
    // Ids need not come in order; the last line may lack its newline.
    EXPECT_TRUE(AsrModels::parseVocabulary("b 1\na 0", 2).ok());

    struct Case {
        const char* text;
        const char* description;
    };
    const Case failures[] = {
        {"a 0\nb\n<blk> 2\n",
         "Failed to load ASR models: vocab.txt line 2 is not a token and its id"},
        {"a 0\nb x\n", "Failed to load ASR models: vocab.txt line 2 is not a token and its id"},
        {"a 0\n\nb 1\n", "Failed to load ASR models: vocab.txt line 2 is not a token and its id"},
        {"a 0\nb -1\n", "Failed to load ASR models: vocab.txt line 2 is not a token and its id"},
        {"a 0\nb  1\n", "Failed to load ASR models: vocab.txt line 2 is not a token and its id"},
        {"a 0\nb 1\nc 1\n", "Failed to load ASR models: vocab.txt line 3 repeats id 1"},
        {"a 0\nb 7\n",
         "Failed to load ASR models: vocab.txt line 2 has id 7, beyond the 3 tokens of this model"},
        {"a 0\nb 1\n", "Failed to load ASR models: vocab.txt holds 2 tokens, expected 3"},
        {"", "Failed to load ASR models: vocab.txt holds 0 tokens, expected 3"},
    };
    for (const Case& c : failures) {
        auto failed = AsrModels::parseVocabulary(c.text, 3);
        ASSERT_FALSE(failed.ok()) << c.text;
        EXPECT_EQ(failed.error().kind, AsrModelsError::Kind::loadingFailed);
        EXPECT_EQ(failed.error().description(), c.description) << c.text;
    }
}

TEST(AsrModels, ConfigMustDescribeThisKindOfModel) {
    EXPECT_TRUE(
        AsrModels::checkConfig(
            R"({"model_type": "nemo-conformer-tdt", "features_size": 128, "subsampling_factor": 8})")
            .ok());
    EXPECT_TRUE(AsrModels::checkConfig("{}").ok());
    const std::pair<const char*, const char*> failures[] = {
        {"[1]", "config.json is not a JSON object"},
        {"{", "config.json is not a JSON object"},
        {R"({"model_type": "nemo-conformer-rnnt"})",
         R"(config.json names model type "nemo-conformer-rnnt", expected "nemo-conformer-tdt")"},
        {R"({"features_size": 80})", "config.json gives features_size 80, expected 128"},
        {R"({"subsampling_factor": "8"})",
         R"(config.json gives subsampling_factor "8", expected 8)"},
    };
    for (const auto& [json, message] : failures) {
        auto checked = AsrModels::checkConfig(json);
        ASSERT_FALSE(checked.ok()) << json;
        EXPECT_EQ(checked.error().description(),
                  std::string("Failed to load ASR models: ") + message);
    }
}

TEST(AsrModels, MissingVocabularyIsModelNotFound) {
    const auto folder = testenv::freshDir("novocab") / "parakeet-tdt-0.6b-v3";
    std::filesystem::create_directories(folder);
    testenv::EngineLogCapture log;
    auto vocabulary = AsrModels::loadVocabulary(folder, 8193);
    ASSERT_FALSE(vocabulary.ok());
    EXPECT_EQ(vocabulary.error().description(),
              "ASR model 'vocab.txt' not found at: " + (folder / "vocab.txt").string());
    EXPECT_TRUE(log.contains(testenv::supportlines::kVocabularyNotFound));
}

TEST(AsrModels, ModelsExistLooksInTheRepositoryFolderBesideTheGivenOne) {
    const auto root = testenv::freshDir("exist");
    const auto folder = parakeetfixture::copySet(root);
    EXPECT_TRUE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    // The last component of the given directory is ignored.
    EXPECT_TRUE(AsrModels::modelsExist(root / "anything", AsrModelVersion::v3,
                                       ParakeetEncoderPrecision::int8));
    EXPECT_FALSE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::fp32));
    std::filesystem::remove(folder / "config.json");
    EXPECT_FALSE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

TEST(AsrModels, LoadOpensTheSetWithItsComputeUnits) {
    const auto root = testenv::freshDir("load");
    const auto folder = parakeetfixture::copySet(root);
    auto models = AsrModels::load(root / "other-name", std::nullopt, AsrModelVersion::v3,
                                  ParakeetEncoderPrecision::int8);
    ASSERT_TRUE(models.ok()) << models.error().description();
    EXPECT_EQ(models->encoder->modelFile().filename(), "encoder-model.int8.onnx");
    EXPECT_EQ(models->preprocessor->configuration().computeUnits,
              modelruntime::ComputeUnits::cpuOnly);
    EXPECT_EQ(models->decoderJoint->configuration().computeUnits,
              modelruntime::ComputeUnits::cpuAndAccelerator);
    EXPECT_EQ(models->encoder->configuration().computeUnits,
              modelruntime::ComputeUnits::cpuAndAccelerator);
    // The one-row decoder-joint runs on the caller's thread; the encoder has the shared pool.
    EXPECT_EQ(models->decoderJoint->configuration().intraOpThreads, 1);
    EXPECT_EQ(models->encoder->configuration().intraOpThreads, 0);
    EXPECT_TRUE(models->decoderJoint->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(models->vocabulary.size(), 8193u);
    EXPECT_EQ(models->vocabulary.at(101), "▁привет");
    EXPECT_EQ(models->vocabulary.at(8192), "<blk>");
    EXPECT_EQ(models->decoderJointFeatures.input("targets"), "targets");

    // The full-precision set is other files, which are not there.
    auto fp32 =
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::fp32);
    ASSERT_FALSE(fp32.ok());

    auto ctc = AsrModels::load(root, std::nullopt, AsrModelVersion::ctcZhCn,
                               ParakeetEncoderPrecision::int8);
    ASSERT_FALSE(ctc.ok());
    EXPECT_THAT(ctc.error().description(), HasSubstr("CTC-only model ctcZhCn must be loaded via"));
}

// Each file is checked against what the recogniser needs before anything runs on it.
TEST(AsrModels, FilesThatDoNotFitAreRefusedByName) {
    struct Case {
        const char* what;
        std::string replaces;  // file of the set
        std::string with;      // variant, or text written over it
        bool isText;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"decoder-joint without an input", "decoder_joint-model.int8.onnx",
         "decoder_joint-no-target-length.onnx", false,
         "Failed to load ASR models: decoder_joint-model.int8.onnx: no input for target_length "
         "(int32 [1])"},
        {"decoder-joint input of the wrong type", "decoder_joint-model.int8.onnx",
         "decoder_joint-int64-targets.onnx", false,
         "Failed to load ASR models: decoder_joint-model.int8.onnx: input targets is int64 "
         "[?, 1], expected int32 [1, 1]"},
        // The encoder where the decoder-joint belongs: its inputs are nothing alike.
        {"a model in the wrong role", "decoder_joint-model.int8.onnx", "encoder-model.int8.onnx",
         false,
         "Failed to load ASR models: decoder_joint-model.int8.onnx: no input for encoder_outputs "
         "(float32 [1, 1024, 1])"},
        {"vocabulary one short", "vocab.txt", "<unk> 0\n", true,
         "Failed to load ASR models: vocab.txt holds 1 tokens, expected 8193"},
        {"config of another model", "config.json", R"({"model_type": "nemo-conformer-ctc"})", true,
         R"(Failed to load ASR models: config.json names model type "nemo-conformer-ctc", expected "nemo-conformer-tdt")"},
    };
    for (const Case& c : cases) {
        const auto root = testenv::freshDir("refused");
        const auto folder = parakeetfixture::copySet(root);
        if (c.isText) {
            std::ofstream(folder / c.replaces, std::ios::trunc) << c.with;
        } else {
            const auto source = c.with.rfind("decoder_joint-", 0) == 0 && c.with != c.replaces
                                    ? parakeetfixture::variant(c.with)
                                    : parakeetfixture::sourceSet() / c.with;
            std::filesystem::copy_file(source, folder / c.replaces,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                      ParakeetEncoderPrecision::int8);
        ASSERT_FALSE(models.ok()) << c.what;
        EXPECT_EQ(models.error().description(), c.error) << c.what;
        EXPECT_EQ(models.error().description().find('\n'), std::string::npos) << c.what;
    }
}

TEST(AsrModels, RenamedFeaturesAreFoundByTypeAndShape) {
    const auto folder = parakeetfixture::copySet(testenv::freshDir("renamed"));
    std::filesystem::copy_file(parakeetfixture::variant("decoder_joint-renamed.onnx"),
                               folder / "decoder_joint-model.int8.onnx",
                               std::filesystem::copy_options::overwrite_existing);
    auto models =
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    ASSERT_TRUE(models.ok()) << models.error().description();
    const FeatureBinding& features = models->decoderJointFeatures;
    EXPECT_EQ(features.input("targets"), "labels");
    EXPECT_EQ(features.input("input_states_1"), "h");
    EXPECT_EQ(features.input("input_states_2"), "c");
    EXPECT_EQ(features.input("target_length"), "target_length");
    EXPECT_EQ(features.output("outputs"), "logits");
}

TEST(AsrModels, DownloadSkipsASetAlreadyPresent) {
    const auto root = testenv::freshDir("present");
    const auto folder = parakeetfixture::copySet(root);
    // No hub can be reached at this address: a request would fail the download.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    auto downloaded =
        AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    unsetenv("REGISTRY_URL");
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().description();
    EXPECT_EQ(*downloaded, folder);
}
