/*
 * Checks DebugLog's Writer and helpers by reading back the file they write. A Writer takes a file
 * path and an optional echo callback (nullptr here means none). Text reaches the file after
 * flush() or when the writer is destroyed, so each test reads the file only after one of the two.
 * Every written line is matched against a 23-character local-time stamp plus a space, which is why
 * messages are compared from offset 24. Other tests cover multi-line messages, concurrent writers,
 * appending to an existing file, and the shared log with its default location.
 */
#include "core/DebugLog.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using ::testing::ElementsAre;
using ::testing::SizeIs;

namespace {

// Binary mode reads the bytes exactly as written, without newline translation.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// getline drops the final '\n', so a file ending in a line feed yields exactly one element per
// line, with no empty one at the end.
std::vector<std::string> physicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The stamp is 10 date characters, a space, 8 time characters, a dot and 3 digits, which makes 23.
// The following space brings the message to column 24, and the capture group holds the message.
const std::regex kStamped(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*)$)");

// The echo may be called from several threads, hence the mutex. The lambda captures this, so a
// Recorded must outlive any writer given its echo.
struct Recorded {
    std::mutex mutex;
    std::vector<std::string> messages;
    DebugLog::Writer::Echo echo() {
        return [this](std::string_view m) {
            std::lock_guard lock(mutex);
            messages.emplace_back(m);
        };
    }
};

}  // namespace

TEST(DebugLog, TimestampHasTheFixedFormatInLocalTime) {
    // TZ only takes effect after tzset(). It is unset at the end so later tests get the default
    // zone back.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2025-01-31 14:05:09.123 UTC
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1738332309123));
    // Milliseconds are kept as three zero-padded digits after the seconds.
    EXPECT_EQ(DebugLog::formatTimestamp(when), "2025-01-31 14:05:09.123");
    setenv("TZ", "Europe/Moscow", 1);  // UTC+3, no daylight saving since 2014
    tzset();
    EXPECT_EQ(DebugLog::formatTimestamp(when), "2025-01-31 17:05:09.123");
    unsetenv("TZ");
    tzset();
}

TEST(DebugLog, FirstCallCreatesFolderAndFileWithThatLine) {
    const auto file = testenv::freshDir("log") / "Logs" / "Quillo" / "quillo.log";
    // The folder chain does not exist yet; the check after construction shows the constructor
    // creates it before anything is logged.
    ASSERT_FALSE(std::filesystem::exists(file.parent_path()));
    DebugLog::Writer writer(file, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
    writer.log("App: bootstrap tapOk=true");
    // flush() lets the file be read while the writer is still alive.
    writer.flush();
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(1));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kStamped)) << lines[0];
    EXPECT_EQ(m[1], "App: bootstrap tapOk=true");
}

TEST(DebugLog, PercentSignsReachFileAndEchoUnchanged) {
    const auto file = testenv::freshDir("log") / "quillo.log";
    Recorded echo;
    {
        DebugLog::Writer writer(file, echo.echo());
        // Printf-style specifiers must come through literally in both the file and the echo, so
        // the message is never used as a format string.
        writer.log("Paste: 100%s done %d %n %x");
    }
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_EQ(lines[0].substr(24), "Paste: 100%s done %d %n %x");
    EXPECT_THAT(echo.messages, ElementsAre("Paste: 100%s done %d %n %x"));
}

TEST(DebugLog, EmbeddedLineFeedsBecomeSeveralLinesWithOneStamp) {
    const auto file = testenv::freshDir("log") / "quillo.log";
    {
        DebugLog::Writer writer(file, nullptr);
        // Only the first physical line gets the stamp; the continuation lines start at column 0
        // with no stamp.
        writer.log("first\nsecond\nthird");
    }
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_TRUE(std::regex_match(lines[0], kStamped));
    EXPECT_EQ(lines[0].substr(24), "first");
    EXPECT_EQ(lines[1], "second");
    EXPECT_EQ(lines[2], "third");
}

// Eight threads each write 500 lines ending in 200 copies of their own letter, 'a' through 'h'.
TEST(DebugLog, LinesFromManyThreadsNeverInterleave) {
    const auto file = testenv::freshDir("log") / "quillo.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    {
        DebugLog::Writer writer(file, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&writer, t] {
                const std::string filler(200, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    writer.log("T" + std::to_string(t) + " #" + std::to_string(i) + " " + filler);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    // \S+ \S+ skips the date and the time of the stamp. [a-h]+ covers every filler letter, so a
    // line with mixed letters fails the filler check below.
    const std::regex shape(R"(^\S+ \S+ T(\d) #(\d+) [a-h]+$)");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        // Each thread's lines stay whole and in the order that thread wrote them.
        EXPECT_EQ(std::stoi(m[2]), next[t]++);
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, static_cast<char>('a' + t)));
    }
}

TEST(DebugLog, AppendsToAnExistingFile) {
    const auto file = testenv::freshDir("log") / "quillo.log";
    {
        // The temporary ofstream closes at the end of this statement, before the writer opens the
        // file.
        std::ofstream(file) << "earlier line\n";
    }
    {
        DebugLog::Writer writer(file, nullptr);
        writer.log("later");
    }
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[0], "earlier line");
    // The earlier unstamped line stays first, so the writer opens in append mode instead of
    // truncating.
    EXPECT_EQ(lines[1].substr(24), "later");
}

TEST(DebugLog, SharedLogFollowsXdgStateHome) {
    EXPECT_EQ(DebugLog::defaultLogFile(), testenv::root() / "state" / "Quillo" / "quillo.log");
    testenv::LogCapture capture;
    // DebugLog::log goes through the shared writer. LogCapture receives the bare message without a
    // timestamp, as the exact match shows.
    DebugLog::log("Test: shared line");
    EXPECT_THAT(capture.messages(), ElementsAre("Test: shared line"));
}
