// Fetching a Whisper model in the layout of the public exports from a local model hub, and
// building the engine the two ways the application does (from the fetched folder, or letting
// the engine fetch it).

#include "Sonabel/Sonabel.h"
#include "WhisperFixture.h"
#include "support/HubSuite.h"
#include "support/LocalModelHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace sonabel;
using testenv::LocalModelHub;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// A model in the export layout on the hub: the fixture's root files and its full-precision
// pair, the same pair again as the 8-bit files (with an external data file beside the
// decoder, as large exports have), and nothing else.
class ExportRepositoryDownload : public testenv::HubSuite<ExportRepositoryDownload> {
protected:
    // Runs once for the whole suite. It lays out three repositories under the hub root and starts
    // the hub only after every file is in place.
    static void SetUpTestSuite() {
        // newHubRoot is called before the later repositories, which are placed under *hubRoot_.
        const fs::path repo = newHubRoot("export-hub") / "onnx-community" / "whisper-tiny";
        fs::create_directories(repo.parent_path());
        fs::copy(whisperfixture::exportFolder(), repo, fs::copy_options::recursive);
        // The quantized files are byte copies of the full-precision pair, so the engine can still
        // load them and transcribe.
        fs::copy_file(repo / "onnx" / "encoder_model.onnx",
                      repo / "onnx" / "encoder_model_quantized.onnx");
        fs::copy_file(repo / "onnx" / "decoder_model_merged.onnx",
                      repo / "onnx" / "decoder_model_merged_quantized.onnx");
        // The data file's content does not matter here; it only has to exist beside the quantized
        // decoder so that it is listed and fetched.
        std::ofstream(repo / "onnx" / "decoder_model_merged_quantized.onnx_data") << "weights";
        // An older copy that lacks a configuration file.
        const fs::path old = *hubRoot_ / "Xenova" / "whisper-tiny";
        fs::create_directories(old.parent_path());
        fs::copy(whisperfixture::exportFolder(), old, fs::copy_options::recursive);
        // Without preprocessor_config.json this repository is incomplete, whatever precision is
        // asked.
        fs::remove(old / "preprocessor_config.json");
        // A repository whose listing leads outside the download folder.
        const fs::path hostile = *hubRoot_ / "hostile" / "whisper-tiny";
        fs::create_directories(hostile);
        // The second listed path climbs out of the repository folder with "..".
        std::ofstream(hostile / ".listing.json") << R"([
            {"type": "file", "path": "config.json", "size": 2},
            {"type": "file", "path": "../tiny/config.json", "size": 2}])";
        startHub();
    }
    // Runs before each test. It points REGISTRY_URL at the local hub, overwriting any earlier
    // value, and forgets earlier requests so fetched() reports only this test's downloads. It also
    // gives the test an empty download base.
    void SetUp() override {
        setenv("REGISTRY_URL", hub_->url().c_str(), 1);
        hub_->clear();
        base_ = testenv::freshDir("export-downloads");
    }
    // The paths of the files fetched so far.
    static std::vector<std::string> fetched() {
        std::vector<std::string> paths;
        for (const auto& request : hub_->requests()) {
            // "/resolve/main/" is 14 characters long, so the substring after it is the path inside
            // the repository. For example, ".../resolve/main/onnx/encoder_model_quantized.onnx"
            // gives "onnx/encoder_model_quantized.onnx".
            const auto at = request.path.find("/resolve/main/");
            if (at != std::string::npos) {
                paths.push_back(request.path.substr(at + 14));
            }
        }
        // Sorting makes the comparisons independent of the order in which files were fetched.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    fs::path base_;
};

TEST_F(ExportRepositoryDownload, TakesTheFirstPreferredPrecisionTheListingOffersAndLoadsIt) {
    // 4 bits are wanted first; the hub has none, so the 8-bit files come, with their data.
    const ExportSource source{{"onnx-community/whisper-tiny"}, {"_q4", "_quantized", ""}};
    std::vector<double> progress;
    // The empty braces leave two of downloadExport's arguments at their defaults; only the
    // progress callback is supplied.
    auto taken = Sonabel::downloadExport(
        source, base_, {}, {},
        [&](const modelhub::SetProgress& p) { progress.push_back(p.fraction()); });
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    // The download lands under base/models/<owner>/<name>.
    EXPECT_EQ(taken->folder, base_ / "models" / "onnx-community" / "whisper-tiny");
    EXPECT_EQ(taken->precision, "_quantized");
    EXPECT_THAT(taken->modelFiles,
                ::testing::ElementsAre("onnx/encoder_model_quantized.onnx",
                                       "onnx/decoder_model_merged_quantized.onnx"));
    // Only the _quantized pair and its .onnx_data come with the root files. The full-precision
    // pair, though present on the hub, is never fetched.
    EXPECT_THAT(fetched(), ::testing::ElementsAre("config.json", "generation_config.json",
                                                  "onnx/decoder_model_merged_quantized.onnx",
                                                  "onnx/decoder_model_merged_quantized.onnx_data",
                                                  "onnx/encoder_model_quantized.onnx",
                                                  "preprocessor_config.json", "tokenizer.json",
                                                  "tokenizer_config.json"));
    ASSERT_FALSE(progress.empty());
    // The last progress value reported must be exactly 1.0 once every file is in.
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    SonabelConfig config;
    config.modelFolder = taken->folder;
    // Giving the engine the same precision list makes it pick the same _quantized pair that was
    // downloaded.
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
    // On the second call, the hub is still asked for the listing, but no file is fetched again.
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
    // In the first case, the error names each asked precision's encoder. In the second, the older
    // copy lacks its preprocessor configuration, whatever precision is asked.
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
    // No file is fetched for either case, so the missing parts are found from the listing alone.
    EXPECT_TRUE(fetched().empty());
}

TEST_F(ExportRepositoryDownload, AMissingRepositoryPassesToTheNextAndOfflineTheFilesOnDiskServe) {
    // whisper-none does not exist on the hub, so the second repository is taken.
    const ExportSource source{{"onnx-community/whisper-none", "onnx-community/whisper-tiny"}, {""}};
    auto taken = Sonabel::downloadExport(source, base_);
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    EXPECT_EQ(taken->repository, "onnx-community/whisper-tiny");
    EXPECT_EQ(taken->precision, "");

    // The hub answers nothing useful now: the complete set on disk is used.
    hub_->setFault("/api/*", LocalModelHub::Fault::serviceUnavailable);
    // With the API failing, the complete set already on disk in the same base is used, and it
    // gives the same folder.
    auto offline = Sonabel::downloadExport(source, base_);
    ASSERT_TRUE(offline.ok()) << offline.error().message;
    EXPECT_EQ(offline->folder, taken->folder);
    // With nothing on disk the hub's failure is the answer.
    auto nothing = Sonabel::downloadExport(source, testenv::freshDir("empty-downloads"));
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().kind, WhisperError::Kind::download);
}

TEST_F(ExportRepositoryDownload, AListingThatLeadsOutsideIsRefusedAndWritesNothing) {
    // The listing's second entry, ../tiny/config.json, points outside the download folder.
    auto taken = Sonabel::downloadExport({{"hostile/whisper-tiny"}, {""}}, base_);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().kind, WhisperError::Kind::download);
    EXPECT_THAT(taken.error().message, HasSubstr("../tiny/config.json"));
    // Even the harmless config.json is not written, so the listing is refused before any file is
    // fetched.
    EXPECT_TRUE(fs::is_empty(base_)) << "nothing may be written for a hostile listing";
    EXPECT_TRUE(fetched().empty());
}

TEST_F(ExportRepositoryDownload, EngineFetchesTheExportWhenGivenNoFolder) {
    // The application's second way: no folder, downloading on, the choice's source given.
    const fs::path home = std::getenv("HOME");
    SonabelConfig config;
    // No folder is given, only a model name and a source, with download and load both on.
    config.model = "tiny";
    config.exportSource = ExportSource{{"onnx-community/whisper-tiny"}, {"_q4", "_quantized"}};
    config.download = true;
    config.load = true;
    config.computeOptions = whisperfixture::cpuOnly();
    auto engine = Sonabel::create(config);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    // No downloadBase is set, so the engine downloads under HOME/Documents/huggingface.
    EXPECT_EQ(Sonabel::defaultDownloadBase(), home / "Documents" / "huggingface");
    EXPECT_EQ((*engine)->modelFolder(),
              Sonabel::defaultDownloadBase() / "models" / "onnx-community" / "whisper-tiny");
    // The engine uses the source's own precision list; _q4 is absent on the hub, so _quantized is
    // loaded.
    EXPECT_EQ((*engine)->exportPrecision(), "_quantized") << "the source's precisions load";
    auto results =
        (*engine)->transcribe(whisperfixture::audio(2.0, 2), whisperfixture::applicationOptions());
    ASSERT_TRUE(results.ok()) << results.error().message;
    EXPECT_EQ(results->at(0).text, "Привет, мир.");
}

TEST_F(ExportRepositoryDownload, FailedDownloadDuringConstruction) {
    SonabelConfig config;
    config.exportSource = ExportSource{{"onnx-community/whisper-tiny"}, {"_fp16"}};
    // The download base is given, so nothing is written under the default base. The only precision
    // asked, _fp16, is not on the hub.
    config.downloadBase = base_;
    config.download = true;
    auto engine = Sonabel::create(config);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().kind, WhisperError::Kind::modelsUnavailable);
    // The repository's own message follows a fixed lead line and "Error: ".
    EXPECT_EQ(engine.error().message,
              "Model not found. Please check the model or repo name and try again.\nError: The "
              "repository onnx-community/whisper-tiny offers none of onnx/encoder_model_fp16.onnx "
              "together with its merged decoder");
}

}  // namespace
