#include "core/AudioDevices.h"
#include "core/AudioRecorder.h"
#include "core/MicrophoneAccess.h"
#include "fakes/AudioFakes.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <future>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct RecorderRig {
    FakeAudioBackend backend;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AudioRecorder> recorder;

    RecorderRig() {
        settings = std::make_unique<AppSettings>(
            QString::fromStdString((testenv::freshDir("recorder") / "Quillo.conf").string()));
        backend.devices = {{0, "builtin-mic", "Встроенный микрофон"},
                           {3, "usb-headset", "Гарнитура USB"}};
        recorder = std::make_unique<AudioRecorder>(backend, *settings);
        recorder->setFailureHandler(
            [this](const std::string& message) { failures.push_back(message); });
    }

    // Starts and waits until the stream, opened off the main thread, is in the recorder's hands.
    void start() {
        ASSERT_EQ(recorder->start(), std::nullopt);
        ASSERT_TRUE(testenv::waitUntil([&] { return recorder->capturing(); }));
    }

    std::vector<std::string> failures;
};

TEST(AudioRecorder, CollectsClampedBuffersUntilStop) {
    RecorderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.backend.push({0.5f, -0.25f}));
    // Resampled peaks overshoot the full scale; the recognisers expect [-1, 1].
    ASSERT_TRUE(rig.backend.push({1.2f, -3.0f, 0.0f}));
    EXPECT_THAT(rig.recorder->currentSamples(), ElementsAre(0.5f, -0.25f, 1.0f, -1.0f, 0.0f));

    EXPECT_THAT(rig.recorder->stop(), ElementsAre(0.5f, -0.25f, 1.0f, -1.0f, 0.0f));
    EXPECT_FALSE(rig.backend.streamOpen());
    EXPECT_FALSE(rig.recorder->isRecording());
    // The samples stay readable after stop() until the next start().
    EXPECT_EQ(rig.recorder->currentSamples().size(), 5u);
    EXPECT_THAT(rig.recorder->stop(), IsEmpty()) << "stop() without a recording";

    ASSERT_NO_FATAL_FAILURE(rig.start());
    EXPECT_THAT(rig.recorder->currentSamples(), IsEmpty());
}

TEST(AudioRecorder, StartWhileRecordingKeepsTheSamples) {
    RecorderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    rig.backend.push({0.1f, 0.2f});
    EXPECT_EQ(rig.recorder->start(), std::nullopt);
    EXPECT_EQ(rig.backend.openedUids.size(), 1u);
    EXPECT_THAT(rig.recorder->currentSamples(), ElementsAre(0.1f, 0.2f));
}

TEST(AudioRecorder, CancelDiscardsTheSamples) {
    RecorderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    rig.backend.push({0.1f, 0.2f});
    rig.recorder->cancel();
    EXPECT_FALSE(rig.backend.streamOpen());
    EXPECT_THAT(rig.recorder->currentSamples(), IsEmpty());
    EXPECT_THAT(rig.recorder->stop(), IsEmpty());
}

TEST(AudioRecorder, ReportsTheLevelOnTheMainThreadWhileRecording) {
    RecorderRig rig;
    std::vector<float> levels;
    std::vector<bool> onMainThread;
    rig.recorder->setLevelHandler([&](float level) {
        levels.push_back(level);
        onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    });
    ASSERT_NO_FATAL_FAILURE(rig.start());

    // Pushed from another thread, as the sound server's loop thread does.
    std::thread capture([&] {
        rig.backend.push(std::vector<float>(100, 0.1f));   // rms 0.1 → 0.4
        rig.backend.push(std::vector<float>(100, -0.5f));  // rms 0.5 → 2.0, capped at 1
    });
    capture.join();
    EXPECT_THAT(levels, IsEmpty())
        << "level reports must be queued, not called on the capture thread";
    ASSERT_TRUE(testenv::waitUntil([&] { return levels.size() == 2; }));
    EXPECT_NEAR(levels[0], 0.4f, 1e-5);
    EXPECT_FLOAT_EQ(levels[1], 1.0f);
    EXPECT_THAT(onMainThread, ElementsAre(true, true));

    // A report still queued when the recording stops is not delivered.
    rig.backend.push({0.2f});
    rig.recorder->stop();
    testenv::runQueuedEvents();
    EXPECT_EQ(levels.size(), 2u);
}

TEST(AudioRecorder, ReadersOnOtherThreadsSeeConsistentCopies) {
    RecorderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    std::atomic<bool> done = false;
    std::thread capture([&] {
        for (int i = 0; i < 2000; ++i) {
            rig.backend.push(std::vector<float>(32, static_cast<float>(i % 7) / 10));
        }
        done = true;
    });
    std::size_t last = 0;
    bool grew = true;
    while (!done) {
        const Samples copy = rig.recorder->currentSamples();
        grew = grew && copy.size() >= last && copy.size() % 32 == 0;
        last = copy.size();
    }
    capture.join();
    EXPECT_TRUE(grew) << "a copy must never see half an appended buffer or shrink";
    EXPECT_EQ(rig.recorder->stop().size(), 2000u * 32u);
}

// Which device a start() asks the server for, after the stored id.
struct DeviceChoiceCase {
    std::string stored;
    std::vector<std::string> opened;  // the streams asked for, in order
};

class AudioRecorderDeviceChoice : public ::testing::TestWithParam<DeviceChoiceCase> {};

TEST_P(AudioRecorderDeviceChoice, RecordsFromTheStoredDeviceOrTheDefault) {
    RecorderRig rig;
    rig.settings->setInputDeviceUID(GetParam().stored);
    ASSERT_NO_FATAL_FAILURE(rig.start());
    EXPECT_EQ(rig.backend.openedUids, GetParam().opened);
    EXPECT_TRUE(rig.backend.streamOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioRecorderDeviceChoice,
    ::testing::Values(
        DeviceChoiceCase{"", {""}},  // none chosen: default
                                     // Still plugged in: one round trip, no device list first.
        DeviceChoiceCase{"usb-headset", {"usb-headset"}},
        DeviceChoiceCase{"unplugged-mic", {"unplugged-mic", ""}},  // gone: default
        DeviceChoiceCase{"USB-HEADSET", {"USB-HEADSET", ""}}));    // exact ids

TEST(AudioRecorder, StartFailuresCarryTheirCodeAndRussianText) {
    {
        RecorderRig rig;
        rig.backend.defaultDevice.reset();
        const auto error = rig.recorder->startRecording();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, AudioError::noActiveInput);
        EXPECT_EQ(error->description, "No active microphone input found.");
        EXPECT_EQ(rig.recorder->start(), std::nullopt) << "the answer comes later";
        ASSERT_TRUE(testenv::waitUntil([&] { return !rig.failures.empty(); }));
        EXPECT_THAT(rig.failures,
                    ElementsAre("Микрофон недоступен: подключи микрофон или выбери вход в "
                                "настройках звука, затем нажми клавишу снова."));
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_FALSE(rig.backend.streamOpen());
    }
    {
        RecorderRig rig;
        rig.backend.failure = AudioError::soundServerMissing("Connection refused");
        const auto error = rig.recorder->startRecording();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, AudioError::noSoundServer);
        EXPECT_FALSE(rig.recorder->isRecording());
    }
    {
        RecorderRig rig;
        rig.backend.openFailure = AudioError::captureDenied("Access denied");
        rig.recorder->start();
        ASSERT_TRUE(testenv::waitUntil([&] { return !rig.failures.empty(); }));
        EXPECT_THAT(rig.failures,
                    ElementsAre("Нет доступа к микрофону: разреши запись звука в настройках "
                                "системы, затем нажми клавишу снова."));
        EXPECT_FALSE(rig.recorder->isRecording());
        // A failed start is retried in full on the next press.
        rig.backend.openFailure.reset();
        ASSERT_NO_FATAL_FAILURE(rig.start());
        EXPECT_TRUE(rig.recorder->isRecording());
        EXPECT_EQ(rig.failures.size(), 1u);
    }
}

// The sound server can take seconds to answer; the main thread must not wait for it.
TEST(AudioRecorder, StartReturnsBeforeTheServerAnswersAndAStopMeanwhileEndsTheRecording) {
    RecorderRig rig;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> asked = false;
    rig.backend.beforeOpen = [&] {
        asked = true;
        answered.wait();
    };
    EXPECT_EQ(rig.recorder->start(), std::nullopt);
    ASSERT_TRUE(testenv::waitUntil([&] { return asked.load(); }));
    EXPECT_TRUE(rig.recorder->isRecording());
    EXPECT_FALSE(rig.recorder->capturing());
    // Released before the stream came: the recording ends with nothing.
    EXPECT_THAT(rig.recorder->stop(), IsEmpty());
    EXPECT_FALSE(rig.recorder->isRecording());

    answer.set_value();
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.backend.closedStreams == 1; }))
        << "the late stream is closed, not kept recording";
    EXPECT_FALSE(rig.recorder->capturing());
    EXPECT_THAT(rig.failures, IsEmpty());

    // The next press records as usual.
    rig.backend.beforeOpen = nullptr;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.backend.push({0.3f}));
    EXPECT_THAT(rig.recorder->stop(), ElementsAre(0.3f));
}

// A press that comes back while the earlier stream is still on its way records with it.
TEST(AudioRecorder, APressAgainWhileTheStreamIsOnItsWayUsesThatStream) {
    RecorderRig rig;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    rig.backend.beforeOpen = [answered] { answered.wait(); };
    rig.recorder->start();
    rig.recorder->cancel();
    EXPECT_EQ(rig.recorder->start(), std::nullopt);
    answer.set_value();
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.recorder->capturing(); }));
    EXPECT_EQ(rig.backend.openedUids.size(), 1u);
    ASSERT_TRUE(rig.backend.push({0.5f}));
    EXPECT_THAT(rig.recorder->stop(), ElementsAre(0.5f));
}

TEST(AudioDevices, ListsAndResolvesStoredIds) {
    FakeAudioBackend backend;
    backend.devices = {{0, "builtin-mic", "Встроенный микрофон"},
                       {3, "usb-headset", "Гарнитура USB"}};
    AudioDevices devices(backend);
    EXPECT_EQ(devices.inputDevices(), backend.devices);
    EXPECT_EQ(devices.defaultInput(), backend.defaultDevice);
    EXPECT_EQ(devices.deviceID("usb-headset"), 3u);
    EXPECT_EQ(devices.deviceID("unplugged"), std::nullopt);
    EXPECT_EQ(devices.deviceID(""), std::nullopt);

    backend.failure = AudioError::soundServerMissing("gone");
    EXPECT_THAT(devices.inputDevices(), IsEmpty());
    EXPECT_EQ(devices.defaultInput(), std::nullopt);
    EXPECT_EQ(devices.deviceID("usb-headset"), std::nullopt);
}

TEST(MicrophoneAccess, FollowsWhatTheServerAnswers) {
    struct Case {
        std::optional<AudioError> openFailure;
        MicrophoneStatus expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, MicrophoneStatus::authorized},
        {AudioError::captureDenied("Access denied"), MicrophoneStatus::denied},
        // Nothing refused: the press goes on and the recorder says what is missing.
        {AudioError::soundServerMissing("Connection refused"), MicrophoneStatus::authorized},
    };
    for (const Case& c : cases) {
        FakeAudioBackend backend;
        backend.openFailure = c.openFailure;
        MicrophoneAccess access(backend);
        EXPECT_EQ(access.status(), c.expected);
        EXPECT_FALSE(backend.streamOpen()) << "the probe must not keep the microphone open";

        std::optional<bool> granted;
        access.request([&](bool answer) { granted = answer; });
        EXPECT_FALSE(granted.has_value()) << "the answer arrives later, on the main thread";
        ASSERT_TRUE(testenv::waitUntil([&] { return granted.has_value(); }));
        EXPECT_EQ(*granted, c.expected == MicrophoneStatus::authorized);
    }
}

// A "denied" that stayed would drop every press until a restart, after the user fixed it.
TEST(MicrophoneAccess, AsksAgainWhileDeniedAndTrustsTheRecorderOnceAuthorised) {
    FakeAudioBackend backend;
    backend.openFailure = AudioError::captureDenied("Access denied");
    MicrophoneAccess access(backend);
    EXPECT_EQ(access.status(), MicrophoneStatus::denied);
    EXPECT_EQ(access.status(), MicrophoneStatus::denied);
    EXPECT_EQ(backend.openedUids.size(), 2u) << "each press while denied asks the server again";

    backend.openFailure.reset();  // the user allowed access
    EXPECT_EQ(access.status(), MicrophoneStatus::authorized);
    EXPECT_EQ(backend.closedStreams, 1) << "the probe must not keep the microphone open";

    // Once allowed, a press costs no probe: the recorder's own start reports a refusal.
    backend.openFailure = AudioError::captureDenied("Access denied");
    EXPECT_EQ(access.status(), MicrophoneStatus::authorized);
    EXPECT_EQ(backend.openedUids.size(), 3u);
}

// The server going away (or the device being unplugged) while the key is held.
TEST(AudioRecorder, AStreamThatEndsByItselfEndsTheRecordingWithItsReason) {
    RecorderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.backend.push({0.25f, 0.5f}));
    // Reported on the capture thread, as libpulse does.
    std::thread capture(
        [&] { rig.backend.breakStream(AudioError::soundServerMissing("Connection terminated")); });
    capture.join();
    EXPECT_THAT(rig.failures, IsEmpty()) << "the failure must reach the main thread queued";
    ASSERT_TRUE(testenv::waitUntil([&] { return !rig.failures.empty(); }));
    EXPECT_THAT(rig.failures, ElementsAre(AudioError::soundServerMissing("").localizedDescription));
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_FALSE(rig.backend.streamOpen()) << "the dead stream is let go";
    EXPECT_THAT(rig.recorder->currentSamples(), ElementsAre(0.25f, 0.5f))
        << "what was captured before stays readable";

    // The next press records as usual, and a late report of the old stream changes nothing.
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.backend.push({0.75f}));
    EXPECT_THAT(rig.recorder->stop(), ElementsAre(0.75f));
    EXPECT_EQ(rig.failures.size(), 1u);
}

// A failure report still on its way when the user lets go belongs to a finished recording.
TEST(AudioRecorder, AFailureAfterStopIsNotReported) {
    RecorderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    rig.backend.breakStream(AudioError::soundServerMissing("Connection terminated"));
    rig.recorder->stop();
    testenv::runQueuedEvents();
    EXPECT_THAT(rig.failures, IsEmpty());
}

}  // namespace
