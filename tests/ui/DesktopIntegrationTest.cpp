// quillo on a desktop session as the desktop drives it: a second start hands over to the
// running one, the subcommands reach it over the session bus (a shortcut toggling a dictation
// into a GTK field, `quillo show` opening a tab), and say so when no Quillo runs. The main
// window is seen as the user's assistive tools see it, through the accessibility bus.

#include "core/AppSettings.h"
#include "core/ApplicationBus.h"
#include "support/DesktopSession.h"
#include "support/LocalModelHub.h"
#include "support/QuilloHome.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"
#include "support/WavBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <fstream>
#include <sstream>

using testenv::TextFieldApp;
using ::testing::HasSubstr;

namespace {

using testenv::occurrences;
using testenv::quilloExecutable;

// The selected tab of each main window Quillo shows, read through the accessibility bus.
std::vector<std::string> shownMainTabs() {
    QByteArray out;
    const auto script = testenv::sourceDir() / "tests" / "support" / "atspi_main_tab.py";
    testenv::runProgram("/usr/bin/python3", {QString::fromStdString(script.string()), "quillo"},
                        testenv::sharedDesktop().environment(), &out);
    std::vector<std::string> tabs;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty()) {
            tabs.push_back(line.toStdString());
        }
    }
    return tabs;
}

bool quilloOwnsTheBusName() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kApplicationId);
}

// One user's Quillo on the shared test desktop, with a home of its own.
class QuilloUnderTest {
public:
    QuilloUnderTest()
        : home_(testenv::freshDir("home")),
          env_(testenv::withRussianHome(testenv::sharedDesktop().environment(), home_)) {
        // No hub answers unless a test serves one.
        env_.insert("REGISTRY_URL", "http://127.0.0.1:9");
    }
    ~QuilloUnderTest() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(2000);
            }
        }
        // The next test starts with the name free.
        testenv::waitUntil([] { return !quilloOwnsTheBusName(); });
    }

    QProcessEnvironment& environment() { return env_; }
    const std::filesystem::path& home() const { return home_; }
    std::string log() const {
        return testenv::readWholeFile(home_ / "state" / "Quillo" / "quillo.log");
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    AppSettings settings() const {
        return AppSettings(
            QString::fromStdString((home_ / "config" / "Quillo" / "Quillo.conf").string()));
    }

    // Starts Quillo and waits until it serves the bus.
    bool start() {
        process_.setProcessEnvironment(env_);
        process_.start(quilloExecutable(), {});
        return process_.waitForStarted(5000) &&
               testenv::waitUntil([] { return quilloOwnsTheBusName(); }, std::chrono::seconds(20));
    }
    QProcess& process() { return process_; }

    // Runs `quillo ARGUMENTS…` as a desktop shortcut would.
    int command(const QStringList& arguments, QByteArray* err = nullptr) const {
        QByteArray out;
        return testenv::runProgram(quilloExecutable(), arguments, env_, &out, err, 15000);
    }

private:
    std::filesystem::path home_;
    QProcessEnvironment env_;
    QProcess process_;
};

}  // namespace

TEST(DesktopIntegration, ASecondQuilloAsksTheFirstToShowItsWindowAndEnds) {
    QuilloUnderTest first;
    ASSERT_TRUE(first.start()) << first.log();
    ASSERT_TRUE(testenv::waitUntil([&] { return first.logHas("App: bootstrap tapOk="); }))
        << first.log();

    QProcess second;
    second.setProcessEnvironment(first.environment());
    second.start(quilloExecutable(), {});
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second Quillo kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(testenv::waitUntil([&] {
        return first.logHas("App: bus asks to show the window");
    })) << first.log();
    // The first opening shows the first tab.
    EXPECT_TRUE(
        testenv::waitUntil([] { return shownMainTabs() == std::vector<std::string>{"Дашборд"}; },
                           std::chrono::seconds(10)))
        << "main windows shown: " << ::testing::PrintToString(shownMainTabs());
    const std::string log = first.log();
    EXPECT_THAT(log, HasSubstr("App: another Quillo is running; asked it to show its window"));
    // Nothing of the second one started: one start-up, one key monitor.
    EXPECT_EQ(occurrences(log, "App: bootstrap tapOk="), 1u) << log;
    EXPECT_EQ(occurrences(log, "Hotkey: global keys come from"), 1u) << log;
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

TEST(DesktopIntegration, ShowOpensTheMainWindowOnTheNamedTabOrTheLastOne) {
    QuilloUnderTest quillo;
    ASSERT_TRUE(quillo.start()) << quillo.log();
    ASSERT_TRUE(shownMainTabs().empty()) << "Quillo starts with no window";

    struct Step {
        QStringList arguments;
        const char* tab;
    };
    const std::vector<Step> steps = {
        {{"show", "dictionary"}, "Словарь"},
        {{"show", "history"}, "История"},
        // No tab named: the window keeps the one it had.
        {{"show"}, "История"},
        {{"show", "settings"}, "Настройки"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments.join(' ').toStdString());
        QByteArray err;
        ASSERT_EQ(quillo.command(step.arguments, &err), 0) << err.toStdString();
        EXPECT_TRUE(testenv::waitUntil(
            [&] { return shownMainTabs() == std::vector<std::string>{step.tab}; },
            std::chrono::seconds(10)))
            << "main windows shown: " << ::testing::PrintToString(shownMainTabs());
    }
}

TEST(DesktopIntegration, EveryCommandWithoutARunningQuilloIsOneLineAndStatusOne) {
    ASSERT_FALSE(quilloOwnsTheBusName());
    QuilloUnderTest absent;
    struct Case {
        QStringList arguments;
        const char* prefix;
    };
    const std::vector<Case> cases = {
        {{"show"}, "quillo show: "},     {{"show", "dictionary"}, "quillo show: "},
        {{"start"}, "quillo start: "},   {{"stop"}, "quillo stop: "},
        {{"toggle"}, "quillo toggle: "}, {{"cancel"}, "quillo cancel: "},
        {{"quit"}, "quillo quit: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QByteArray err;
        EXPECT_EQ(absent.command(c.arguments, &err), 1);
        EXPECT_EQ(err.toStdString(), std::string(c.prefix) + "Quillo не запущен\n");
    }
    EXPECT_FALSE(quilloOwnsTheBusName()) << "a command must not start Quillo";

    // Without any session bus the command cannot look, and says why in one line.
    absent.environment().insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillo-bus");
    QByteArray err;
    EXPECT_EQ(absent.command({"toggle"}, &err), 1);
    EXPECT_THAT(err.toStdString(), testing::StartsWith("quillo toggle: нет сеансовой шины D-Bus"));
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
}

TEST(DesktopIntegration, AWrongCommandLineIsStatusTwo) {
    QuilloUnderTest absent;
    struct Case {
        QStringList arguments;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"show", "main"},
         "quillo show: неизвестная вкладка «main»; есть dashboard, history, dictionary, "
         "settings\n"},
        {{"show", "history", "now"}, "quillo show: лишний аргумент «now»\n"},
        {{"toggle", "now"}, "quillo toggle: лишний аргумент «now»\n"},
        // A mistyped word must never start a second Quillo (which would show the running one).
        {{"quitt"},
         "quillo quitt: неизвестная команда; есть show, start, stop, toggle, cancel, quit, "
         "transcribe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QByteArray err;
        EXPECT_EQ(absent.command(c.arguments, &err), 2);
        EXPECT_EQ(err.toStdString(), c.error);
    }
}

TEST(DesktopIntegration, ToggleTwiceAroundSpeechPastesOneDictationIntoTheGtkField) {
    testenv::SoundServer sound;
    ASSERT_TRUE(sound.ok()) << sound.error().toStdString();

    // The tiny Whisper export fixture, served by a local hub as the repository of the model
    // "small"; its audio level 7 says " Как дела?".
    const auto hubRoot = testenv::hubServingWhisperSmall();
    testenv::LocalModelHub hub(hubRoot);
    ASSERT_TRUE(hub.ok());

    QuilloUnderTest quillo;
    quillo.environment().insert("PULSE_SERVER", sound.address());
    quillo.environment().insert("REGISTRY_URL", QString::fromStdString(hub.url()));
    for (const char* name : testenv::LocalModelHub::clientVariables()) {
        quillo.environment().remove(name);
    }
    {
        AppSettings settings = quillo.settings();
        settings.setSttEngineRaw("sonabel");
        settings.setModelName("small");
        settings.setEagerLoad(true);
        settings.setOnboardingDone(true);
        settings.sync();
    }
    // A fade in, level 7 for 3 s, then a fade out and silence. The fixture reads the level off
    // the loudest frame, and a step in the sound (where a recording is cut, or where a late
    // playback starts inside it) reads up to 7.6 depending on where it falls; a fade has no
    // such frame.
    const auto speech = quillo.home() / "speech.wav";
    {
        const int fade = 8000;
        std::vector<std::int16_t> samples;
        for (int i = 0; i < fade; ++i) {
            samples.push_back(static_cast<std::int16_t>(7 * 512 * i / fade));
        }
        samples.resize(samples.size() + 16000 * 3, 7 * 512);
        for (int i = 0; i < fade; ++i) {
            samples.push_back(static_cast<std::int16_t>(7 * 512 * (fade - i) / fade));
        }
        samples.resize(samples.size() + 16000 * 3, 0);
        testenv::Wav wav;
        wav.data = testenv::pcm16(samples);
        std::ofstream(speech, std::ios::binary) << wav.bytes();
    }

    TextFieldApp field(testenv::sharedDesktop(),
                       {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(field.ok()) << field.error();
    ASSERT_TRUE(quillo.start()) << quillo.log();
    ASSERT_TRUE(testenv::waitUntil([&] { return quillo.logHas("Transcriber: state=ready"); },
                                   std::chrono::seconds(60)))
        << quillo.log();
    ASSERT_TRUE(field.activate());

    ASSERT_TRUE(sound.play(speech));
    QByteArray err;
    ASSERT_EQ(quillo.command({"toggle"}, &err), 0) << err.toStdString();
    ASSERT_TRUE(
        testenv::waitUntil([&] { return quillo.logHas("App: handlePress entered, state=idle"); }));
    // The key held past the fade, as a person would hold it, so the recording holds the whole
    // of it: this length is what the test is about.
    testenv::spin(std::chrono::milliseconds(4500));
    ASSERT_EQ(quillo.command({"toggle"}, &err), 0) << err.toStdString();
    sound.stopPlaying();

    EXPECT_TRUE(field.waitForText("Как дела?", std::chrono::seconds(30)))
        << "field: " << field.text() << "\n"
        << quillo.log();
    const std::string log = quillo.log();
    EXPECT_EQ(occurrences(log, "App: handleRelease, samples="), 1u) << log;
    EXPECT_EQ(occurrences(log, "App: finalize appliedLen="), 1u) << log;

    // The way out on a desktop without a tray menu: the running Quillo ends and frees its name.
    EXPECT_EQ(quillo.command({"quit"}, &err), 0) << err.toStdString();
    EXPECT_TRUE(testenv::waitUntil([] { return !quilloOwnsTheBusName(); }))
        << "Quillo still runs after `quillo quit`";
}
