// The model set: names, vocabulary forms, the directory rule and loading from disk.

#include "Tessaro/AsrModels.h"
#include "Tessaro/ParakeetFixture.h"
#include "support/EngineLogCapture.h"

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
    EXPECT_EQ(ModelNames::ASR::requiredModelsV3(ParakeetEncoderPrecision::int4),
              (std::vector<std::string>{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc",
                                        "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(ModelNames::ASR::requiredModels(),
              (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                        "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    // Only v3 honours the precision.
    EXPECT_EQ(encoderFile(AsrModelVersion::v2, ParakeetEncoderPrecision::int4), "Encoder.mlmodelc");
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v3).filename(),
              "parakeet-tdt-0.6b-v3");
}

TEST(AsrModels, VocabularyInBothJsonForms) {
    auto array = AsrModels::parseVocabulary(R"(["<unk>", "▁a", "b"])");
    ASSERT_TRUE(array.ok());
    EXPECT_THAT(*array, ElementsAre(Pair(0, "<unk>"), Pair(1, "▁a"), Pair(2, "b")));

    auto object =
        AsrModels::parseVocabulary(R"({"7": "x", "+8": "y", "-1": "z", "abc": "w", "9a": "v"})");
    ASSERT_TRUE(object.ok());
    EXPECT_THAT(*object, ElementsAre(Pair(-1, "z"), Pair(7, "x"), Pair(8, "y")));

    struct Case {
        const char* json;
        const char* description;
    };
    const Case failures[] = {
        {"42", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"(["a", 3])", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"1": ["a"]})", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"(["a", )", "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const Case& c : failures) {
        auto parsed = AsrModels::parseVocabulary(c.json);
        ASSERT_FALSE(parsed.ok()) << c.json;
        EXPECT_EQ(parsed.error().kind, AsrModelsError::Kind::loadingFailed);
        EXPECT_EQ(parsed.error().description(), c.description) << c.json;
    }
}

TEST(AsrModels, MissingVocabularyIsModelNotFound) {
    const auto folder = testenv::freshDir("novocab") / "parakeet-tdt-0.6b-v3";
    std::filesystem::create_directories(folder);
    testenv::EngineLogCapture log;
    auto vocabulary = AsrModels::loadVocabulary(folder);
    ASSERT_FALSE(vocabulary.ok());
    EXPECT_EQ(vocabulary.error().description(), "ASR model 'parakeet_vocab.json' not found at: " +
                                                    (folder / "parakeet_vocab.json").string());
    EXPECT_TRUE(log.contains("Vocabulary file not found at "));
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
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    std::filesystem::remove(folder / "parakeet_vocab.json");
    EXPECT_FALSE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

TEST(AsrModels, LoadOpensTheSetWithItsComputeUnits) {
    const auto root = testenv::freshDir("load");
    const auto folder = parakeetfixture::copySet(root);
    std::filesystem::copy(folder / "Encoder.mlmodelc", folder / "EncoderInt4.mlmodelc",
                          std::filesystem::copy_options::recursive);
    testenv::EngineLogCapture log;
    auto models = AsrModels::load(root / "other-name", std::nullopt, AsrModelVersion::v3,
                                  ParakeetEncoderPrecision::int4);
    ASSERT_TRUE(models.ok()) << models.error().description();
    EXPECT_EQ(models->encoder->modelFile().parent_path().filename(), "EncoderInt4.mlmodelc");
    EXPECT_EQ(models->preprocessor->configuration().computeUnits,
              modelruntime::ComputeUnits::cpuOnly);
    EXPECT_EQ(models->joint->configuration().computeUnits,
              modelruntime::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models->vocabulary.size(), 8192u);
    EXPECT_EQ(models->vocabulary.at(101), "▁привет");
    EXPECT_FALSE(models->ctcHead);
    EXPECT_THAT(log.texts(),
                Contains("AsrModels: Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_THAT(
        log.texts(),
        Contains("AsrModels: Loaded EncoderInt4.mlmodelc with compute units: cpuAndNeuralEngine"));
    EXPECT_THAT(log.texts(), Contains("AsrModels: Loaded vocabulary with 8192 tokens from " +
                                      (folder / "parakeet_vocab.json").string()));

    auto ctc = AsrModels::load(root, std::nullopt, AsrModelVersion::ctcZhCn,
                               ParakeetEncoderPrecision::int8);
    ASSERT_FALSE(ctc.ok());
    EXPECT_THAT(ctc.error().description(), HasSubstr("CTC-only model ctcZhCn must be loaded via"));
}

TEST(AsrModels, DownloadSkipsASetAlreadyPresent) {
    const auto root = testenv::freshDir("present");
    const auto folder = parakeetfixture::copySet(root);
    // No hub can be reached at this address: a request would fail the download.
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    testenv::EngineLogCapture log;
    auto downloaded =
        AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    unsetenv("REGISTRY_URL");
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().description();
    EXPECT_EQ(*downloaded, folder);
    EXPECT_THAT(log.texts(),
                Contains("AsrModels: ASR models already present at: " + folder.string()));
}
