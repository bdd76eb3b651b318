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

#include <cmath>
#include <cstdlib>

using ::testing::Contains;
using ::testing::Field;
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
        EXPECT_TRUE(server_->play(fixture_->playable));
        // Let the player get going so that the whole window hears speech.
        testenv::spin(std::chrono::milliseconds(400));
        const auto error = recorder.start();
        EXPECT_EQ(error, std::nullopt) << error.value_or("");
        // The stream is opened off the main thread.
        EXPECT_TRUE(testenv::waitUntil([&] { return recorder.capturing(); }));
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
              "Звуковой сервер не отвечает: запустите PulseAudio или PipeWire и попробуйте снова.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(listEmpty);
}

}  // namespace
