// The quillo program with its real key monitor and recorder: on a private X display with a
// private sound server, holding the hold-to-talk key records what the test microphone hears.

#include "support/DesktopSession.h"
#include "support/QuilloHome.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using testenv::readWholeFile;

TEST(DictationInput, HoldingTheKeyRecordsTheMicrophoneUntilRelease) {
    testenv::DesktopSession desktop({.sessionBus = true});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    testenv::SoundServer sound;
    ASSERT_TRUE(sound.ok()) << sound.error().toStdString();
    const auto fixture = testenv::makeSpokenFixture(testenv::freshDir("speech"), 3);
    ASSERT_FALSE(fixture.samples.empty());

    const auto home = testenv::freshDir("home");
    const auto logFile = home / "state" / "Quillo" / "quillo.log";
    QProcessEnvironment env = testenv::withRussianHome(desktop.environment(), home);
    env.insert("PULSE_SERVER", sound.address());

    QProcess quillo;
    quillo.setProcessEnvironment(env);
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    quillo.start(QString::fromStdString(std::string(build ? build : ".") + "/app/quillo"), {});
    ASSERT_TRUE(quillo.waitForStarted(5000));
    auto logHas = [&](const std::string& text) {
        return readWholeFile(logFile).find(text) != std::string::npos;
    };
    ASSERT_TRUE(
        testenv::waitUntil([&] { return logHas("Hotkey: global modifiersChanged monitor ACTIVE"); },
                           std::chrono::seconds(15)))
        << readWholeFile(logFile);
    EXPECT_TRUE(logHas("App: bootstrap tapOk=true mic=3"));
    // The default key on a keyboard without a visible Fn key.
    EXPECT_TRUE(logHas("Hotkey: watching правый Ctrl"));

    ASSERT_TRUE(sound.play(fixture.playable));
    ASSERT_EQ(testenv::runProgram("xdotool", {"keydown", "Control_R"}, desktop.environment()), 0);
    ASSERT_TRUE(testenv::waitUntil([&] { return logHas("App: handlePress entered, state=idle"); }));
    // The key held for a second and a half, as a person would: the length of the recording
    // checked below.
    testenv::spin(std::chrono::milliseconds(1500));
    ASSERT_EQ(testenv::runProgram("xdotool", {"keyup", "Control_R"}, desktop.environment()), 0);
    ASSERT_TRUE(testenv::waitUntil([&] { return logHas("App: handleRelease, samples="); }))
        << readWholeFile(logFile);

    const std::string log = readWholeFile(logFile);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        log, m, std::regex(R"(handleRelease, samples=(\d+) duration=[\d.]+s peak=([\d.]+))")));
    // About a second and a half of speech: what was said while the key was held.
    EXPECT_GT(std::stoi(m[1]), 16000);
    EXPECT_LT(std::stoi(m[1]), 48000);
    EXPECT_GT(std::stod(m[2]), 0.05) << "the recording must hold the played speech, not silence";

    quillo.terminate();
    EXPECT_TRUE(quillo.waitForFinished(5000));
}

}  // namespace
