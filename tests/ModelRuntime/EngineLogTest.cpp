// The engines' lines reach the application's log, quillo.log, with their category, and the
// recognised words among them never reach the system log.

#include "Common/DebugLog.h"
#include "ModelRuntime/EngineLog.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace modelruntime;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What the application's log echoes to the system log while it lives.
class SystemLogEcho {
public:
    SystemLogEcho() {
        DebugLog::setSystemLogSink([this](std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    ~SystemLogEcho() { DebugLog::setSystemLogSink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(EngineLog, EveryLevelLandsInTheApplicationLogUnderItsCategory) {
    const struct {
        LogLevel level;
        std::string expected;
    } cases[] = {
        {LogLevel::debug, "Tessaro/AsrModels: step 1"},
        {LogLevel::info, "Tessaro/AsrModels: step 2"},
        {LogLevel::notice, "Tessaro/AsrModels: step 3"},
        {LogLevel::warning, "Tessaro/AsrModels: warning: step 4"},
        {LogLevel::error, "Tessaro/AsrModels: error: step 5"},
    };
    testenv::LogCapture file;
    SystemLogEcho echo;
    const EngineLogger logger("Tessaro", "AsrModels");
    int step = 0;
    for (const auto& c : cases) {
        logger.log(c.level, "step " + std::to_string(++step));
    }
    const auto written = file.messages();
    for (const auto& c : cases) {
        EXPECT_THAT(written, Contains(c.expected)) << logLevelName(c.level);
        EXPECT_THAT(echo.lines(), Contains(c.expected)) << logLevelName(c.level);
    }
}

TEST(EngineLog, RecognisedWordsReachTheFileButNotTheSystemLog) {
    testenv::LogCapture file;
    SystemLogEcho echo;
    EngineLogger("Sonabel", "Decoder")
        .debug("Completed window: " + DebugLog::userText("секретная фраза"));
    EXPECT_THAT(file.messages(), Contains("Sonabel/Decoder: Completed window: секретная фраза"));
    EXPECT_THAT(echo.lines(), Contains("Sonabel/Decoder: Completed window: [hidden]"));
    for (const std::string& line : echo.lines()) {
        EXPECT_THAT(line, Not(HasSubstr("секретная")));
    }
}

TEST(EngineLog, AnEmptySinkRestoresTheApplicationLog) {
    std::vector<std::string> captured;
    const LogSink previous =
        setLogSink([&](const LogRecord& record) { captured.push_back(engineLine(record)); });
    const EngineLogger logger("ModelRuntime", "Model");
    logger.info("to the test");
    setLogSink({});
    testenv::LogCapture file;
    logger.info("to the file");
    setLogSink(previous);
    EXPECT_THAT(captured, Contains("ModelRuntime/Model: to the test"));
    EXPECT_THAT(captured, Not(Contains("ModelRuntime/Model: to the file")));
    EXPECT_THAT(file.messages(), Contains("ModelRuntime/Model: to the file"));
}
