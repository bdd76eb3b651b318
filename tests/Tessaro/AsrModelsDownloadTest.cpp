// AsrModels fetching the set from the local model hub.

#include "Tessaro/AsrManager.h"
#include "Tessaro/AsrModels.h"
#include "Tessaro/ParakeetFixture.h"
#include "support/LocalModelHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace tessaro;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The hub's repository: the fixture set, plus the full-precision files the real one also
// holds, which an 8-bit download must leave alone.
std::filesystem::path hubWithTheSet() {
    const auto hubRoot = testenv::freshDir("hub");
    const std::string repo = "istupakov/parakeet-tdt-0.6b-v3-onnx";
    testenv::LocalModelHub::addRepository(hubRoot, repo, parakeetfixture::sourceSet());
    std::filesystem::copy_file(hubRoot / repo / "encoder-model.int8.onnx",
                               hubRoot / repo / "encoder-model.onnx");
    std::ofstream(hubRoot / repo / "encoder-model.onnx.data") << "weights";
    return hubRoot;
}

}  // namespace

TEST(AsrModelsDownload, AFreshSetFromTheHubLoadsAndRecognises) {
    testenv::LocalModelHub::clearClientVariables();
    testenv::LocalModelHub hub(hubWithTheSet());
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    setenv("REGISTRY_URL", hub.url().c_str(), 1);
    const auto folder = testenv::freshDir("fresh") / "parakeet-tdt-0.6b-v3";
    auto models = AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::v3,
                                             ParakeetEncoderPrecision::int8);
    unsetenv("REGISTRY_URL");
    ASSERT_TRUE(models.ok()) << models.error().description();
    std::vector<std::string> fetched;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        fetched.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(fetched, ::testing::UnorderedElementsAre("nemo128.onnx", "encoder-model.int8.onnx",
                                                         "decoder_joint-model.int8.onnx",
                                                         "vocab.txt", "config.json"));

    AsrManager manager;
    ASSERT_TRUE(manager.loadModels(std::move(models).value()).ok());
    auto state = TdtDecoderState::create(2);
    ASSERT_TRUE(state.ok());
    auto result = manager.transcribe(
        parakeetfixture::audio(parakeetfixture::symbols(10, {{1, 3}, {3, 4}})), *state);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result->text, "hello world");
}

TEST(AsrModelsDownload, AMissingModelIsFetchedAndTheSetLoads) {
    testenv::LocalModelHub::clearClientVariables();
    testenv::LocalModelHub hub(hubWithTheSet());
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    setenv("REGISTRY_URL", hub.url().c_str(), 1);

    const auto root = testenv::freshDir("models");
    const auto folder = parakeetfixture::copySet(root);
    std::filesystem::remove(folder / "decoder_joint-model.int8.onnx");
    ASSERT_FALSE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    std::vector<double> progress;
    auto models = AsrModels::downloadAndLoad(
        folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
        [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    unsetenv("REGISTRY_URL");
    ASSERT_TRUE(models.ok()) << models.error().description();
    EXPECT_TRUE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(std::filesystem::exists(folder / "decoder_joint-model.int8.onnx"));
    EXPECT_FALSE(std::filesystem::exists(folder / "encoder-model.onnx.data"));
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(models->vocabulary.size(), 8193u);

    // Present now: a second download asks the hub nothing.
    hub.clear();
    setenv("REGISTRY_URL", hub.url().c_str(), 1);
    auto again = AsrModels::download(std::nullopt, false, AsrModelVersion::v3,
                                     ParakeetEncoderPrecision::int8);
    unsetenv("REGISTRY_URL");
    // (The default folder is elsewhere: that one is fetched; this folder was already complete.)
    ASSERT_TRUE(again.ok()) << again.error().description();
    hub.clear();
    auto present =
        AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    ASSERT_TRUE(present.ok());
    EXPECT_TRUE(hub.requests().empty());
}

TEST(AsrModelsDownload, AnUnreachableHubIsPassedOn) {
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    const auto root = testenv::freshDir("offline");
    auto downloaded = AsrModels::download(root / "parakeet-tdt-0.6b-v3", false, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8);
    unsetenv("REGISTRY_URL");
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().kind, AsrModelsError::Kind::passedOn);
    EXPECT_THAT(downloaded.error().description(), Not(HasSubstr("Failed to load ASR models")));
    EXPECT_FALSE(downloaded.error().description().empty());
}
