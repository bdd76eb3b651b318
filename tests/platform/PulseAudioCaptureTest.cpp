// The recorder and the device list against a real PulseAudio daemon of the test's own: the
// test microphone hears speech made by espeak-ng and played into a null sink.

#include "core/AudioDevices.h"
#include "core/AudioRecorder.h"
#include "core/MicrophoneAccess.h"
#include "platform/linux/PulseAudioServer.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One daemon and one spoken fixture for the whole program: starting them is the slow part.
class PulseAudioCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testenv::SoundServer();
        if (server_->ok()) {
            setenv("PULSE_SERVER", server_->address().toUtf8().constData(), 1);
        }
        fixture_ =
            new testenv::SpokenFixture(testenv::makeSpokenFixture(testenv::freshDir("speech"), 3));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete fixture_;
        unsetenv("PULSE_SERVER");
    }

    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error().toStdString();
        ASSERT_FALSE(fixture_->samples.empty()) << "espeak-ng or sox failed";
        settings_ = std::make_unique<AppSettings>(
            QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    }
    void TearDown() override { server_->stopPlaying(); }

    // Records for about `ms` while the fixture plays into the test microphone.
    Samples recordWhilePlaying(AudioRecorder& recorder, int ms) {
        // Returns once the server plays it: the whole window hears speech.
        EXPECT_TRUE(server_->play(fixture_->playable));
        const auto error = recorder.start();
        EXPECT_EQ(error, std::nullopt) << error.value_or("");
        // The stream is opened off the main thread.
        EXPECT_TRUE(testenv::waitUntil([&] { return recorder.capturing(); }));
        // How long the key is held is what the sample count is checked against.
        testenv::spin(std::chrono::milliseconds(ms));
        return recorder.stop();
    }

    static testenv::SoundServer* server_;
    static testenv::SpokenFixture* fixture_;
    PulseAudioServer pulse_;
    std::unique_ptr<AppSettings> settings_;
};

testenv::SoundServer* PulseAudioCapture::server_ = nullptr;
testenv::SpokenFixture* PulseAudioCapture::fixture_ = nullptr;

double peak(const Samples& samples) {
    float p = 0;
    for (float s : samples) {
        p = std::max(p, std::fabs(s));
    }
    return p;
}

TEST_F(PulseAudioCapture, DeviceListShowsTheTestMicrophoneAndTheServersDefault) {
    AudioDevices devices(pulse_);
    const auto list = devices.inputDevices();
    EXPECT_THAT(list,
                Contains(AllOf(
                    Field(&AudioInputDevice::uid, testenv::SoundServer::kMicrophone),
                    Field(&AudioInputDevice::name, testenv::SoundServer::kMicrophoneDescription))));
    // Monitors of output devices record what is played, not a microphone.
    EXPECT_THAT(list,
                Not(Contains(Field(&AudioInputDevice::uid, std::string("quillo_null.monitor")))));

    const auto fallback = devices.defaultInput();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->uid, testenv::SoundServer::kMicrophone);

    ASSERT_TRUE(server_->pactl({"set-default-source", testenv::SoundServer::kQuietMicrophone}));
    EXPECT_EQ(devices.defaultInput().value_or(AudioInputDevice{}).uid,
              testenv::SoundServer::kQuietMicrophone)
        << "the default must be asked of the server each time";
    ASSERT_TRUE(server_->pactl({"set-default-source", testenv::SoundServer::kMicrophone}));

    const auto id = devices.deviceID(testenv::SoundServer::kMicrophone);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, fallback->deviceID);
}

TEST_F(PulseAudioCapture, TwoSecondsGiveThirtyTwoThousandSamplesOfTheSpokenWaveform) {
    AudioRecorder recorder(pulse_, *settings_);
    std::vector<float> levels;
    recorder.setLevelHandler([&](float level) { levels.push_back(level); });

    const Samples samples = recordWhilePlaying(recorder, 2000);

    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, 1600.0);
    EXPECT_LE(peak(samples), 1.0);
    // Half-second windows: each must be the played speech, not just the right length.
    const double correlation = testenv::windowedCorrelation(samples, fixture_->samples, 8000);
    EXPECT_GT(correlation, 0.9) << "the recording must be the played speech, not just as long";
    // The same speech backwards has the same sound level and spectrum but not the waveform.
    const std::vector<float> backwards(fixture_->samples.rbegin(), fixture_->samples.rend());
    EXPECT_LT(testenv::windowedCorrelation(samples, backwards, 8000), 0.6);
    EXPECT_GT(levels.size(), 10u);
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.05f);
}

TEST_F(PulseAudioCapture, StoredDeviceIsUsedAndAnUnknownOneFallsBackToTheDefault) {
    struct Case {
        std::string stored;
        bool hearsSpeech;
    };
    const std::vector<Case> cases = {
        {testenv::SoundServer::kQuietMicrophone, false},  // the chosen device, which hears nothing
        {"alsa_input.unplugged-usb-mic", true},           // gone: the default, the test microphone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings_->setInputDeviceUID(c.stored);
        AudioRecorder recorder(pulse_, *settings_);
        const Samples samples = recordWhilePlaying(recorder, 1000);
        ASSERT_GT(samples.size(), 8000u);
        if (c.hearsSpeech) {
            EXPECT_GT(testenv::windowedCorrelation(samples, fixture_->samples, 8000), 0.9);
        } else {
            EXPECT_LT(peak(samples), 1e-3);
        }
        server_->stopPlaying();
    }
}

TEST_F(PulseAudioCapture, MicrophoneIsAuthorisedWhenTheServerAcceptsCapture) {
    MicrophoneAccess access(pulse_);
    EXPECT_EQ(access.status(), MicrophoneStatus::authorized);
}

TEST_F(PulseAudioCapture, WithoutASoundServerStartFailsPromptlyWithAClearMessage) {
    setenv("PULSE_SERVER", ("unix:" + (testenv::root() / "no-such-socket").string()).c_str(), 1);
    PulseAudioServer nowhere;
    AudioRecorder recorder(nowhere, *settings_);
    const auto error = recorder.startRecording();
    const bool listEmpty = AudioDevices(nowhere).inputDevices().empty();
    setenv("PULSE_SERVER", server_->address().toUtf8().constData(), 1);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, AudioError::noSoundServer);
    EXPECT_EQ(error->localizedDescription,
              "Звуковой сервер недоступен: запусти PulseAudio или PipeWire (Quillo подключится "
              "сам), затем нажми клавишу снова.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(listEmpty);
}

// Our capture streams the server lists right now (the test's own listeners are not ours).
int quilloStreams(const testenv::SoundServer& server) {
    QByteArray out;
    server.pactl({"list", "source-outputs"}, &out);
    return static_cast<int>(out.count("Диктовка Quillo"));
}

// A syllable spoken right at the press must be in the recording, and nothing from before the
// press may be. The exact microphone hears a sample counter, so the first recorded sample
// says exactly when it was played.
TEST_F(PulseAudioCapture, SpeechFromThePressOnIsRecordedAndNothingFromBefore) {
    settings_->setInputDeviceUID(testenv::SoundServer::kExactMicrophone);
    testenv::CounterPlayer counter(*server_);
    ASSERT_TRUE(counter.ok()) << counter.error().toStdString();
    AudioRecorder recorder(pulse_, *settings_);
    ASSERT_EQ(recorder.startRecording(), std::nullopt);  // connects, as start-up does
    recorder.stop();

    // The counter's player is a client like any other: on a loaded machine its 20 ms buffer
    // may run dry, and the server plays silence where the counter should be. Such a press
    // shows the player's gap, not the recorder's, and is made again.
    int measured = 0;
    int spoiled = 0;
    for (int press = 0; measured < 5 && press < 40; ++press) {
        SCOPED_TRACE(press);
        // While idle no stream is open: the desktop shows no microphone in use.
        EXPECT_TRUE(testenv::waitUntil([&] { return quilloStreams(*server_) == 0; }));
        const int underflowsBefore = counter.underflows();
        const std::int64_t pressedAt = counter.playingNow();
        ASSERT_GE(pressedAt, 0);
        ASSERT_EQ(recorder.start(), std::nullopt);
        ASSERT_TRUE(testenv::waitUntil([&] { return recorder.capturing(); }));
        EXPECT_EQ(quilloStreams(*server_), 1);
        ASSERT_TRUE(testenv::waitUntil([&] { return recorder.currentSamples().size() >= 4800; }));
        const Samples samples = recorder.stop();
        ASSERT_GT(samples.size(), 3000u);
        // The server reports an underflow before it answers a later timing request.
        ASSERT_GE(counter.playingNow(), 0);
        if (counter.underflows() != underflowsBefore) {
            ++spoiled;
            continue;
        }
        ++measured;

        const std::int64_t first = testenv::CounterPlayer::decode(samples.front());
        ASSERT_GE(first, 0) << "not the counter: " << samples.front();
        // The timing answer is a fraction of a millisecond old when the key goes down.
        EXPECT_GE(first, pressedAt - 16)
            << "a sample from " << (pressedAt - first) / 16.0 << " ms before the press was kept";
        // A syllable lasts 150 ms or more; what a press costs must stay well inside it (one
        // round trip and the server's capture block, about 10 ms here; a loaded machine more).
        EXPECT_LT(first - pressedAt, 16 * 40)
            << "the first " << (first - pressedAt) / 16.0 << " ms after the press are missing";
        // And the rest follows without a gap.
        std::size_t breaks = 0;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const std::int64_t expected =
                (first + static_cast<std::int64_t>(i)) % testenv::CounterPlayer::kPeriod;
            breaks += testenv::CounterPlayer::decode(samples[i]) != expected;
        }
        EXPECT_EQ(breaks, 0u);
    }
    EXPECT_EQ(measured, 5) << "the counter ran dry during " << spoiled << " presses";
    RecordProperty("presses_spoiled_by_the_player", spoiled);
}

// The sound server dies while the key is held, is missing at the next press, then comes back.
TEST_F(PulseAudioCapture, AServerThatGoesAwayIsReportedAndTheNextPressAfterItReturnsRecords) {
    testenv::LogCapture log;
    AudioRecorder recorder(pulse_, *settings_);
    std::vector<std::string> failures;
    recorder.setFailureHandler([&](const std::string& message) { failures.push_back(message); });
    const std::string gone = AudioError::soundServerMissing("").localizedDescription;

    ASSERT_EQ(recorder.start(), std::nullopt);
    ASSERT_TRUE(testenv::waitUntil([&] { return recorder.capturing(); }));
    ASSERT_TRUE(testenv::waitUntil([&] { return !recorder.currentSamples().empty(); }));
    server_->kill();
    ASSERT_TRUE(testenv::waitUntil([&] { return !failures.empty(); }))
        << "a dictation must not hang on a dead server";
    EXPECT_THAT(failures, ElementsAre(gone));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.currentSamples().empty()) << "what was recorded is kept";
    EXPECT_TRUE(recorder.stop().empty());

    // A press while it is gone says so at once.
    ASSERT_EQ(recorder.start(), std::nullopt);
    ASSERT_TRUE(testenv::waitUntil([&] { return failures.size() == 2; }));
    EXPECT_EQ(failures[1], gone);
    EXPECT_FALSE(recorder.isRecording());

    ASSERT_TRUE(server_->restart()) << server_->error().toStdString();
    // Reconnected in the background, without a press.
    EXPECT_TRUE(testenv::waitUntil(
        [&] {
            const auto lines = log.messages();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.starts_with("Audio: the sound server is back");
            });
        },
        std::chrono::seconds(15)));
    ASSERT_EQ(recorder.start(), std::nullopt);
    ASSERT_TRUE(testenv::waitUntil([&] { return recorder.capturing(); }));
    ASSERT_TRUE(testenv::waitUntil([&] { return recorder.currentSamples().size() > 1600; }));
    EXPECT_GT(recorder.stop().size(), 1600u);
    EXPECT_EQ(failures.size(), 2u);
    const auto lines = log.messages();
    EXPECT_THAT(lines, Contains(HasSubstr("Audio: recording ended by the sound server, code=20")));
    EXPECT_THAT(lines, Contains(HasSubstr("Audio: start failed, code=20")));
}

// An exception in the sample sink must not unwind through libpulse's C frames.
TEST_F(PulseAudioCapture, ASinkThatThrowsEndsItsStreamWithAnError) {
    std::mutex mutex;
    std::vector<AudioError> errors;
    std::atomic<int> calls = 0;
    auto stream = pulse_.openCapture(
        {},
        [&](std::span<const float>) {
            ++calls;
            throw std::runtime_error("out of room");
        },
        [&](const AudioError& error) {
            std::lock_guard guard(mutex);
            errors.push_back(error);
        });
    ASSERT_TRUE(stream.ok()) << stream.error().description;
    ASSERT_TRUE(testenv::waitUntil([&] {
        std::lock_guard guard(mutex);
        return !errors.empty();
    }));
    // Blocks the server would still deliver arrive every few milliseconds: a while without one.
    testenv::spin(std::chrono::milliseconds(200));
    std::lock_guard guard(mutex);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, AudioError::captureBroken);
    EXPECT_EQ(calls.load(), 1) << "nothing more is delivered to a broken sink";
}

}  // namespace
