// Finding and fetching a Whisper model folder from a local model hub, and building the
// engine the two ways the application does (from the fetched folder, or letting the
// engine fetch it), plus the tokenizer fetched by name.

#include "Sonabel/Sonabel.h"
#include "WhisperFixture.h"
#include "support/LocalModelHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace sonabel;
using testenv::LocalModelHub;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

const std::string kRepo = "corvaneinc/sonabel-coreml";

class WhisperDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testenv::LocalModelHub::clearClientVariables();
        hubRoot_ = new fs::path(testenv::freshDir("hub"));
        const fs::path repo = *hubRoot_ / kRepo;
        fs::create_directories(repo);
        const fs::path models = whisperfixture::folder().parent_path();
        // The model folder without its tokenizer, as the real repository has it; the
        // tokenizer lives in a repository of its own.
        fs::copy(models / "openai_whisper-tiny", repo / "openai_whisper-tiny",
                 fs::copy_options::recursive);
        fs::remove(repo / "openai_whisper-tiny" / "tokenizer.json");
        fs::remove(repo / "openai_whisper-tiny" / "tokenizer_config.json");
        fs::copy(models / "distil-whisper_distil-tiny", repo / "distil-whisper_distil-tiny",
                 fs::copy_options::recursive);
        fs::create_directories(repo / "openai_whisper-base");
        std::ofstream(repo / "openai_whisper-base" / "config.json") << "{}\n";
        fs::create_directories(repo / "openai_whisper-small");
        std::ofstream(repo / "openai_whisper-small" / "config.json") << "{}\n";
        fs::create_directories(repo / "openai_whisper-x-small");
        std::ofstream(repo / "openai_whisper-x-small" / "config.json") << "{}\n";
        const fs::path tokenizerRepo = *hubRoot_ / "openai" / "whisper-tiny";
        fs::create_directories(tokenizerRepo);
        for (const char* file : {"tokenizer.json", "tokenizer_config.json"}) {
            fs::copy_file(models / "openai_whisper-tiny" / file, tokenizerRepo / file);
        }
        hub_ = new LocalModelHub(*hubRoot_);
        ASSERT_TRUE(hub_->ok()) << "the local model hub did not start";
        setenv("REGISTRY_URL", hub_->url().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete hub_;
        delete hubRoot_;
    }
    void SetUp() override {
        hub_->clear();
        base_ = testenv::freshDir("downloads");
    }

    static inline fs::path* hubRoot_ = nullptr;
    static inline LocalModelHub* hub_ = nullptr;
    fs::path base_;
};

TEST_F(WhisperDownload, TwoFoldersEndingInTheVariantResolveToTheOpenaiOne) {
    whisperfixture::EngineLines log;
    std::vector<double> progress;
    auto folder = Sonabel::download("tiny", base_, false, kRepo, {}, {},
                                    [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(*folder, base_ / "models" / kRepo / "openai_whisper-tiny");
    EXPECT_TRUE(fs::exists(*folder / "TextDecoder.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(base_ / "models" / kRepo / "distil-whisper_distil-tiny"));
    EXPECT_TRUE(log.contains("Multiple models found matching \"*tiny/*\""));
    EXPECT_TRUE(log.contains(
        "Searching for models matching \"*openai*tiny/*\" in corvaneinc/sonabel-coreml"));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(WhisperDownload, NoneOrSeveralFoldersAreModelsUnavailable) {
    auto none = Sonabel::download("large-v9", base_, false, kRepo);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, WhisperError::Kind::modelsUnavailable);
    EXPECT_EQ(
        none.error().message,
        "No models found matching \"*openai*large-v9/*\" in corvaneinc/sonabel-coreml (model)");
    auto several = Sonabel::download("small", base_, false, kRepo);
    ASSERT_FALSE(several.ok());
    EXPECT_THAT(several.error().message,
                StartsWith("Multiple models found matching \"*openai*small/*\""));
    // One match needs no second search.
    auto base = Sonabel::download("base", base_, false, kRepo);
    ASSERT_TRUE(base.ok()) << base.error().message;
    EXPECT_EQ(base->filename(), "openai_whisper-base");
}

TEST_F(WhisperDownload, AFolderNameFromTheListingMustStayInside) {
    const fs::path repo = *hubRoot_ / "corvaneinc" / "hostile";
    fs::create_directories(repo);
    std::ofstream(repo / ".listing.json") << R"([{"type": "directory", "path": "..", "size": 0},
              {"type": "file", "path": "../tiny/x.json", "size": 2}])";
    auto folder = Sonabel::download("tiny", base_, false, "corvaneinc/hostile");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind, WhisperError::Kind::download);
    EXPECT_TRUE(fs::is_empty(base_)) << "nothing may be written for a hostile listing";
}

TEST_F(WhisperDownload, EngineFetchesTheFolderAndTheTokenizerByName) {
    // Configuration B of the application: no folder, downloading on. The folder has no
    // tokenizer, so the engine fetches "openai/whisper-tiny" too.
    const fs::path home = std::getenv("HOME");
    SonabelConfig config;
    config.model = "tiny";
    config.modelRepo = kRepo;
    config.download = true;
    config.load = true;
    config.computeOptions = whisperfixture::cpuOnly();
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_EQ((*engine)->modelFolder(),
              Sonabel::defaultDownloadBase() / "models" / kRepo / "openai_whisper-tiny");
    EXPECT_EQ(Sonabel::defaultDownloadBase(), home / "Documents" / "huggingface");
    ASSERT_TRUE((*engine)->tokenizer());
    EXPECT_TRUE(
        fs::exists(Sonabel::defaultDownloadBase() / "models/openai/whisper-tiny/tokenizer.json"));
    auto results =
        (*engine)->transcribe(whisperfixture::audio(2.0, 2), whisperfixture::applicationOptions());
    ASSERT_TRUE(results.ok());
    EXPECT_EQ(results->at(0).text, "Привет, мир.");
}

TEST_F(WhisperDownload, FailedDownloadDuringConstruction) {
    SonabelConfig config;
    config.model = "large-v9";
    config.modelRepo = kRepo;
    config.download = true;
    auto engine = Sonabel::create(config);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().kind, WhisperError::Kind::modelsUnavailable);
    EXPECT_EQ(engine.error().message,
              "Model not found. Please check the model or repo name and try again.\nError: No "
              "models found matching "
              "\"*openai*large-v9/*\" in corvaneinc/sonabel-coreml (model)");
}

}  // namespace
