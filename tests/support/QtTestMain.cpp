// main() of every test program: a private home, a Qt event loop, then GoogleTest.

#include "core/DebugLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    testenv::usePrivateHome();

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();

    DebugLog::flush();
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(testenv::root(), ignored);
    }
    return status;
}
