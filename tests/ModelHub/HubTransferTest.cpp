// File transfers against the local model hub when the connection misbehaves: cut off, stalled,
// a server that ignores Range, a corrupted byte, a full disk, no hub at all.

#include "ModelHub/HubClient.h"
#include "ModelHub/Sha256.h"
#include "support/LocalModelHub.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

using namespace modelhub;
using testenv::LocalModelHub;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kRepo = "Ruskade/big";
// Large enough to be sent in many pieces, small enough for a tmpfs of a few pages to refuse.
constexpr std::size_t kModelBytes = 300 * 1024;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string randomBytes(std::size_t count) {
    std::mt19937 generator(42);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

class Transfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LocalModelHub::clearClientVariables();
        hubRoot_ = new std::filesystem::path(testenv::freshDir("hub"));
        const auto repo = *hubRoot_ / kRepo;
        std::filesystem::create_directories(repo);
        std::ofstream(repo / "model.onnx", std::ios::binary) << randomBytes(kModelBytes);
        std::ofstream(repo / "notes.txt") << "plain text, not a large file\n";
        hub_ = new LocalModelHub(*hubRoot_);
        ASSERT_TRUE(hub_->ok()) << "the local model hub did not start";
    }
    static void TearDownTestSuite() {
        delete hub_;
        delete hubRoot_;
    }
    void SetUp() override {
        hub_->clear();
        folder_ = testenv::freshDir("models");
    }

    // A client that gives up on a silent transfer after one second and retries at once.
    HubClient client(std::string endpoint = {}) const {
        DownloadConfig config;
        config.timeout = 5;
        config.stallSeconds = 1;
        config.retryDelays = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                              std::chrono::milliseconds(40)};
        HubClient::Options options;
        options.endpoint = endpoint.empty() ? hub_->url() : endpoint;
        options.token = std::nullopt;
        options.session = HubSession::fromEnvironment(config);
        options.downloadBase = folder_;
        return HubClient(options);
    }
    ListingEntry modelEntry() const {
        auto listed = client().list(kRepo, ListingFilter::globs({"model.onnx"}));
        EXPECT_TRUE(listed.ok()) << listed.error().description();
        return listed.ok() && listed->size() == 1 ? listed->front() : ListingEntry{};
    }
    std::vector<LocalModelHub::Request> modelRequests() const {
        std::vector<LocalModelHub::Request> found;
        for (const auto& request : hub_->requests()) {
            if (request.path.ends_with("/resolve/main/model.onnx")) {
                found.push_back(request);
            }
        }
        return found;
    }
    std::filesystem::path model() const { return *hubRoot_ / kRepo / "model.onnx"; }

    static std::filesystem::path* hubRoot_;
    static LocalModelHub* hub_;
    std::filesystem::path folder_;
};

std::filesystem::path* Transfer::hubRoot_ = nullptr;
LocalModelHub* Transfer::hub_ = nullptr;

}  // namespace

TEST_F(Transfer, ListingGivesTheContentHashOfLargeFilesOnly) {
    auto listed = client().list(kRepo, ListingFilter::globs({"*"}));
    ASSERT_TRUE(listed.ok()) << listed.error().description();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].path, "model.onnx");
    EXPECT_EQ((*listed)[0].size, static_cast<std::int64_t>(kModelBytes));
    EXPECT_EQ((*listed)[0].sha256, Sha256::ofFile(model()));
    // A plain file's "oid" is a git blob hash: never taken for a content hash.
    EXPECT_EQ((*listed)[1].path, "notes.txt");
    EXPECT_EQ((*listed)[1].sha256, std::nullopt);
}

TEST_F(Transfer, CutFileIsResumedWithARangeNotFetchedAgain) {
    const ListingEntry entry = modelEntry();
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::cut, 1);
    const auto destination = folder_ / "model.onnx";
    std::vector<std::int64_t> written;
    auto fetched =
        client().fetchFile(kRepo, "model.onnx", destination,
                           [&](std::int64_t bytes, std::int64_t) { written.push_back(bytes); }, {},
                           {entry.size, entry.sha256});
    ASSERT_TRUE(fetched.ok()) << fetched.error().description();
    EXPECT_EQ(readFile(destination), readFile(model()));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "model.onnx.part"));
    const auto requests = modelRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kModelBytes * 6 / 10) + "-");
    EXPECT_LE(hub_->bytesSent(kRepo + "/model.onnx"), kModelBytes * 11 / 10);
    // The progress counts the resumed bytes and never goes back.
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    EXPECT_EQ(written.back(), static_cast<std::int64_t>(kModelBytes));
}

TEST_F(Transfer, PartialFileIsKeptBesideTheTargetForTheNextCall) {
    const ListingEntry entry = modelEntry();
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::cut);
    const auto destination = folder_ / "model.onnx";
    auto failed =
        client().fetchFile(kRepo, "model.onnx", destination, {}, {}, {entry.size, entry.sha256});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, DownloadError::Kind::transport) << failed.error().description();
    EXPECT_EQ(modelRequests().size(), 4u) << "one attempt and three retries";
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_EQ(std::filesystem::file_size(folder_ / "model.onnx.part"), kModelBytes * 6 / 10);

    hub_->clear();
    auto resumed =
        client().fetchFile(kRepo, "model.onnx", destination, {}, {}, {entry.size, entry.sha256});
    ASSERT_TRUE(resumed.ok()) << resumed.error().description();
    EXPECT_EQ(readFile(destination), readFile(model()));
    EXPECT_THAT(modelRequests(), ElementsAre(::testing::Field(
                                     &LocalModelHub::Request::range,
                                     "bytes=" + std::to_string(kModelBytes * 6 / 10) + "-")));
    EXPECT_EQ(hub_->bytesSent(kRepo + "/model.onnx"), kModelBytes - kModelBytes * 6 / 10);
}

TEST_F(Transfer, ServerIgnoringTheRangeRestartsTheFileCleanly) {
    const ListingEntry entry = modelEntry();
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::cut, 1);
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::ignoreRange);
    const auto destination = folder_ / "model.onnx";
    auto fetched =
        client().fetchFile(kRepo, "model.onnx", destination, {}, {}, {entry.size, entry.sha256});
    ASSERT_TRUE(fetched.ok()) << fetched.error().description();
    // The whole body replaced the partial file instead of being appended to it.
    EXPECT_EQ(readFile(destination), readFile(model()));
    EXPECT_EQ(modelRequests().size(), 2u);
    EXPECT_FALSE(modelRequests()[1].range.empty());
}

TEST_F(Transfer, MismatchedFileIsFetchedOnceMoreThenReported) {
    const ListingEntry entry = modelEntry();
    ASSERT_TRUE(entry.sha256.has_value());
    const auto destination = folder_ / "model.onnx";
    struct Case {
        int corruptedTimes;
        bool succeeds;
    };
    for (const Case c : {Case{1, true}, Case{-1, false}}) {
        hub_->clear();
        std::filesystem::remove(destination);
        hub_->setFault("*/model.onnx", LocalModelHub::Fault::wrongByte, c.corruptedTimes);
        auto fetched = client().fetchFile(kRepo, "model.onnx", destination, {}, {},
                                          {entry.size, entry.sha256});
        EXPECT_EQ(modelRequests().size(), 2u) << c.corruptedTimes;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "model.onnx.part")) << c.corruptedTimes;
        if (c.succeeds) {
            ASSERT_TRUE(fetched.ok()) << fetched.error().description();
            EXPECT_EQ(readFile(destination), readFile(model()));
        } else {
            ASSERT_FALSE(fetched.ok());
            EXPECT_EQ(fetched.error().kind, DownloadError::Kind::checksumMismatch);
            EXPECT_EQ(fetched.error().path, "model.onnx");
            EXPECT_FALSE(std::filesystem::exists(destination));
        }
    }
}

TEST_F(Transfer, StallIsRetriedWithBackOffThenReported) {
    const ListingEntry entry = modelEntry();
    const auto destination = folder_ / "model.onnx";
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::stall, 1);
    auto recovered =
        client().fetchFile(kRepo, "model.onnx", destination, {}, {}, {entry.size, entry.sha256});
    ASSERT_TRUE(recovered.ok()) << recovered.error().description();
    EXPECT_EQ(readFile(destination), readFile(model()));
    // The one byte that came before the stall is not asked for again.
    ASSERT_EQ(modelRequests().size(), 2u);
    EXPECT_EQ(modelRequests()[1].range, "bytes=1-");

    hub_->clear();
    std::filesystem::remove(destination);
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::stall);
    auto stalled =
        client().fetchFile(kRepo, "model.onnx", destination, {}, {}, {entry.size, entry.sha256});
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().kind, DownloadError::Kind::stalled);
    EXPECT_EQ(stalled.error().path, "model.onnx");
    EXPECT_EQ(modelRequests().size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(Transfer, ExceptionInTheProgressHandlerEndsTheTransferAsAnError) {
    const auto destination = folder_ / "model.onnx";
    auto fetched = client().fetchFile(
        kRepo, "model.onnx", destination,
        [](std::int64_t, std::int64_t) -> void { throw std::runtime_error("handler broke"); });
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().kind, DownloadError::Kind::transport);
    EXPECT_THAT(fetched.error().description(), HasSubstr("handler broke"));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(Transfer, FullDiskNamesTheFolderAndTheSpaceNeeded) {
    const auto disk = testenv::freshDir("small-disk");
    if (::mount("quillo-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "): the full-disk case needs root and mount rights";
    }
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const ListingEntry entry = modelEntry();
    const auto destination = disk / "model.onnx";

    // With the size known, nothing is fetched that could not be stored.
    auto refused =
        client().fetchFile(kRepo, "model.onnx", destination, {}, {}, {entry.size, entry.sha256});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, DownloadError::Kind::diskFull);
    EXPECT_EQ(refused.error().path, disk.string());
    EXPECT_GE(refused.error().bytes, static_cast<std::int64_t>(kModelBytes - 64 * 1024));
    EXPECT_LE(refused.error().bytes, static_cast<std::int64_t>(kModelBytes));
    EXPECT_TRUE(modelRequests().empty());

    // Without it, the disk fills during the transfer.
    auto filled = client().fetchFile(kRepo, "model.onnx", destination);
    ASSERT_FALSE(filled.ok());
    EXPECT_EQ(filled.error().kind, DownloadError::Kind::diskFull) << filled.error().description();
    EXPECT_EQ(filled.error().path, disk.string());
    EXPECT_GT(filled.error().bytes, 0);
    EXPECT_FALSE(std::filesystem::exists(destination)) << "a partial file is never in place";
}

TEST_F(Transfer, SnapshotRefusesASetTheDiskCannotHold) {
    const auto disk = testenv::freshDir("small-disk");
    if (::mount("quillo-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    DownloadConfig config;
    HubClient::Options options;
    options.endpoint = hub_->url();
    options.session = HubSession::fromEnvironment(config);
    options.downloadBase = disk;
    auto snapshot = HubClient(options).snapshot(kRepo, {"*"});
    ASSERT_FALSE(snapshot.ok());
    EXPECT_EQ(snapshot.error().kind, DownloadError::Kind::diskFull);
    EXPECT_EQ(snapshot.error().path, (disk / "models" / kRepo).string());
    EXPECT_TRUE(modelRequests().empty());
}

TEST_F(Transfer, SnapshotReportsProgressOverTheWholeSet) {
    hub_->setFault("*/model.onnx", LocalModelHub::Fault::slow);
    std::vector<SetProgress> reports;
    auto snapshot =
        client().snapshot(kRepo, {"*"}, [&](const SetProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().description();
    const std::int64_t total = static_cast<std::int64_t>(kModelBytes + 29);
    ASSERT_GE(reports.size(), 8u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].totalBytes, total);
        if (i > 0) {
            EXPECT_GE(reports[i].doneBytes, reports[i - 1].doneBytes);
        }
    }
    EXPECT_EQ(reports.back().doneBytes, total);
    EXPECT_EQ(reports.back().fraction(), 1.0);
    // The model came in over about 400 ms: a speed was measured on the way.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const SetProgress& p) { return p.bytesPerSecond > 0; }));
}

TEST_F(Transfer, FileInPlaceWithTheListedSizeIsNotFetchedAgain) {
    const auto folder = folder_ / "models" / kRepo;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(model(), folder / "model.onnx");
    std::ofstream(folder / "notes.txt") << "short";  // not the listed size
    auto snapshot = client().snapshot(kRepo, {"*"});
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().description();
    EXPECT_TRUE(modelRequests().empty());
    EXPECT_EQ(readFile(folder / "notes.txt"), readFile(*hubRoot_ / kRepo / "notes.txt"));
}

TEST_F(Transfer, UnreachableHubNamesTheProxyInUse) {
    // A port nothing listens on.
    const std::string closed = "http://127.0.0.1:9";
    auto direct = client(closed).list(kRepo, ListingFilter::globs({"*"}));
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().kind, DownloadError::Kind::hubUnreachable);
    EXPECT_EQ(direct.error().snippet, "");

    setenv("http_proxy", "http://user:secret@127.0.0.1:9", 1);
    HubClient::Options options;
    options.endpoint = hub_->url();
    options.session = HubSession::fromEnvironment();
    unsetenv("http_proxy");
    auto proxied = HubClient(options).fetchFile(kRepo, "notes.txt", folder_ / "notes.txt");
    ASSERT_FALSE(proxied.ok());
    EXPECT_EQ(proxied.error().kind, DownloadError::Kind::hubUnreachable);
    EXPECT_EQ(proxied.error().snippet, "http_proxy=http://127.0.0.1:9");
    EXPECT_THAT(proxied.error().description(), Not(HasSubstr("secret")));
}
