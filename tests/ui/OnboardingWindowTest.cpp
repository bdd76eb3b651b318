// The onboarding window on a private desktop: its steps follow the system checks (the real
// accessibility bus of a private session bus, switched on from the window's own button, and
// fake answers for the rest), "Готово" waits for the microphone, and finishing records
// onboarding as done. Each state is written as a screenshot (screenshots/).

#include "OnboardingRig.h"
#include "core/AppController.h"
#include "fakes/AudioFakes.h"
#include "fakes/ControllerFakes.h"
#include "fakes/FakeSystemProbe.h"
#include "platform/linux/LinuxSystemProbe.h"
#include "support/DesktopSession.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"
#include "ui/OnboardingWindow.h"
#include "ui/SystemStatus.h"
#include "ui/WaylandPasteStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

void shoot(QWidget* widget, const std::string& name) {
    // Layouts and repaints that are still posted land before the picture is taken.
    testenv::runQueuedEvents();
    EXPECT_TRUE(widget->grab().save(
        QString::fromStdString((testenv::screenshotDir() / (name + ".png")).string())))
        << name;
}

}  // namespace

TEST(OnboardingText, TheModelStepNamesTheSelectedModelItsSizeAndFolder) {
    // The test's data folder lies outside its home, so it is written in full.
    const std::string data = (testenv::root() / "data").string();
    EXPECT_EQ(modelDownloadText(STTEngine::parakeet, WhisperModelChoice::small, 652'000'000)
                  .toStdString(),
              "При первом запуске Tessaro скачает parakeet-tdt-0.6b-v3 (~652 МБ) в " + data +
                  "/Tessaro/Models/parakeet-tdt-0.6b-v3/.");
    EXPECT_EQ(modelDownloadText(STTEngine::parakeet, WhisperModelChoice::small, std::nullopt)
                  .toStdString(),
              "При первом запуске Tessaro скачает parakeet-tdt-0.6b-v3 в " + data +
                  "/Tessaro/Models/parakeet-tdt-0.6b-v3/.");
    // The Whisper names carry their size; the documents folder is in the home, written "~".
    EXPECT_EQ(modelDownloadText(STTEngine::sonabel, WhisperModelChoice::medium, std::nullopt)
                  .toStdString(),
              "При первом запуске Sonabel скачает medium (~770 МБ) в "
              "~/Documents/huggingface/models/onnx-community/whisper-medium/.");
}

TEST(Onboarding, AccessibilitySwitchedOnFromItsButtonTurnsTheStepGreenWithinASecond) {
    // A session bus of its own whose accessibility bus is off, asked by the real checks. Its
    // accessibility launcher starts from the desktop's switch (dconf, below the configuration
    // folder), which the shared desktop of this program has switched on: a fresh folder for it.
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", testenv::freshDir("private-bus-config").c_str(), 1);
    testenv::DesktopSession session({.sessionBus = true});
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    FakeAudioBackend audio;
    auto probe = std::make_shared<LinuxSystemProbe>(
        audio, LinuxSystemProbe::Options{
                   .busAddress = session.environment().value("DBUS_SESSION_BUS_ADDRESS"),
                   .captureListen = std::chrono::milliseconds(10),
                   .inputDir = testenv::freshDir("no-input"),
                   .desktopSetting = false,
               });
    OnboardingRig r(probe);
    OnboardingWindow& window = r.show();
    ASSERT_TRUE(r.settled());
    ASSERT_TRUE(testenv::waitUntil([&] {
        return r.system.report().accessibility.busEnabled.has_value();
    })) << r.system.report().accessibility.failure;
    EXPECT_FALSE(*r.system.report().accessibility.busEnabled);
    EXPECT_FALSE(window.accessibilityStep()->done());
    EXPECT_TRUE(window.microphoneStep()->done()) << "the sound server took the capture";
    QPushButton* button = window.accessibilityButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), "Включить");
    ASSERT_TRUE(testenv::waitUntil([&] { return button->isEnabled(); }));
    shoot(&window, "onboarding-accessibility-off");

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testenv::waitUntil([&] { return window.accessibilityStep()->done(); },
                                   std::chrono::seconds(3)))
        << r.system.report().accessibility.failure;
    const qint64 elapsedMs = clock.elapsed();
    RecordProperty("accessibility_green_ms", static_cast<int>(elapsedMs));
    EXPECT_LT(elapsedMs, 1500) << "the step turned green after " << elapsedMs << " ms";
    EXPECT_EQ(button->text(), "Разрешено");
    EXPECT_FALSE(button->isEnabled());

    // Really on: the bus itself says so to anyone who asks.
    QByteArray out;
    ASSERT_EQ(testenv::runProgram("dbus-send",
                                  {"--session", "--print-reply", "--dest=org.a11y.Bus",
                                   "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                                   "string:org.a11y.Status", "string:IsEnabled"},
                                  session.environment(), &out),
              0);
    EXPECT_THAT(out.toStdString(), HasSubstr("boolean true"));
    shoot(&window, "onboarding-accessibility-on");
}

TEST(Onboarding, DoneWaitsForTheMicrophoneAndThenRecordsOnboardingAsDone) {
    auto probe = std::make_shared<FakeSystemProbe>();
    probe->set([](FakeSystemProbe::Answers& a) {
        a.capture = {.accepted = false,
                     .denied = true,
                     .failure = "Доступ к микрофону запрещён звуковым сервером."};
        a.pastePath = {
            .xtest = false, .uinputWritable = false, .keyTool = {}, .keyToolName = "xdotool"};
    });
    OnboardingRig r(probe);
    OnboardingWindow& window = r.show();
    ASSERT_TRUE(r.settled());
    ASSERT_TRUE(r.rig.controller->onboardingNeeded());

    EXPECT_FALSE(window.microphoneStep()->done());
    EXPECT_FALSE(window.doneButton()->isEnabled());
    EXPECT_FALSE(window.pasteStep()->done());
    EXPECT_FALSE(window.modelStep()->done());
    auto* mic = window.findChild<QPushButton*>("requestMicrophone");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->text(), "Запросить доступ");
    shoot(&window, "onboarding-microphone-denied");
    // Return does nothing while the microphone is missing.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(r.rig.settings->onboardingDone());

    // Allowed meanwhile (and xdotool installed): the once-a-second check notices.
    const int capturesBefore = probe->captures();
    probe->set([](FakeSystemProbe::Answers& a) {
        a.capture = {.accepted = true, .denied = false, .failure = {}};
        a.pastePath.keyTool = "/usr/bin/xdotool";
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return window.microphoneStep()->done(); },
                                   std::chrono::milliseconds(2500)));
    EXPECT_EQ(mic->text(), "Разрешено");
    EXPECT_TRUE(window.doneButton()->isEnabled());
    EXPECT_TRUE(window.pasteStep()->done());
    // Once granted, the cheap rounds stop recording from the microphone.
    const int capturesGranted = probe->captures();
    EXPECT_GT(capturesGranted, capturesBefore);
    // Two more of the once-a-second rounds, finished: neither recorded.
    QSignalSpy rounds(&r.system, &SystemStatus::changed);
    ASSERT_TRUE(testenv::waitUntil([&] { return rounds.size() >= 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(probe->captures(), capturesGranted);

    // Accessibility may stay open: "Готово" needs only the microphone.
    EXPECT_FALSE(window.accessibilityStep()->done());
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(r.rig.settings->onboardingDone());
    EXPECT_FALSE(r.rig.controller->onboardingNeeded());
}

TEST(Onboarding, ABusWithoutAGlobalKeySourceIsNotDoneAndSaysWhatIsMissing) {
    auto probe = std::make_shared<FakeSystemProbe>();
    probe->set([](FakeSystemProbe::Answers& a) { a.accessibility.busEnabled = true; });
    OnboardingRig r(probe);
    r.rig.keyMonitors.access = GlobalKeyAccess::unavailable;
    r.rig.hotkeys.tapOk = false;
    OnboardingWindow& window = r.show();
    ASSERT_TRUE(r.settled());
    ASSERT_TRUE(testenv::waitUntil([&] { return r.system.report().known; }));
    EXPECT_FALSE(window.accessibilityStep()->done());
    QString shown;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisible()) {
            shown += label->text() + QLatin1Char('\n');
        }
    }
    EXPECT_THAT(shown.toStdString(), HasSubstr("клавиша записи не слышна"));
    EXPECT_THAT(shown.toStdString(), HasSubstr("quillo toggle"));
    EXPECT_EQ(shown.count(QStringLiteral("usermod -aG input")), 1) << "what is missing, said once";
    shoot(&window, "onboarding-no-key-source");

    // A key source appears (the user joined the group and logged in again): "Проверить заново"
    // finds it and starts the key monitor at once.
    r.rig.keyMonitors.access = GlobalKeyAccess::full;
    r.rig.hotkeys.tapOk = true;
    r.rig.settings->setHotkeyRaw("capsLock");
    const std::size_t startsBefore = r.rig.journal.count("hotkeys.start(capsLock)");
    QTest::mouseClick(window.findChild<QPushButton*>("checkAgain"), Qt::LeftButton);
    EXPECT_EQ(r.rig.journal.count("hotkeys.start(capsLock)"), startsBefore + 1);
    ASSERT_TRUE(testenv::waitUntil([&] { return window.accessibilityStep()->done(); }));
}

// ---- The program ----

namespace {

QProcessEnvironment homeFor(const std::filesystem::path& home) {
    QProcessEnvironment env = testenv::sharedDesktop().environment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("REGISTRY_URL", "http://127.0.0.1:9");
    // The user chose the Russian interface, which the window titles below are in.
    std::filesystem::create_directories(home / "config" / "Quillo");
    std::ofstream(home / "config" / "Quillo" / "Quillo.conf")
        << "[General]\ninterfaceLanguage=ru\n";
    return env;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The visible windows titled like onboarding's, as the window system lists them.
QStringList onboardingWindows(const QProcessEnvironment& env) {
    QByteArray out;
    testenv::runProgram("xdotool",
                        {"search", "--onlyvisible", "--name", "Quillo — начальная настройка"}, env,
                        &out);
    return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
}

struct RunningQuillo {
    explicit RunningQuillo(const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        const char* build = std::getenv("QUILLO_BUILD_DIR");
        process.start(QString::fromStdString(std::string(build ? build : ".") + "/app/quillo"), {});
    }
    ~RunningQuillo() {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    QProcess process;
};

}  // namespace

TEST(OnboardingProgram, AFirstStartOpensOnboardingAndReturnFinishesIt) {
    testenv::SoundServer sound;
    ASSERT_TRUE(sound.ok()) << sound.error().toStdString();
    const auto home = testenv::freshDir("first-start");
    QProcessEnvironment env = homeFor(home);
    env.insert("PULSE_SERVER", sound.address());
    const auto log = home / "state" / "Quillo" / "quillo.log";
    const auto config = home / "config" / "Quillo" / "Quillo.conf";

    RunningQuillo quillo(env);
    ASSERT_TRUE(testenv::waitUntil([&] { return !onboardingWindows(env).isEmpty(); },
                                   std::chrono::seconds(20)))
        << fileText(log);
    EXPECT_THAT(fileText(log), HasSubstr("App: showing onboarding"));

    // The microphone step needs the capture to come back; then Return is "Готово".
    const QString window = onboardingWindows(env).constFirst();
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            testenv::runProgram("xdotool", {"windowactivate", "--sync", window, "key", "Return"},
                                env);
            return onboardingWindows(env).isEmpty();
        },
        std::chrono::seconds(15)))
        << fileText(log);
    EXPECT_THAT(fileText(log), HasSubstr("App: onboarding finished"));
    EXPECT_TRUE(testenv::waitUntil([&] {
        return fileText(config).find("onboardingDone=true") != std::string::npos;
    })) << fileText(config);
}

TEST(OnboardingProgram, AStartAfterOnboardingOpensNoWindow) {
    const auto home = testenv::freshDir("later-start");
    const QProcessEnvironment env = homeFor(home);
    {
        AppSettings settings(
            QString::fromStdString((home / "config" / "Quillo" / "Quillo.conf").string()));
        settings.setOnboardingDone(true);
        settings.sync();
    }
    const auto log = home / "state" / "Quillo" / "quillo.log";
    RunningQuillo quillo(env);
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return fileText(log).find("App: bootstrap") != std::string::npos; },
        std::chrono::seconds(20)));
    // The start logs its tray (or the lack of one) after it decided about onboarding.
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            const std::string text = fileText(log);
            return text.find("App: tray icon shown") != std::string::npos ||
                   text.find("App: no system tray") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << fileText(log);
    EXPECT_THAT(fileText(log), Not(HasSubstr("App: showing onboarding")));
    EXPECT_TRUE(onboardingWindows(env).isEmpty());
}

namespace {

// Esc is not heard on Wayland without /dev/input: onboarding says how else to cancel.
TEST(Onboarding, AWaylandSessionSaysHowToCancelADictation) {
    auto probe = std::make_shared<FakeSystemProbe>();
    OnboardingRig r(probe);
    OnboardingWindow& window = r.show();
    ASSERT_TRUE(r.settled());
    InsertionBackends backends;
    backends.keyPosterName = "RemoteDesktop portal";
    addWaylandPasteNote(window, backends,
                        SessionType{.kind = SessionType::Kind::x11, .desktop = "openbox"});
    EXPECT_EQ(window.findChild<QLabel*>("waylandCancelNote"), nullptr);
    addWaylandPasteNote(window, backends,
                        SessionType{.kind = SessionType::Kind::wayland,
                                    .compositor = SessionType::Compositor::gnome,
                                    .desktop = "GNOME"});
    auto* note = window.findChild<QLabel*>("waylandCancelNote");
    ASSERT_NE(note, nullptr);
    EXPECT_THAT(note->text().toStdString(), testing::HasSubstr("«quillo cancel»"));
    EXPECT_THAT(note->text().toStdString(), testing::HasSubstr("Отменить диктовку Quillo"));
    shoot(&window, "onboarding-wayland-cancel");
}

// The X11 ways to press keys (XTest, xdotool) are not how a Wayland session pastes.
TEST(Onboarding, AWaylandSessionHidesTheX11PastePath) {
    auto probe = std::make_shared<FakeSystemProbe>();
    OnboardingRig r(probe);
    OnboardingWindow& window = r.show();
    ASSERT_TRUE(r.settled());
    auto* x11Path = window.findChild<QLabel*>("pastePathNote");
    ASSERT_NE(x11Path, nullptr);
    EXPECT_TRUE(x11Path->isVisible());

    // A Wayland socket that nobody serves: the session reads as Wayland, the compositor unasked.
    qputenv("WAYLAND_DISPLAY", "quillo-test-no-compositor");
    window.refresh(false);
    const bool hidden = testenv::waitUntil([&] { return !x11Path->isVisible(); });
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(hidden);
}

}  // namespace
