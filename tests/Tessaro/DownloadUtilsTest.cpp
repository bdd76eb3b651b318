// DownloadUtils and the hub client against the local model hub serving the fixture set.

#include "ModelHub/HubClient.h"
#include "Tessaro/DownloadUtils.h"
#include "support/EngineLogCapture.h"
#include "support/HubSuite.h"
#include "support/LocalModelHub.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace modelhub;
using namespace tessaro;
using testenv::LocalModelHub;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kRepo = "istupakov/parakeet-tdt-0.6b-v3-onnx";
const std::vector<std::string> kModels = {"nemo128.onnx", "encoder-model.int8.onnx",
                                          "decoder_joint-model.int8.onnx"};

std::filesystem::path fixtureSet() {
    return testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Recorded {
    std::mutex mutex;
    std::vector<DownloadProgress> reports;
    ProgressHandler handler() {
        return [this](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        };
    }
};

class Download : public testenv::HubSuite<Download> {
protected:
    static void SetUpTestSuite() {
        LocalModelHub::addRepository(newHubRoot("hub"), kRepo, fixtureSet());
        // Around the set: files the real repository also has, which must not be fetched (the
        // other precision's models with their weights, a readme).
        const auto repo = *hubRoot_ / kRepo;
        std::filesystem::copy(repo / "encoder-model.int8.onnx", repo / "encoder-model.onnx");
        std::ofstream(repo / "encoder-model.onnx.data") << "weights";
        std::filesystem::copy(repo / "decoder_joint-model.int8.onnx",
                              repo / "decoder_joint-model.onnx");
        std::ofstream(repo / "README.md") << "# tiny set\n";
        startHub();
    }
    void SetUp() override {
        hub_->clear();
        root_ = testenv::freshDir("models");
    }

    std::filesystem::path folder() const { return root_ / "parakeet-tdt-0.6b-v3"; }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : hub_->requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    std::vector<std::string> fileRequests() const {
        std::vector<std::string> files;
        for (const std::string& path : requestedPaths()) {
            const std::string marker = "/resolve/main/";
            if (auto at = path.find(marker); at != std::string::npos) {
                files.push_back(path.substr(at + marker.size()));
            }
        }
        return files;
    }

    // Copies the whole set into the local folder, as a finished download leaves it.
    void installSet() const {
        std::filesystem::create_directories(folder());
        std::filesystem::copy(fixtureSet(), folder(), std::filesystem::copy_options::recursive);
    }

    std::filesystem::path root_;
};

}  // namespace

TEST_F(Download, FreshFetchBringsTheSetAndOpensTheModel) {
    testenv::EngineLogCapture log;
    Recorded progress;
    auto models = DownloadUtils::loadModels(Repo::parakeetV3, {"decoder_joint-model.int8.onnx"},
                                            root_, modelruntime::ComputeUnits::cpuAndAccelerator,
                                            "int8", progress.handler());
    ASSERT_TRUE(models.ok()) << models.error().description();
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ(models->at("decoder_joint-model.int8.onnx")->description().outputNames(),
              (std::vector<std::string>{"outputs", "prednet_lengths", "output_states_1",
                                        "output_states_2"}));

    // Every file of the set arrived whole; other precisions and non-JSON extras did not.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtureSet())) {
        if (entry.is_regular_file()) {
            const auto relative = entry.path().lexically_relative(fixtureSet());
            EXPECT_EQ(readFile(folder() / relative), readFile(entry.path())) << relative;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(folder() / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "encoder-model.onnx"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "decoder_joint-model.onnx"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "README.md"));
    EXPECT_THAT(fileRequests(), ::testing::UnorderedElementsAre(
                                    "nemo128.onnx", "encoder-model.int8.onnx",
                                    "decoder_joint-model.int8.onnx", "vocab.txt", "config.json"));
    EXPECT_THAT(requestedPaths(), Contains("/api/models/" + kRepo + "/tree/main"));

    // Fetching runs 0 to 0.5, opening 0.5 to 1, never backwards.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(progress.reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
    for (std::size_t i = 1; i < progress.reports.size(); ++i) {
        EXPECT_GE(progress.reports[i].fractionCompleted, progress.reports[i - 1].fractionCompleted);
    }
    const int files = static_cast<int>(fileRequests().size());
    // The last file's report carries the bytes of the whole set.
    const auto lastFile = std::find_if(
        progress.reports.begin(), progress.reports.end(), [&](const DownloadProgress& p) {
            return p.phase == DownloadPhase::downloading(files, files);
        });
    ASSERT_NE(lastFile, progress.reports.end());
    EXPECT_EQ(lastFile->fractionCompleted, 0.5);
    EXPECT_GT(lastFile->totalBytes, 0);
    EXPECT_EQ(lastFile->doneBytes, lastFile->totalBytes);
    EXPECT_THAT(
        progress.reports,
        Contains(DownloadProgress{0.5, DownloadPhase::compiling("decoder_joint-model.int8.onnx")}));

    EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kHostEnvironment) + "Linux "));
}

TEST_F(Download, CompleteSetIsOpenedWithoutAnyRequest) {
    installSet();
    for (const std::string& name : kModels) {
        Recorded progress;
        auto models = DownloadUtils::loadModels(Repo::parakeetV3, {name}, root_,
                                                modelruntime::ComputeUnits::cpuOnly, "int8",
                                                progress.handler());
        ASSERT_TRUE(models.ok()) << models.error().description();
        EXPECT_THAT(progress.reports,
                    ElementsAre(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)},
                                DownloadProgress{0.5, DownloadPhase::compiling(name)},
                                DownloadProgress{1.0, DownloadPhase::compiling("")}));
    }
    EXPECT_THAT(hub_->requests(), ::testing::IsEmpty());
}

// A download cut off before the vocabulary left the three models whole; the next run must
// fetch the vocabulary rather than call the set complete.
TEST_F(Download, MissingVocabularyIsFetched) {
    installSet();
    std::filesystem::remove(folder() / "vocab.txt");
    auto models = DownloadUtils::loadModels(Repo::parakeetV3, {"nemo128.onnx"}, root_,
                                            modelruntime::ComputeUnits::cpuOnly, "int8");
    ASSERT_TRUE(models.ok()) << models.error().description();
    EXPECT_EQ(readFile(folder() / "vocab.txt"), readFile(fixtureSet() / "vocab.txt"));
    // Everything else was on disk: only the missing file was requested.
    EXPECT_THAT(fileRequests(), ElementsAre("vocab.txt"));
}

TEST_F(Download, ErrorAnswersBecomeTheirErrors) {
    struct Case {
        std::string what;
        std::string pattern;
        LocalModelHub::Fault fault;
        DownloadError::Kind kind;
        std::string description;
    };
    const std::string decoderFile = "decoder_joint-model.int8.onnx";
    const std::vector<Case> cases = {
        {"listing 429", "/api/models/*", LocalModelHub::Fault::tooManyRequests,
         DownloadError::Kind::rateLimited,
         "Model hub rate limit encountered: Rate limited while listing files"},
        {"listing 503", "/api/models/*", LocalModelHub::Fault::serviceUnavailable,
         DownloadError::Kind::rateLimited,
         "Model hub rate limit encountered: Rate limited while listing files"},
        {"listing as HTML", "/api/models/*", LocalModelHub::Fault::html,
         DownloadError::Kind::htmlErrorResponse,
         "The model hub returned HTML instead of JSON for  (rate limit or server issue): "
         "<!DOCTYPE html>\n<html><head><title>Too Many Requests</title></head><body><h1>We had "
         "to rate limit yo"},
        {"listing 404 with a JSON object", "/api/models/*", LocalModelHub::Fault::notFoundJson,
         DownloadError::Kind::invalidResponse,
         "Received an invalid response from the model hub at " + ModelRegistry::baseURL() + "."},
        {"file 503", "*/resolve/main/" + decoderFile, LocalModelHub::Fault::serviceUnavailable,
         DownloadError::Kind::rateLimited,
         "Model hub rate limit encountered: Rate limited while downloading " + decoderFile},
        {"file 404", "*/resolve/main/" + decoderFile, LocalModelHub::Fault::notFoundJson,
         DownloadError::Kind::downloadFailed,
         "Failed to download " + decoderFile + ": HTTP error 404"},
    };
    for (const Case& c : cases) {
        hub_->clear();
        const auto root = testenv::freshDir("models");
        hub_->setFault(c.pattern, c.fault);
        auto result = DownloadUtils::downloadRepo(Repo::parakeetV3, root, "int8");
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().kind, c.kind) << c.what;
        EXPECT_EQ(result.error().description(), c.description) << c.what;
        EXPECT_FALSE(std::filesystem::exists(root / "parakeet-tdt-0.6b-v3" / decoderFile))
            << c.what;
    }
    // The statuses travel with the errors.
    hub_->clear();
    hub_->setFault("*/resolve/main/" + decoderFile, LocalModelHub::Fault::notFoundJson);
    auto failed =
        DownloadUtils::downloadRepo(Repo::parakeetV3, testenv::freshDir("models"), "int8");
    ASSERT_FALSE(failed.ok());
    ASSERT_NE(failed.error().underlying, nullptr);
    EXPECT_EQ(failed.error().underlying->kind, DownloadError::Kind::http);
    EXPECT_EQ(failed.error().underlying->code, 404);
    EXPECT_EQ(failed.error().path, decoderFile);
}

TEST_F(Download, HostileListingPathsAreRefusedBeforeAnythingIsWritten) {
    const std::vector<std::string> hostile = {
        "nemo128.onnx/../../escape.json", "../escape.json", "/tmp/escape.json", "onnx//x.json",
        "onnx\\..\\..\\escape.json",      "./config.json",
    };
    for (const std::string& path : hostile) {
        const std::string repoId = "Ruskade/hostile";
        const auto repo = *hubRoot_ / repoId;
        std::filesystem::remove_all(repo);
        std::filesystem::create_directories(repo);
        nlohmann::json listing =
            nlohmann::json::array({{{"type", "file"}, {"path", "config.json"}, {"size", 2}},
                                   {{"type", "file"}, {"path", path}, {"size", 3}}});
        std::ofstream(repo / ".listing.json") << listing.dump();
        hub_->clear();
        const auto root = testenv::freshDir("models");
        HubClient client;
        auto listed = client.list(repoId, ListingFilter::prefixes({"vocab.txt"}));
        ASSERT_FALSE(listed.ok()) << path;
        EXPECT_EQ(listed.error().kind, DownloadError::Kind::unsafePath) << path;
        EXPECT_EQ(listed.error().path, path);
        EXPECT_THAT(fileRequests(), ::testing::IsEmpty()) << path;
    }
    // A directory named ".." is refused the same way, before it is listed.
    const auto repo = *hubRoot_ / "Ruskade/hostile";
    std::ofstream(repo / ".listing.json") << R"([{"type": "directory", "path": "..", "size": 0}])";
    auto listed = HubClient().list("Ruskade/hostile", ListingFilter::prefixes({}));
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().kind, DownloadError::Kind::unsafePath);
}

// A link planted in the repository folder must not carry a download outside it: a path
// that is already taken, even by a dangling link, is never written through.
TEST_F(Download, LinkInTheFolderIsNeverWrittenThrough) {
    const auto outside = testenv::freshDir("outside");
    std::filesystem::create_directories(folder());
    std::filesystem::create_symlink(outside / "planted.txt", folder() / "vocab.txt");
    auto result = DownloadUtils::downloadRepo(Repo::parakeetV3, root_, "int8");
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_THAT(fileRequests(), Not(Contains("vocab.txt")));
    (void)result;
}

// A file cut off for good: its part stays beside it for the next run, never at its name.
TEST_F(Download, InterruptedFileLeavesNothingThatLooksWhole) {
    const std::string vocabulary = "vocab.txt";
    hub_->setFault("*/resolve/main/" + vocabulary, LocalModelHub::Fault::truncate);
    auto first = DownloadUtils::downloadRepo(Repo::parakeetV3, root_, "int8");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().kind, DownloadError::Kind::transport);
    EXPECT_FALSE(std::filesystem::exists(folder() / vocabulary));
    EXPECT_TRUE(std::filesystem::exists(folder() / (vocabulary + ".part")));
    // The files before it stay; the next run asks only for what is missing.
    EXPECT_TRUE(std::filesystem::exists(folder() / "config.json"));
    hub_->clear();
    auto second = DownloadUtils::downloadRepo(Repo::parakeetV3, root_, "int8");
    ASSERT_TRUE(second.ok()) << second.error().description();
    EXPECT_THAT(fileRequests(), Contains(vocabulary));
    EXPECT_THAT(fileRequests(), Not(Contains("config.json")));
    EXPECT_EQ(readFile(folder() / vocabulary), readFile(fixtureSet() / vocabulary));
    EXPECT_FALSE(std::filesystem::exists(folder() / (vocabulary + ".part")));
}

// Bytes reported while a large file trickles in, and reports that reach the end.
TEST_F(Download, ProgressWithinAFileAndUpToOne) {
    hub_->setFault("*/resolve/main/vocab.txt", LocalModelHub::Fault::slow);
    Recorded progress;
    auto models = DownloadUtils::loadModelsOnce(Repo::parakeetV3, {"encoder-model.int8.onnx"},
                                                root_, modelruntime::ComputeUnits::cpuOnly, "int8",
                                                progress.handler());
    ASSERT_TRUE(models.ok()) << models.error().description();
    const auto& reports = progress.reports;
    const auto vocabularyAt = [&] {
        auto files = fileRequests();
        return static_cast<int>(std::find(files.begin(), files.end(), "vocab.txt") - files.begin());
    }();
    int withinVocabulary = 0;
    for (const auto& report : reports) {
        if (report.phase ==
            DownloadPhase::downloading(vocabularyAt, static_cast<int>(fileRequests().size()))) {
            ++withinVocabulary;
            EXPECT_GT(report.fractionCompleted, 0.0);
            EXPECT_LE(report.fractionCompleted, 0.5);
        }
    }
    EXPECT_GE(withinVocabulary, 4) << "the vocabulary came in eight pieces";
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

// Without sizes in the listing the fetch fraction counts files; a file of size 0 is made
// without a request.
TEST_F(Download, ListingWithoutSizesCountsFiles) {
    const std::string repoId = "istupakov/parakeet-tdt-0.6b-v3-onnx";
    const auto copy = testenv::freshDir("hub-copy");
    LocalModelHub::addRepository(copy, repoId, *hubRoot_ / repoId);
    // Write a size-free listing for the root and each model directory.
    std::vector<std::filesystem::path> folders = {copy / repoId};
    for (const auto& entry : std::filesystem::directory_iterator(copy / repoId)) {
        if (entry.is_directory()) {
            folders.push_back(entry.path());
        }
    }
    std::ofstream(copy / repoId / "empty.txt");
    for (const auto& dir : folders) {
        nlohmann::json listing = nlohmann::json::array();
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string path = entry.path().lexically_relative(copy / repoId).string();
            if (entry.path().filename() == ".listing.json") {
                continue;
            }
            if (entry.is_directory()) {
                listing.push_back({{"type", "directory"}, {"path", path}});
            } else if (entry.path().filename() == "empty.txt") {
                listing.push_back({{"type", "file"}, {"path", path}, {"size", 0}});
            } else {
                listing.push_back({{"type", "file"}, {"path", path}, {"size", "unknown"}});
            }
        }
        std::ofstream(dir / ".listing.json") << listing.dump();
    }
    LocalModelHub sizeless(copy);
    ASSERT_TRUE(sizeless.ok());
    setenv("REGISTRY_URL", sizeless.url().c_str(), 1);
    Recorded progress;
    auto result = DownloadUtils::downloadRepo(Repo::parakeetV3, root_, "int8", progress.handler());
    setenv("REGISTRY_URL", hub_->url().c_str(), 1);
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_TRUE(std::filesystem::exists(folder() / "empty.txt"));
    int total = 0;
    for (const auto& request : sizeless.requests()) {
        EXPECT_THAT(request.path, Not(HasSubstr("empty.txt")));
        total += request.path.find("/resolve/main/") != std::string::npos;
    }
    const int count = total + 1;  // the empty file counts as a listed file
    std::vector<double> afterFiles;
    for (const auto& report : progress.reports) {
        if (report.phase.kind == DownloadPhase::Kind::downloading) {
            afterFiles.push_back(report.fractionCompleted);
            EXPECT_DOUBLE_EQ(report.fractionCompleted, report.phase.completedFiles * 0.5 / count);
        }
    }
    EXPECT_EQ(static_cast<int>(afterFiles.size()), total);
}

TEST_F(Download, CorruptModelRetriedOnceAfterDeletingTheFolder) {
    installSet();
    std::ofstream(folder() / "decoder_joint-model.int8.onnx", std::ios::trunc) << "garbled";
    std::ofstream(folder() / "stale.bin") << "left from an older set";
    testenv::EngineLogCapture log;
    auto models = DownloadUtils::loadModels(Repo::parakeetV3, {"decoder_joint-model.int8.onnx"},
                                            root_, modelruntime::ComputeUnits::cpuOnly, "int8");
    ASSERT_TRUE(models.ok()) << models.error().description();
    EXPECT_TRUE(log.contains(testenv::supportlines::kFirstLoadFailed));
    EXPECT_FALSE(std::filesystem::exists(folder() / "stale.bin"));
    EXPECT_EQ(readFile(folder() / "decoder_joint-model.int8.onnx"),
              readFile(fixtureSet() / "decoder_joint-model.int8.onnx"));

    // A failure that survives the retry is returned as the second run left it.
    hub_->clear();
    hub_->setFault("/api/models/*", LocalModelHub::Fault::serviceUnavailable);
    std::filesystem::remove(folder() / "decoder_joint-model.int8.onnx");
    auto failed = DownloadUtils::loadModels(Repo::parakeetV3, {"decoder_joint-model.int8.onnx"},
                                            root_, modelruntime::ComputeUnits::cpuOnly, "int8");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, DownloadError::Kind::rateLimited);
    EXPECT_EQ(hub_->requests().size(), 2u) << "one listing per run, two runs";
}

// Stopping a load (the user picked another model) is no sign of a damaged cache: what is
// already on disk stays for the next load.
TEST_F(Download, StoppedLoadKeepsTheFilesAlreadyFetched) {
    installSet();
    std::filesystem::remove(folder() / "encoder-model.int8.onnx");
    std::stop_source stop;
    stop.request_stop();
    auto stopped = DownloadUtils::loadModels(Repo::parakeetV3, {"encoder-model.int8.onnx"}, root_,
                                             modelruntime::ComputeUnits::cpuOnly, "int8", {},
                                             stop.get_token());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(readFile(folder() / "decoder_joint-model.int8.onnx"),
              readFile(fixtureSet() / "decoder_joint-model.int8.onnx"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "vocab.txt"));
}

TEST_F(Download, ModelChecksBeforeOpening) {
    installSet();
    std::filesystem::create_directory(folder() / "Extra.onnx");
    struct Case {
        std::string name;
        int code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"Missing.onnx", DownloadError::fileNoSuchFile, "Model file not found: Missing.onnx"},
        {"Extra.onnx", DownloadError::fileReadCorruptFile, "Model path is not a file: Extra.onnx"},
    };
    for (const Case& c : cases) {
        auto result = DownloadUtils::loadModelsOnce(Repo::parakeetV3, {c.name}, root_,
                                                    modelruntime::ComputeUnits::cpuOnly, "int8");
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind, DownloadError::Kind::fileSystem);
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_EQ(result.error().description(), c.description);
        EXPECT_EQ(result.error().path, (folder() / c.name).string());
    }
}

TEST_F(Download, TokenSentAndNeverLogged) {
    setenv("HF_TOKEN", "hf_secret_token", 1);
    testenv::EngineLogCapture log;
    hub_->setFault("*/resolve/main/config.json", LocalModelHub::Fault::serviceUnavailable);
    auto result = DownloadUtils::downloadRepo(Repo::parakeetV3, root_, "int8");
    unsetenv("HF_TOKEN");
    ASSERT_FALSE(result.ok());
    const auto requests = hub_->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.authorization, "Bearer hf_secret_token") << request.path;
    }
    for (const std::string& line : log.texts()) {
        EXPECT_THAT(line, Not(HasSubstr("hf_secret_token")));
    }
    EXPECT_THAT(result.error().description(), Not(HasSubstr("hf_secret_token")));
    hub_->clear();
    ASSERT_TRUE(
        DownloadUtils::downloadRepo(Repo::parakeetV3, testenv::freshDir("models"), "int8").ok());
    EXPECT_EQ(hub_->requests().front().authorization, "");
}

// The hub hands large files out from another host; the token stays with the hub.
TEST_F(Download, RedirectedFilesArriveWithoutTheToken) {
    hub_->setFault("*/resolve/main/*", LocalModelHub::Fault::redirect);
    setenv("HF_TOKEN", "hf_secret_token", 1);
    auto result = DownloadUtils::downloadRepo(Repo::parakeetV3, root_, "int8");
    unsetenv("HF_TOKEN");
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(readFile(folder() / "encoder-model.int8.onnx"),
              readFile(fixtureSet() / "encoder-model.int8.onnx"));
    int asked = 0;
    int redirected = 0;
    for (const auto& request : hub_->requests()) {
        if (request.path.starts_with("/_blob/")) {
            ++redirected;
            EXPECT_EQ(request.authorization, "") << request.path;
        } else {
            asked += request.path.find("/resolve/main/") != std::string::npos;
            EXPECT_EQ(request.authorization, "Bearer hf_secret_token") << request.path;
        }
    }
    EXPECT_GT(asked, 0);
    EXPECT_EQ(redirected, asked) << "every file came from the other host";
}

// Only http and https are spoken, also where the hub points elsewhere: a redirect to a local
// file must not copy that file into the model folder.
TEST_F(Download, RedirectToAnotherProtocolIsRefused) {
    hub_->setFault("*/resolve/main/README.md", LocalModelHub::Fault::redirectToFile);
    HubClient client;
    const std::filesystem::path destination = root_ / "README.md";
    DownloadResult<void> fetched = client.fetchFile(kRepo, "README.md", destination);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().kind, DownloadError::Kind::transport)
        << fetched.error().description();
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(Download, RequestsGoThroughTheConfiguredProxy) {
    setenv("http_proxy", ("http://user:secret@127.0.0.1:" + std::to_string(hub_->port())).c_str(),
           1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    testenv::EngineLogCapture log;
    auto session = HubSession::fromEnvironment();
    unsetenv("http_proxy");
    EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kConfiguredHttpProxy) +
                             "127.0.0.1:" + std::to_string(hub_->port())));
    HubClient::Options options;
    options.endpoint = "http://models.invalid";
    options.session = session;
    HubClient client(options);
    auto files = client.listFiles(kRepo, {"*.json"});
    ASSERT_TRUE(files.ok()) << files.error().description();
    EXPECT_THAT(*files, ElementsAre("config.json"));
    for (const auto& request : hub_->requests()) {
        EXPECT_TRUE(request.proxied) << request.path;
    }
}

TEST_F(Download, StalledTransferTimesOutAndCancellationStops) {
    DownloadConfig config;
    config.stallSeconds = 1;
    config.retryDelays = {};
    auto impatient = HubSession::fromEnvironment(config);
    HubClient::Options options;
    options.session = impatient;
    HubClient client(options);
    const auto destination = root_ / "vocab-copy.txt";
    hub_->setFault("*/resolve/main/vocab.txt", LocalModelHub::Fault::stall, 1);
    auto stalled = client.fetchFile(kRepo, "vocab.txt", destination);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().kind, DownloadError::Kind::stalled);
    EXPECT_FALSE(std::filesystem::exists(destination));

    hub_->setFault("*/resolve/main/vocab.txt", LocalModelHub::Fault::slow);
    std::stop_source stop;
    auto cancelled = client.fetchFile(
        kRepo, "vocab.txt", destination,
        [&](std::int64_t written, std::int64_t) {
            if (written > 0) {
                stop.request_stop();
            }
        },
        stop.get_token());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, DownloadError::Kind::transport);
    EXPECT_FALSE(std::filesystem::exists(destination));
    // What came before the cancellation is kept for resuming, under its own name only.
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
        EXPECT_EQ(entry.path().filename(), "vocab-copy.txt.part");
    }
}

// The Whisper engine's use: every file matching shell patterns, into its own folder.
TEST_F(Download, SnapshotFetchesTheMatchingFiles) {
    const std::string repoId = "onnx-community/whisper-tiny";
    const auto repo = *hubRoot_ / repoId;
    std::filesystem::create_directories(repo / "onnx");
    for (const char* file : {"encoder_model_q4.onnx", "decoder_model_merged_q4.onnx",
                             "encoder_model.onnx", "decoder_model_merged.onnx"}) {
        std::ofstream(repo / "onnx" / file) << file;
    }
    std::ofstream(repo / "config json #1.json") << "{}";
    HubClient::Options options;
    options.downloadBase = root_ / "huggingface";
    HubClient client(options);
    const std::vector<std::string> globs{"onnx/*_q4.onnx", "config json #1.json"};
    auto names = client.listFiles(repoId, globs);
    ASSERT_TRUE(names.ok()) << names.error().description();
    EXPECT_THAT(*names, ::testing::UnorderedElementsAre("config json #1.json",
                                                        "onnx/decoder_model_merged_q4.onnx",
                                                        "onnx/encoder_model_q4.onnx"));
    std::vector<double> fractions;
    auto folder = client.snapshot(repoId, globs,
                                  [&](const SetProgress& p) { fractions.push_back(p.fraction()); });
    ASSERT_TRUE(folder.ok()) << folder.error().description();
    EXPECT_EQ(*folder, root_ / "huggingface" / "models" / repoId);
    EXPECT_EQ(readFile(*folder / "onnx/encoder_model_q4.onnx"), "encoder_model_q4.onnx");
    EXPECT_TRUE(std::filesystem::exists(*folder / "config json #1.json"));
    EXPECT_FALSE(std::filesystem::exists(*folder / "onnx/encoder_model.onnx"));
    EXPECT_FALSE(std::filesystem::exists(*folder / "onnx/decoder_model_merged.onnx"));
    EXPECT_THAT(requestedPaths(), Contains(HasSubstr("config%20json%20%231.json")));
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
}
