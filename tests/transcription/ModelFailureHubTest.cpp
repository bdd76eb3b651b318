// What a failed model load asks of the user reaches the app as a value: both transcribers run
// their real engines, which fetch from the local model hub while it misbehaves, and the
// loading state must name the failure's kind with its details. A description that only reads
// like one of those failures is not taken for it.

#include "../Sonabel/WhisperFixture.h"
#include "ModelHub/HubClient.h"
#include "core/AppSettings.h"
#include "support/LocalModelHub.h"
#include "support/TestEnvironment.h"
#include "transcription/ParakeetTranscriber.h"
#include "transcription/WhisperEngine.h"
#include "transcription/WhisperTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

using testenv::LocalModelHub;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// The repository path under which the hub serves the fixture set.
const std::string kParakeetRepo = "istupakov/parakeet-tdt-0.6b-v3-onnx";
// The first file of the Parakeet set that is fetched, and the Whisper export's encoder.
const std::string kParakeetFile = "nemo128.onnx";
const std::string kWhisperRepo = "onnx-community/whisper-small";
const std::string kWhisperFile = "onnx/encoder_model.onnx";

// A small disk mounted on a folder while it lives; mounted() is false where this machine
// refuses the mount.
class SmallDisk {
public:
    // The folder is created first because mount needs an existing directory. errno is read
    // straight after the failed call, before anything else can overwrite it. A 64 KiB tmpfs is
    // small enough that a model download into it is expected to run out of space.
    explicit SmallDisk(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = ::mount("quillo-test", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk() {
        // MNT_DETACH detaches lazily, so the unmount succeeds even if a file inside is still open.
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    // Copies are deleted because two owners would each unmount the same folder.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }

private:
    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

class ModelFailureHub : public ::testing::Test {
protected:
    // Runs once for the suite. It publishes both fixture sets under a fresh hub folder: one
    // through addRepository, the other by copying the export under its repository path. It then
    // starts the hub and installs the shared download session. Client variables are cleared before
    // the session is built from the environment.
    static void SetUpTestSuite() {
        LocalModelHub::clearClientVariables();
        // Held as raw static pointers because they must outlive every case in the suite;
        // TearDownTestSuite deletes them.
        hubRoot_ = new fs::path(testenv::freshDir("hub"));
        LocalModelHub::addRepository(
            *hubRoot_, kParakeetRepo,
            testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3");
        const fs::path whisper = *hubRoot_ / kWhisperRepo;
        fs::create_directories(whisper.parent_path());
        fs::copy(whisperfixture::exportFolder(), whisper, fs::copy_options::recursive);
        hub_ = new LocalModelHub(*hubRoot_);
        // A failed ASSERT here only returns from this function. SetUp checks ok() again, so each
        // case then fails instead of using a hub that did not start.
        ASSERT_TRUE(hub_->ok()) << "the local model hub did not start";
        // The engines' downloads use the process's session: a stall is given up on after a
        // second and retried at once, instead of after 30 s and pauses of seconds.
        modelhub::DownloadConfig config;
        config.timeout = 5;
        config.stallSeconds = 1;
        config.retryDelays = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                              std::chrono::milliseconds(40)};
        // The session is shared by the whole process, so TearDownTestSuite resets it to null
        // before other suites run.
        modelhub::HubSession::setShared(modelhub::HubSession::fromEnvironment(config));
    }
    static void TearDownTestSuite() {
        modelhub::HubSession::setShared(nullptr);
        // SetUp pointed REGISTRY_URL at this hub; removing it keeps later suites from reaching a
        // stopped hub.
        unsetenv("REGISTRY_URL");
        delete hub_;
        delete hubRoot_;
    }
    void SetUp() override {
        ASSERT_TRUE(hub_->ok());
        // Runs before every load, including the repeated SetUp calls inside the test loops, so one
        // engine's pass starts from a reset hub.
        hub_->clear();
        // Points both engines at this hub. The unreachable case overrides the address after SetUp.
        setenv("REGISTRY_URL", hub_->url().c_str(), 1);
        // Nothing fetched by an earlier case is found on disk.
        setenv("XDG_DATA_HOME", testenv::freshDir("data").c_str(), 1);
        setenv("HOME", testenv::freshDir("home").c_str(), 1);
        settings_ = std::make_unique<AppSettings>(
            QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
        settings_->setModelName("small");
    }

    // Where each engine keeps its models now.
    static fs::path parakeetModels() {
        // Read from the environment that SetUp has just set, so each case sees its own fresh
        // folder.
        return fs::path(std::getenv("XDG_DATA_HOME")) / "Tessaro" / "Models";
    }
    static fs::path whisperModels() {
        return fs::path(std::getenv("HOME")) / "Documents" / "huggingface";
    }

    // The state a load of the selected engine ends in.
    ModelState loadParakeet() {
        ParakeetTranscriber transcriber(*settings_, makeTessaroParakeetEngine());
        return settle(transcriber);
    }
    ModelState loadWhisper() {
        WhisperTranscriber transcriber(*settings_, std::make_shared<SonabelEngine>());
        return settle(transcriber);
    }
    // Starts loading and polls for up to 90 s until the state is ready or error. On timeout, the
    // EXPECT records the failure and the state is still returned, so callers see a kind that is
    // not final.
    static ModelState settle(ISpeechTranscriber& transcriber) {
        transcriber.ensureLoaded();
        EXPECT_TRUE(testenv::waitUntil(
            [&] {
                const auto kind = transcriber.state().kind;
                return kind == ModelState::Kind::ready || kind == ModelState::Kind::error;
            },
            std::chrono::seconds(90)));
        return transcriber.state();
    }

    static fs::path* hubRoot_;
    static LocalModelHub* hub_;
    std::unique_ptr<AppSettings> settings_;
};

fs::path* ModelFailureHub::hubRoot_ = nullptr;
LocalModelHub* ModelFailureHub::hub_ = nullptr;

class ModelFailureKinds : public ModelFailureHub {
protected:
    // Any name other than "Parakeet" loads the Whisper transcriber.
    ModelState load(const std::string& engine) {
        return engine == "Parakeet" ? loadParakeet() : loadWhisper();
    }
};

TEST_F(ModelFailureKinds, BothEnginesLoadFromTheHubWhenNothingFails) {
    for (const std::string engine : {"Parakeet", "Whisper"}) {
        SCOPED_TRACE(engine);
        // SetUp runs again for each engine, so the second pass also gets a reset hub, fresh
        // folders and new settings. On the first pass this repeats the fixture's own SetUp.
        SetUp();
        const ModelState state = load(engine);
        EXPECT_EQ(state, ModelState::ready()) << describe(state);
    }
}

TEST_F(ModelFailureKinds, AFileThatStaysWrongIsAChecksumMismatchNamingTheFile) {
    for (const auto& [engine, file] : {std::pair{std::string("Parakeet"), kParakeetFile},
                                       std::pair{std::string("Whisper"), kWhisperFile}}) {
        SCOPED_TRACE(engine);
        SetUp();
        hub_->setFault("*/" + file, LocalModelHub::Fault::wrongByte);
        const ModelState state = load(engine);
        ASSERT_EQ(state.kind, ModelState::Kind::error) << describe(state);
        EXPECT_EQ(state.failure.kind, ModelFailure::Kind::checksumMismatch) << state.message;
        EXPECT_EQ(state.failure.detail, file);
        // The text is the one the hub client wrote, as before.
        EXPECT_THAT(state.message,
                    HasSubstr("The downloaded file " + file +
                              " does not match the checksum the model hub publishes"));
    }
}

TEST_F(ModelFailureKinds, ATransferThatStaysSilentIsAStallNamingTheFile) {
    for (const auto& [engine, file] : {std::pair{std::string("Parakeet"), kParakeetFile},
                                       std::pair{std::string("Whisper"), kWhisperFile}}) {
        SCOPED_TRACE(engine);
        SetUp();
        // Each attempt is abandoned after the one-second stall limit set for the suite, and all
        // retries stall again, so the load ends as a stall.
        hub_->setFault("*/" + file, LocalModelHub::Fault::stall);
        const ModelState state = load(engine);
        ASSERT_EQ(state.kind, ModelState::Kind::error) << describe(state);
        EXPECT_EQ(state.failure.kind, ModelFailure::Kind::stalled) << state.message;
        EXPECT_EQ(state.failure.detail, file);
        EXPECT_THAT(state.message,
                    HasSubstr("The download of " + file + " stalled and did not resume"));
    }
}

TEST_F(ModelFailureKinds, NoHubIsUnreachableWithNoProxyNamed) {
    for (const std::string engine : {"Parakeet", "Whisper"}) {
        SCOPED_TRACE(engine);
        SetUp();
        // A port nothing listens on.
        setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
        const ModelState state = load(engine);
        ASSERT_EQ(state.kind, ModelState::Kind::error) << describe(state);
        EXPECT_EQ(state.failure.kind, ModelFailure::Kind::hubUnreachable) << state.message;
        // The detail is empty because no proxy setting is named here, unlike the second argument
        // given to hubUnreachable in the last test.
        EXPECT_EQ(state.failure.detail, "");
        EXPECT_THAT(state.message, HasSubstr("The model hub is unreachable: "));
    }
}

TEST_F(ModelFailureKinds, AFullDiskNamesTheFolderAndTheRoomNeeded) {
    for (const std::string engine : {"Parakeet", "Whisper"}) {
        SCOPED_TRACE(engine);
        SetUp();
        const fs::path models = engine == "Parakeet" ? parakeetModels() : whisperModels();
        // Mounted on the exact folder the chosen engine downloads into. SetUp has just made that
        // folder fresh, and the disk is unmounted at the end of each iteration.
        SmallDisk disk(models);
        if (!disk.mounted()) {
            // GTEST_SKIP returns from the whole test body, so if the first mount fails the second
            // engine is skipped as well.
            GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why()
                         << "): the full-disk case needs root and mount rights";
        }
        const ModelState state = load(engine);
        ASSERT_EQ(state.kind, ModelState::Kind::error) << describe(state);
        EXPECT_EQ(state.failure.kind, ModelFailure::Kind::diskFull) << state.message;
        // Only the prefix is checked, so the detail may name a subfolder of the models folder.
        EXPECT_THAT(state.failure.detail, StartsWith(models.string()));
        EXPECT_GT(state.failure.bytesNeeded, 0);
        EXPECT_THAT(state.message, HasSubstr("Not enough disk space in " + state.failure.detail));
    }
}

// An engine whose failure text is word for word a hub failure's, with no hub error behind it.
class WordyParakeet : public ParakeetEngine {
public:
    // Fails with a plain engine failure carrying the given text, so any failure kind could only
    // come from reading that text.
    explicit WordyParakeet(std::string text) : text_(std::move(text)) {}
    EngineResult<std::shared_ptr<ParakeetRecognizer>> load(const Progress&,
                                                           const std::function<void()>&,
                                                           std::stop_token) override {
        return EngineFailure{text_};
    }

private:
    std::string text_;
};

class WordyWhisper : public WhisperEngine {
public:
    explicit WordyWhisper(std::string text) : text_(std::move(text)) {}
    sonabel::WhisperResult<fs::path> download(const std::string&, const Progress&,
                                              std::stop_token) override {
        // Both entry points fail with modelsUnavailable and the same text, whichever one the
        // transcriber calls first.
        return sonabel::WhisperError::make(sonabel::WhisperError::Kind::modelsUnavailable, text_);
    }
    sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> create(const sonabel::SonabelConfig&,
                                                                    std::stop_token) override {
        return sonabel::WhisperError::make(sonabel::WhisperError::Kind::modelsUnavailable, text_);
    }

private:
    std::string text_;
};

TEST_F(ModelFailureHub, AMessageThatOnlyReadsLikeAHubFailureIsNotTakenForOne) {
    using modelhub::DownloadError;
    // Four texts come from the hub client's own error factories and one is written by hand in the
    // same shape with a prefix. None of them comes with an actual download error.
    const std::vector<std::string> texts = {
        DownloadError::diskFull("/home/u/.local/share/Tessaro/Models", 1234567).description(),
        DownloadError::hubUnreachable("Couldn't connect to server", "https_proxy=http://p:3128")
            .description(),
        DownloadError::stalled("encoder-model.int8.onnx").description(),
        DownloadError::checksumMismatch("vocab.txt").description(),
        "Failed to load ASR models: Not enough disk space in /tmp: 5 more bytes needed",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // A fresh transcriber for each text, so no state from an earlier load remains.
        ParakeetTranscriber parakeet(*settings_, std::make_shared<WordyParakeet>(text));
        const ModelState fromParakeet = settle(parakeet);
        // The message must pass through unchanged with a default failure, meaning no kind is
        // inferred from the words.
        EXPECT_EQ(fromParakeet, ModelState::error(text, ModelFailure{}));

        WhisperTranscriber whisper(*settings_, std::make_shared<WordyWhisper>(text));
        const ModelState fromWhisper = settle(whisper);
        EXPECT_EQ(fromWhisper, ModelState::error(text, ModelFailure{}));
    }
}

}  // namespace
