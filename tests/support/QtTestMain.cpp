// main() of every test program: a private home, a Qt event loop, then GoogleTest.

#include "core/DebugLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    const std::filesystem::path& root = testenv::root();
    for (const char* sub : {"home", "config", "state", "data", "cache"}) {
        std::filesystem::create_directories(root / sub);
    }
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();

    DebugLog::flush();
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(root, ignored);
    }
    return status;
}
