// The system checks against the real things: a PulseAudio daemon of the test's own (and none),
// a private X display, a private session bus whose accessibility bus starts off, and a folder
// standing in for /dev/input.

#include "platform/linux/LinuxSystemProbe.h"
#include "platform/linux/PulseAudioServer.h"
#include "support/DesktopSession.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cstdlib>
#include <fstream>

using ::testing::HasSubstr;

namespace {

// Each test copies these options and changes only the field it exercises. busAddress is left
// empty, and the accessibility test sets it to its private bus. The capture listens for 300 ms.
// inputDir names a folder that does not exist. desktopSetting is false, so the accessibility test
// can expect toolkitSetting to stay nullopt.
LinuxSystemProbe::Options quietOptions() {
    return {.busAddress = {},
            .captureListen = std::chrono::milliseconds(300),
            .inputDir = "/nonexistent",
            .desktopSetting = false};
}

}  // namespace

// The sound server belongs to the test and is given the microphone as its default source. The
// probe is expected to report that source by its description, not its name. It must also report a
// capture that was accepted and not denied.
TEST(LinuxSystemProbe, ASoundServerTakesAShortCaptureAndNamesItsDefaultMicrophone) {
    testenv::SoundServer sound;
    ASSERT_TRUE(sound.ok()) << sound.error().toStdString();
    ASSERT_TRUE(sound.pactl({"set-default-source", testenv::SoundServer::kMicrophone}));
    // This overwrites any PULSE_SERVER the caller's environment already had, so the probe can only
    // reach the test's own server.
    setenv("PULSE_SERVER", sound.address().toUtf8().constData(), 1);
    PulseAudioServer server(std::chrono::seconds(2));
    LinuxSystemProbe probe(server, quietOptions());

    const SoundServerProbe reached = probe.soundServer();
    EXPECT_TRUE(reached.reachable) << reached.failure;
    EXPECT_EQ(reached.defaultSource, testenv::SoundServer::kMicrophoneDescription);
    const CaptureProbe capture = probe.capture();
    EXPECT_TRUE(capture.accepted) << capture.failure;
    EXPECT_FALSE(capture.denied);
    unsetenv("PULSE_SERVER");
}

// The address names a socket inside a fresh, empty folder, so nothing listens there. The probe
// must call the server unreachable and give its message. The capture must fail with a non-empty
// reason and still not count as a denial, because nobody refused anything.
TEST(LinuxSystemProbe, NoSoundServerIsNeitherReachableNorADenial) {
    setenv("PULSE_SERVER", ("unix:" + (testenv::freshDir("no-pulse") / "native").string()).c_str(),
           1);
    PulseAudioServer server(std::chrono::milliseconds(500));
    LinuxSystemProbe probe(server, quietOptions());
    const SoundServerProbe reached = probe.soundServer();
    EXPECT_FALSE(reached.reachable);
    EXPECT_THAT(reached.failure, HasSubstr("Звуковой сервер недоступен"));
    const CaptureProbe capture = probe.capture();
    EXPECT_FALSE(capture.accepted);
    EXPECT_FALSE(capture.denied) << "a missing server is not a refusal";
    EXPECT_FALSE(capture.failure.empty());
    unsetenv("PULSE_SERVER");
}

// Both display variables are removed first, so no XTest can be found. A private X display is then
// started and DISPLAY points at it. The same probe object, asked again, now finds XTest, and finds
// xdotool at the path QStandardPaths resolves. pastePath therefore reads the environment on each
// call, not once when the probe is made.
TEST(LinuxSystemProbe, PastePathSeesXTestAndTheKeyToolOnlyWithADisplay) {
    PulseAudioServer server(std::chrono::milliseconds(200));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    LinuxSystemProbe probe(server, quietOptions());
    EXPECT_FALSE(probe.pastePath().xtest) << "no display, no XTest";

    testenv::DesktopSession desktop({});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    setenv("DISPLAY", desktop.display().toUtf8().constData(), 1);
    const PastePathProbe path = probe.pastePath();
    EXPECT_TRUE(path.xtest) << "Xvfb has XTest";
    EXPECT_EQ(path.keyToolName, "xdotool");
    EXPECT_EQ(path.keyTool, QStandardPaths::findExecutable("xdotool").toStdString());
    EXPECT_FALSE(path.keyTool.empty()) << "xdotool is installed by the set-up script";
    EXPECT_TRUE(path.usable());
    unsetenv("DISPLAY");
}

// A fresh configuration folder keeps the accessibility bus switched off when the session starts.
TEST(LinuxSystemProbe, AccessibilityBusIsReadAndSwitchedOnOverTheSessionBus) {
    // The launcher starts from the desktop's switch (dconf below the configuration folder):
    // a fresh one keeps it off.
    setenv("XDG_CONFIG_HOME", testenv::freshDir("bus-config").c_str(), 1);
    testenv::DesktopSession session({.sessionBus = true});
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    PulseAudioServer server(std::chrono::milliseconds(200));
    LinuxSystemProbe::Options options = quietOptions();
    // The address comes from the private session's environment, not the test's own, so the probe
    // only talks to that bus.
    options.busAddress = session.environment().value("DBUS_SESSION_BUS_ADDRESS");
    LinuxSystemProbe probe(server, options);

    AccessibilityProbe before = probe.accessibility();
    ASSERT_TRUE(before.busEnabled.has_value()) << before.failure;
    EXPECT_FALSE(*before.busEnabled);
    EXPECT_EQ(before.toolkitSetting, std::nullopt) << "the desktop's switch was not asked for";
    // A nullopt result means success. On failure the call returns the reason text, as the
    // unreachable bus below shows.
    EXPECT_EQ(probe.enableAccessibility(), std::nullopt);
    EXPECT_EQ(probe.accessibility().busEnabled, std::optional<bool>(true));

    // A bus that is not there: unknown, with the reason.
    options.busAddress = QStringLiteral("unix:path=") +
                         QString::fromStdString((testenv::freshDir("no-bus") / "socket").string());
    // The socket path lies in an empty folder, so there is no bus. The read leaves busEnabled
    // unknown, and both calls give the same failure text.
    LinuxSystemProbe nowhere(server, options);
    const AccessibilityProbe unknown = nowhere.accessibility();
    EXPECT_EQ(unknown.busEnabled, std::nullopt);
    EXPECT_EQ(unknown.failure, "нет сеансовой шины D-Bus");
    EXPECT_EQ(nowhere.enableAccessibility(),
              std::optional<std::string>("нет сеансовой шины D-Bus"));
}

// Four empty files are made, and only event0 and event7 are counted, so devices is 2. This user
// created both, so both are readable. Pointing inputDir at a missing folder gives a default
// InputDeviceProbe, not a failure.
TEST(LinuxSystemProbe, InputDevicesCountsEventDevicesOnly) {
    const auto dir = testenv::freshDir("input");
    for (const char* name : {"event0", "event7", "mouse0", "mice"}) {
        std::ofstream(dir / name) << "";
    }
    PulseAudioServer server(std::chrono::milliseconds(200));
    LinuxSystemProbe::Options options = quietOptions();
    options.inputDir = dir;
    LinuxSystemProbe probe(server, options);
    const InputDeviceProbe devices = probe.inputDevices();
    EXPECT_EQ(devices.devices, 2);
    EXPECT_EQ(devices.readable, 2) << "files of this user are readable to it";

    options.inputDir = dir / "missing";
    LinuxSystemProbe none(server, options);
    EXPECT_EQ(none.inputDevices(), InputDeviceProbe{});
}
