// main() of test programs that act on a desktop themselves (clipboard, key posting,
// accessibility): a private home, a private desktop with a window manager and the
// accessibility bus switched on, this process's DISPLAY and session bus pointed at it, a
// QApplication, then GoogleTest.

#include "Common/DebugLog.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
testenv::DesktopSession* shared = nullptr;
}

namespace testenv {

DesktopSession& sharedDesktop() {
    if (!shared) {
        std::fprintf(stderr, "sharedDesktop() used outside a program linked with test_gui_main\n");
        std::abort();
    }
    return *shared;
}

}  // namespace testenv

int main(int argc, char** argv) {
    const std::string source = testenv::takeSourceArgument(argc, argv);
    testenv::usePrivateHome();
    int status = 1;
    {
        auto desktop = std::make_unique<testenv::DesktopSession>(
            testenv::DesktopSession::Options{.windowManager = true, .accessibility = true});
        if (!desktop->ok()) {
            std::fprintf(stderr, "no test desktop: %s\n", qPrintable(desktop->error()));
            return 1;
        }
        const QProcessEnvironment env = desktop->environment();
        setenv("DISPLAY", qPrintable(env.value("DISPLAY")), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", qPrintable(env.value("DBUS_SESSION_BUS_ADDRESS")), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        shared = desktop.get();

        {
            QApplication app(argc, argv);
            ::testing::InitGoogleTest(&argc, argv);
            testenv::runOnlyTestsOf(source);
            status = RUN_ALL_TESTS();
            DebugLog::flush();
        }
        shared = nullptr;
    }
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(testenv::root(), ignored);
    }
    return status;
}
