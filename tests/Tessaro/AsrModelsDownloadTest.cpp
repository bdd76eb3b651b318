// AsrModels fetching the set from the local model hub.

#include "Tessaro/AsrModels.h"
#include "Tessaro/ParakeetFixture.h"
#include "support/EngineLogCapture.h"
#include "support/LocalModelHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessaro;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(AsrModelsDownload, AMissingModelIsFetchedAndTheSetLoads) {
    testenv::LocalModelHub::clearClientVariables();
    const auto hubRoot = testenv::freshDir("hub");
    testenv::LocalModelHub::addRepository(hubRoot, "Ruskade/parakeet-tdt-0.6b-v3-coreml",
                                          parakeetfixture::sourceSet());
    testenv::LocalModelHub hub(hubRoot);
    ASSERT_TRUE(hub.ok()) << "the local model hub did not start";
    setenv("REGISTRY_URL", hub.url().c_str(), 1);

    const auto root = testenv::freshDir("models");
    const auto folder = parakeetfixture::copySet(root);
    std::filesystem::remove_all(folder / "Decoder.mlmodelc");
    ASSERT_FALSE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    testenv::EngineLogCapture log;
    std::vector<double> progress;
    auto models = AsrModels::downloadAndLoad(
        folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
        [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    unsetenv("REGISTRY_URL");
    ASSERT_TRUE(models.ok()) << models.error().description();
    EXPECT_TRUE(
        AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(std::filesystem::exists(folder / "Decoder.mlmodelc" / "model.onnx"));
    EXPECT_THAT(log.texts(), Contains("AsrModels: Downloading ASR models to: " + folder.string()));
    EXPECT_THAT(log.texts(), Contains("AsrModels: Successfully downloaded ASR models"));
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(models->vocabulary.size(), 8192u);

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
