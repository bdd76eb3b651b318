// The hub client's pure parts: URLs, encoding, environment, path checks. No server.

#include "ModelHub/HubClient.h"
#include "ModelHub/Sha256.h"
#include "support/EngineLogCapture.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace modelhub;
using ::testing::HasSubstr;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(HubClient, RegistryAddressFromCodeThenEnvironment) {
    ScopedEnvironment env;
    env.set("REGISTRY_URL", nullptr);
    env.set("MODEL_REGISTRY_URL", nullptr);
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    env.set("MODEL_REGISTRY_URL", "http://second.example");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://second.example");
    env.set("REGISTRY_URL", "http://first.example");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://first.example");
    ModelRegistry::setBaseURL("http://code.example");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://code.example");
    ModelRegistry::setBaseURL(std::nullopt);

    auto listing = ModelRegistry::apiModels("istupakov/parakeet-tdt-0.6b-v3-onnx", "tree/main");
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(*listing,
              "http://first.example/api/models/istupakov/parakeet-tdt-0.6b-v3-onnx/tree/main");
    auto file = ModelRegistry::resolveModel("Ruskade/x", "onnx/encoder_model.onnx");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(*file, "http://first.example/Ruskade/x/resolve/main/onnx/encoder_model.onnx");

    env.set("REGISTRY_URL", "not a hub");
    auto broken = ModelRegistry::apiModels("Ruskade/x", "tree/main");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind, DownloadError::Kind::invalidURL);
    EXPECT_EQ(broken.error().description(),
              "Invalid URL construction: not a hub/api/models/Ruskade/x/tree/main");
}

TEST(HubClient, TokenTakenFromTheFirstVariablePresent) {
    ScopedEnvironment env;
    env.set("HF_TOKEN", nullptr);
    env.set("HUGGING_FACE_HUB_TOKEN", nullptr);
    env.set("HUGGINGFACEHUB_API_TOKEN", nullptr);
    EXPECT_EQ(accessTokenFromEnvironment(), std::nullopt);
    env.set("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(accessTokenFromEnvironment(), "third");
    env.set("HUGGING_FACE_HUB_TOKEN", "second");
    EXPECT_EQ(accessTokenFromEnvironment(), "second");
    env.set("HF_TOKEN", "first");
    EXPECT_EQ(accessTokenFromEnvironment(), "first");
    // An empty variable is no token.
    env.set("HF_TOKEN", "");
    EXPECT_EQ(accessTokenFromEnvironment(), "second");
}

TEST(HubClient, PathsPercentEncodedForTheUrlPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"onnx/decoder_model_merged.onnx", "onnx/decoder_model_merged.onnx"},
        {"dir/weights #1?.bin", "dir/weights%20%231%3F.bin"},
        {"a%b", "a%25b"},
        {"модель.json", "%D0%BC%D0%BE%D0%B4%D0%B5%D0%BB%D1%8C.json"},
        {"keep-._~!$&'()*+,;=:@", "keep-._~!$&'()*+,;=:@"},
    };
    for (const auto& [raw, encoded] : cases) {
        EXPECT_EQ(percentEncodePath(raw), encoded) << raw;
    }
}

TEST(HubClient, UserInformationRemovedForTheLog) {
    EXPECT_EQ(withoutUserInfo("http://user:secret@proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(withoutUserInfo("https://user:p@ss@proxy:3128/path@x"), "https://proxy:3128/path@x");
    EXPECT_EQ(withoutUserInfo("http://proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(withoutUserInfo("user:secret@proxy"), "proxy");
}

TEST(HubClient, ProxyVariablesReadWhenTheSessionIsMade) {
    ScopedEnvironment env;
    env.set("https_proxy", "http://user:secret@proxy.example:8443");
    env.set("http_proxy", "http://user:secret@proxy.example");  // no port: unusable
    testenv::EngineLogCapture log;
    auto session = HubSession::fromEnvironment();
    EXPECT_EQ(session->httpsProxy(), "http://user:secret@proxy.example:8443");
    EXPECT_EQ(session->httpProxy(), std::nullopt);
    using namespace testenv::supportlines;
    EXPECT_THAT(log.texts(),
                ::testing::ElementsAre(
                    std::string("ModelRegistry: ") + kConfiguredHttpsProxy + "proxy.example:8443",
                    std::string("ModelRegistry: ") + kInvalidHttpProxy + "http://proxy.example"));
    for (const auto& line : log.texts()) {
        EXPECT_THAT(line, ::testing::Not(HasSubstr("secret")));
    }
}

TEST(HubClient, ListedPathsMustStayInsideTheFolder) {
    const auto folder = testenv::freshDir("repo");
    const auto outside = testenv::freshDir("outside");
    std::filesystem::create_symlink(outside, folder / "link");
    const std::vector<std::string> refused = {
        "",          "/etc/passwd", "../x.json", "a/../../x", "onnx/../../x", "./a.json",
        "a//b.json", "a/",          "a\\b.json", "..",        "link/x.json",  "link",
    };
    for (const std::string& path : refused) {
        auto destination = destinationInside(folder, path);
        ASSERT_FALSE(destination.ok()) << path;
        EXPECT_EQ(destination.error().kind, DownloadError::Kind::unsafePath) << path;
        EXPECT_EQ(destination.error().path, path);
    }
    for (const std::string path : {"vocab.txt", "onnx/encoder_model.onnx", "a..b/c..d"}) {
        auto destination = destinationInside(folder, path);
        ASSERT_TRUE(destination.ok()) << path;
        EXPECT_EQ(*destination, folder / path);
    }
}

TEST(HubClient, FileBlockingADirectoryIsReplacedInsideTheFolderOnly) {
    const auto folder = testenv::freshDir("repo");
    std::ofstream(folder / "onnx") << "stray";
    auto made = ensureDirectoryInside(folder, folder / "onnx" / "weights");
    ASSERT_TRUE(made.ok()) << made.error().description();
    EXPECT_TRUE(std::filesystem::is_directory(folder / "onnx" / "weights"));
}

TEST(Sha256, KnownDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks: the padding spills into a second one.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) {
        Sha256 whole;
        whole.update(input);
        EXPECT_EQ(whole.hexDigest(), digest) << input.size();
        // Fed in uneven pieces, across block boundaries.
        Sha256 pieces;
        for (std::size_t at = 0; at < input.size(); at += 37) {
            pieces.update(std::string_view(input).substr(at, 37));
        }
        EXPECT_EQ(pieces.hexDigest(), digest) << input.size();
    }
}

TEST(ProgressMeter, SmoothedSpeedAndTimeLeft) {
    using namespace std::chrono_literals;
    const auto start = ProgressMeter::Clock::time_point{};
    ProgressMeter meter(10'000'000, start);
    SetProgress first = meter.update(0, start);
    EXPECT_EQ(first.bytesPerSecond, 0);
    EXPECT_EQ(first.secondsLeft, -1) << "no speed measured yet";
    // 1 MB/s for a second.
    SetProgress steady = meter.update(1'000'000, start + 1s);
    EXPECT_DOUBLE_EQ(steady.bytesPerSecond, 1'000'000);
    EXPECT_DOUBLE_EQ(steady.secondsLeft, 9);
    EXPECT_DOUBLE_EQ(steady.fraction(), 0.1);
    // Reports closer together than a quarter second do not move the speed.
    EXPECT_DOUBLE_EQ(meter.update(1'900'000, start + 1100ms).bytesPerSecond, 1'000'000);
    // A burst moves it only part of the way.
    SetProgress burst = meter.update(5'000'000, start + 2s);
    EXPECT_GT(burst.bytesPerSecond, 1'000'000);
    EXPECT_LT(burst.bytesPerSecond, 4'000'000);
    // A restarted file goes back without a negative speed.
    SetProgress restarted = meter.update(0, start + 3s);
    EXPECT_GT(restarted.bytesPerSecond, 0);
}

// What the log and the engines' messages say of the failures the user must act on.
TEST(DownloadErrorText, DiskFullAndUnreachableNameWhatTheUserNeeds) {
    const std::vector<std::pair<DownloadError, std::string>> cases = {
        {DownloadError::diskFull("/home/u/.local/share/Tessaro/Models", 1234567),
         "Not enough disk space in /home/u/.local/share/Tessaro/Models: 1234567 more bytes "
         "needed"},
        {DownloadError::hubUnreachable("Couldn't connect to server", ""),
         "The model hub is unreachable: Couldn't connect to server (no proxy)"},
        {DownloadError::hubUnreachable("Could not resolve proxy: p",
                                       "https_proxy=http://p:3128, http_proxy=http://q:8080"),
         "The model hub is unreachable: Could not resolve proxy: p (proxy: "
         "https_proxy=http://p:3128, http_proxy=http://q:8080)"},
        {DownloadError::downloadFailed("a.onnx", DownloadError::stalled("a.onnx")),
         "Failed to download a.onnx: The download of a.onnx stalled and did not resume"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
    // What a caller acts on is the wrapped error, with its fields.
    const DownloadError wrapped =
        DownloadError::downloadFailed("a.onnx", DownloadError::diskFull("/d", 7));
    EXPECT_EQ(wrapped.root().kind, DownloadError::Kind::diskFull);
    EXPECT_EQ(wrapped.root().bytes, 7);
}
