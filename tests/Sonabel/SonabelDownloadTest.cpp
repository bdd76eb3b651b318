// Finding and fetching a Whisper model folder from a local model hub, and building the
// engine the two ways the application does (from the fetched folder, or letting the
// engine fetch it), plus the tokenizer fetched by name.

#include "Sonabel/Sonabel.h"
#include "WhisperFixture.h"
#include "support/LocalModelHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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
    std::vector<double> progress;
    auto folder = Sonabel::download(
        "tiny", base_, false, kRepo, {}, {},
        [&](const modelhub::SetProgress& p) { progress.push_back(p.fraction()); });
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(*folder, base_ / "models" / kRepo / "openai_whisper-tiny");
    EXPECT_TRUE(fs::exists(*folder / "TextDecoder.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(base_ / "models" / kRepo / "distil-whisper_distil-tiny"));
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

// A model in the export layout on the hub: the fixture's root files and its full-precision
// pair, the same pair again as the 8-bit files (with an external data file beside the
// decoder, as large exports have), and nothing else.
class ExportRepositoryDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testenv::LocalModelHub::clearClientVariables();
        hubRoot_ = new fs::path(testenv::freshDir("export-hub"));
        const fs::path repo = *hubRoot_ / "onnx-community" / "whisper-tiny";
        fs::create_directories(repo.parent_path());
        fs::copy(whisperfixture::exportFolder(), repo, fs::copy_options::recursive);
        fs::copy_file(repo / "onnx" / "encoder_model.onnx",
                      repo / "onnx" / "encoder_model_quantized.onnx");
        fs::copy_file(repo / "onnx" / "decoder_model_merged.onnx",
                      repo / "onnx" / "decoder_model_merged_quantized.onnx");
        std::ofstream(repo / "onnx" / "decoder_model_merged_quantized.onnx_data") << "weights";
        // An older copy that lacks a configuration file.
        const fs::path old = *hubRoot_ / "Xenova" / "whisper-tiny";
        fs::create_directories(old.parent_path());
        fs::copy(whisperfixture::exportFolder(), old, fs::copy_options::recursive);
        fs::remove(old / "preprocessor_config.json");
        hub_ = new LocalModelHub(*hubRoot_);
        ASSERT_TRUE(hub_->ok()) << "the local model hub did not start";
        setenv("REGISTRY_URL", hub_->url().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete hub_;
        delete hubRoot_;
    }
    void SetUp() override {
        setenv("REGISTRY_URL", hub_->url().c_str(), 1);
        hub_->clear();
        base_ = testenv::freshDir("export-downloads");
    }
    // The paths of the files fetched so far.
    static std::vector<std::string> fetched() {
        std::vector<std::string> paths;
        for (const auto& request : hub_->requests()) {
            const auto at = request.path.find("/resolve/main/");
            if (at != std::string::npos) {
                paths.push_back(request.path.substr(at + 14));
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    static inline fs::path* hubRoot_ = nullptr;
    static inline LocalModelHub* hub_ = nullptr;
    fs::path base_;
};

TEST_F(ExportRepositoryDownload, TakesTheFirstPreferredPrecisionTheListingOffersAndLoadsIt) {
    // 4 bits are wanted first; the hub has none, so the 8-bit files come, with their data.
    const ExportSource source{{"onnx-community/whisper-tiny"}, {"_q4", "_quantized", ""}};
    std::vector<double> progress;
    auto taken = Sonabel::downloadExport(
        source, base_, {}, {},
        [&](const modelhub::SetProgress& p) { progress.push_back(p.fraction()); });
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    EXPECT_EQ(taken->folder, base_ / "models" / "onnx-community" / "whisper-tiny");
    EXPECT_EQ(taken->precision, "_quantized");
    EXPECT_THAT(taken->modelFiles,
                ::testing::ElementsAre("onnx/encoder_model_quantized.onnx",
                                       "onnx/decoder_model_merged_quantized.onnx"));
    EXPECT_THAT(fetched(), ::testing::ElementsAre("config.json", "generation_config.json",
                                                  "onnx/decoder_model_merged_quantized.onnx",
                                                  "onnx/decoder_model_merged_quantized.onnx_data",
                                                  "onnx/encoder_model_quantized.onnx",
                                                  "preprocessor_config.json", "tokenizer.json",
                                                  "tokenizer_config.json"));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    SonabelConfig config;
    config.modelFolder = taken->folder;
    config.exportPrecisions = source.precisions;
    config.computeOptions = whisperfixture::cpuOnly();
    config.download = false;
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    EXPECT_EQ((*engine)->exportPrecision(), "_quantized");
    auto results =
        (*engine)->transcribe(whisperfixture::audio(2.0, 2), whisperfixture::applicationOptions());
    ASSERT_TRUE(results.ok()) << results.error().message;
    EXPECT_EQ(results->at(0).text, "Привет, мир.");

    // Everything is there now: the next call lists, and fetches nothing again.
    hub_->clear();
    auto again = Sonabel::downloadExport(source, base_);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(fetched().empty());
    EXPECT_FALSE(hub_->requests().empty());
}

TEST_F(ExportRepositoryDownload, WhatARepositoryLacksIsSaid) {
    struct Case {
        ExportSource source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"onnx-community/whisper-tiny"}, {"_fp16", "_q4f16"}},
         "The repository onnx-community/whisper-tiny offers none of "
         "onnx/encoder_model_fp16.onnx, onnx/encoder_model_q4f16.onnx together with its merged "
         "decoder"},
        {{{"Xenova/whisper-tiny"}, {""}},
         "The repository Xenova/whisper-tiny has no preprocessor_config.json"},
    };
    for (const Case& c : cases) {
        auto taken = Sonabel::downloadExport(c.source, base_);
        ASSERT_FALSE(taken.ok()) << c.expected;
        EXPECT_EQ(taken.error().kind, WhisperError::Kind::modelsUnavailable);
        EXPECT_EQ(taken.error().message, c.expected);
    }
    EXPECT_TRUE(fetched().empty());
}

TEST_F(ExportRepositoryDownload, AMissingRepositoryPassesToTheNextAndOfflineTheFilesOnDiskServe) {
    const ExportSource source{{"onnx-community/whisper-none", "onnx-community/whisper-tiny"}, {""}};
    auto taken = Sonabel::downloadExport(source, base_);
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    EXPECT_EQ(taken->repository, "onnx-community/whisper-tiny");
    EXPECT_EQ(taken->precision, "");

    // The hub answers nothing useful now: the complete set on disk is used.
    hub_->setFault("/api/*", LocalModelHub::Fault::serviceUnavailable);
    auto offline = Sonabel::downloadExport(source, base_);
    ASSERT_TRUE(offline.ok()) << offline.error().message;
    EXPECT_EQ(offline->folder, taken->folder);
    // With nothing on disk the hub's failure is the answer.
    auto nothing = Sonabel::downloadExport(source, testenv::freshDir("empty-downloads"));
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().kind, WhisperError::Kind::download);
}

}  // namespace
