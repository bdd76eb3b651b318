// The quillo program as a user starts it: on a desktop with a tray, and without a display.

#include "support/DesktopSession.h"
#include "support/QuilloHome.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <sstream>

using ::testing::HasSubstr;

namespace {

QString quilloPath() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return QString::fromStdString(std::string(build ? build : ".") + "/app/quillo");
}

using testenv::readWholeFile;

}  // namespace

TEST(QuilloExecutable, StaysUpOnADesktopWithItsTrayIconAndLogsBootstrap) {
    testenv::DesktopSession desktop({.windowManager = false, .tray = true, .sessionBus = true});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    const auto home = testenv::freshDir("home");
    const auto logFile = home / "state" / "Quillo" / "quillo.log";

    QProcess quillo;
    quillo.setProcessEnvironment(testenv::withRussianHome(desktop.environment(), home));
    quillo.start(quilloPath(), {});
    ASSERT_TRUE(quillo.waitForStarted(5000));

    ASSERT_TRUE(testenv::waitUntil(
        [&] { return readWholeFile(logFile).find("App: tray icon shown") != std::string::npos; },
        std::chrono::seconds(15)))
        << readWholeFile(logFile);
    EXPECT_THAT(readWholeFile(logFile), HasSubstr("App: bootstrap tapOk="));

    // Still running a while later.
    EXPECT_FALSE(quillo.waitForFinished(1500));
    EXPECT_EQ(quillo.state(), QProcess::Running);

    // The icon is a window of its own, docked into the tray.
    QByteArray out;
    const int found = testenv::runProgram("xdotool", {"search", "--class", "quillo"},
                                          desktop.environment(), &out);
    EXPECT_EQ(found, 0) << "no quillo window on the display";

    quillo.terminate();
    EXPECT_TRUE(quillo.waitForFinished(5000));
}

TEST(QuilloExecutable, WithoutADisplayPrintsOneLineAndExitsWithOne) {
    struct Case {
        const char* name;
        const char* display;
    };
    for (const Case& c :
         {Case{"no display variables", nullptr}, Case{"unreachable display", ":97"}}) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = testenv::withRussianHome(QProcessEnvironment::systemEnvironment(),
                                                           testenv::freshDir("home"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (c.display) {
            env.insert("DISPLAY", c.display);
        }
        QByteArray out, err;
        EXPECT_EQ(testenv::runProgram(quilloPath(), {}, env, &out, &err), 1);
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_THAT(err.toStdString(), HasSubstr("нет графического дисплея"));
    }
}

// A Wayland socket that exists but that Qt cannot use: Qt would abort; the user gets the same
// one line as without any display, naming the package when the Wayland plugin is missing.
TEST(QuilloExecutable, AWaylandDisplayQtCannotUsePrintsOneLineAndExitsWithOne) {
    const auto runtime = testenv::freshDir("runtime");
    std::ofstream(runtime / "wayland-9") << "not a compositor";
    // A copy of the program whose Qt finds no plugins, as on a machine without qt6-wayland
    // (and without X11 here, since no X display is given).
    const auto bare = testenv::freshDir("bare");
    std::filesystem::create_directories(bare / "plugins");
    std::filesystem::copy_file(quilloPath().toStdString(), bare / "quillo");
    std::ofstream(bare / "qt.conf") << "[Paths]\nPlugins=" << (bare / "plugins").string() << "\n";
    struct Case {
        const char* name;
        QString program;
        const char* reason;
    };
    for (const Case& c :
         {Case{"no compositor behind the socket", quilloPath(), "wl_display"},
          Case{"the Wayland plugin is not installed",
               QString::fromStdString((bare / "quillo").string()), "qt6-wayland"}}) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = testenv::withRussianHome(QProcessEnvironment::systemEnvironment(),
                                                           testenv::freshDir("home"));
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        env.insert("WAYLAND_DISPLAY", "wayland-9");
        env.insert("XDG_SESSION_TYPE", "wayland");
        env.insert("XDG_CURRENT_DESKTOP", "sway");
        QByteArray out, err;
        EXPECT_EQ(testenv::runProgram(c.program, {}, env, &out, &err), 1) << err.toStdString();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_THAT(err.toStdString(),
                    HasSubstr("Quillo: нет графического дисплея (Qt не смог открыть дисплей: "));
        EXPECT_THAT(err.toStdString(), HasSubstr(c.reason));
    }
}

// A history that cannot be used never stops dictation: a damaged file is moved aside (told in
// the log and a panel), a place that takes no file leaves history and dictionary off.
TEST(QuilloExecutable, AHistoryThatCannotBeUsedNeverStopsTheProgram) {
    testenv::DesktopSession desktop({});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    const auto damaged = testenv::freshDir("home");
    std::filesystem::create_directories(damaged / "data" / "Quillo");
    const std::string junk(4096, '#');
    {
        std::ofstream out(damaged / "data" / "Quillo" / "data.db", std::ios::binary);
        out << junk;
    }
    const auto folder = testenv::freshDir("home");
    std::filesystem::create_directories(folder / "data" / "Quillo" / "data.db");

    struct Case {
        const char* name;
        std::filesystem::path home;
        const char* logLine;
    };
    for (const Case& c :
         {Case{"not a database", damaged, "is damaged (file is not a database); moved aside as "},
          Case{"a folder in its place", folder,
               ": unable to open database file; history and dictionary are off"}}) {
        SCOPED_TRACE(c.name);
        const auto logFile = c.home / "state" / "Quillo" / "quillo.log";
        QProcess quillo;
        quillo.setProcessEnvironment(testenv::withRussianHome(desktop.environment(), c.home));
        quillo.start(quilloPath(), {});
        ASSERT_TRUE(quillo.waitForStarted(5000));
        ASSERT_TRUE(testenv::waitUntil(
            [&] {
                return readWholeFile(logFile).find("App: bootstrap tapOk=") != std::string::npos;
            },
            std::chrono::seconds(15)))
            << readWholeFile(logFile) << quillo.readAllStandardError().toStdString();
        EXPECT_THAT(readWholeFile(logFile), HasSubstr(c.logLine));
        EXPECT_FALSE(quillo.waitForFinished(1500)) << "Quillo ended";
        EXPECT_EQ(quillo.state(), QProcess::Running);
        quillo.terminate();
        EXPECT_TRUE(quillo.waitForFinished(5000));
    }
    // The damaged bytes are kept beside the fresh file, and the panel told where.
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(damaged / "data" / "Quillo")) {
        if (entry.path().filename().string().starts_with("data.db.damaged-")) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readWholeFile(kept[0]), junk);
    EXPECT_THAT(readWholeFile(damaged / "state" / "Quillo" / "quillo.log"),
                HasSubstr("HUD: set-aside notice shown"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "Quillo" / "data.db"));
}
