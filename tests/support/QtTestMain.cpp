// main() of every test program: a private home, a Qt event loop, then GoogleTest.

#include "Common/DebugLog.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string source = testenv::takeSourceArgument(argc, argv);
    testenv::usePrivateHome();

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testenv::runOnlyTestsOf(source);
    const int status = RUN_ALL_TESTS();

    DebugLog::flush();
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(testenv::root(), ignored);
    }
    return status;
}
