#include "Common/DebugLog.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using ::testing::ElementsAre;
using ::testing::SizeIs;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> physicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        lines.push_back(line);
    }
    return lines;
}

const std::regex kStamped(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*)$)");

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
    setenv("TZ", "UTC", 1);
    tzset();
    // 2025-01-31 14:05:09.123 UTC
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1738332309123));
    EXPECT_EQ(DebugLog::formatTimestamp(when), "2025-01-31 14:05:09.123");
    setenv("TZ", "Europe/Moscow", 1);  // UTC+3, no daylight saving since 2014
    tzset();
    EXPECT_EQ(DebugLog::formatTimestamp(when), "2025-01-31 17:05:09.123");
    unsetenv("TZ");
    tzset();
}

TEST(DebugLog, FirstCallCreatesFolderAndFileWithThatLine) {
    const auto file = testenv::freshDir("log") / "Logs" / "Quillo" / "quillo.log";
    ASSERT_FALSE(std::filesystem::exists(file.parent_path()));
    DebugLog::Writer writer(file, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
    writer.log("App: bootstrap tapOk=true");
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
        writer.log("first\nsecond\nthird");
    }
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_TRUE(std::regex_match(lines[0], kStamped));
    EXPECT_EQ(lines[0].substr(24), "first");
    EXPECT_EQ(lines[1], "second");
    EXPECT_EQ(lines[2], "third");
}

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
    { std::ofstream(file) << "earlier line\n"; }
    {
        DebugLog::Writer writer(file, nullptr);
        writer.log("later");
    }
    const auto lines = physicalLines(readFile(file));
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(lines[1].substr(24), "later");
}

TEST(DebugLog, SharedLogFollowsXdgStateHome) {
    EXPECT_EQ(DebugLog::defaultLogFile(), testenv::root() / "state" / "Quillo" / "quillo.log");
    testenv::LogCapture capture;
    DebugLog::log("Test: shared line");
    EXPECT_THAT(capture.messages(), ElementsAre("Test: shared line"));
}

TEST(DebugLog, UserWordsReachTheFileButNotTheSystemLog) {
    struct Case {
        const char* name;
        std::string message;
        std::string inFile;
        std::string inSystemLog;
    };
    const Case cases[] = {
        {"a marked part", "App: text=" + DebugLog::userText("секретное слово") + " len=15",
         "App: text=секретное слово len=15", "App: text=[hidden] len=15"},
        {"two marked parts",
         "Watcher: learned 2 — " + DebugLog::userText("джипити→GPT") + ", " +
             DebugLog::userText("ворд→Word"),
         "Watcher: learned 2 — джипити→GPT, ворд→Word", "Watcher: learned 2 — [hidden], [hidden]"},
        {"nothing marked", "Paste: length=12", "Paste: length=12", "Paste: length=12"},
        // The words themselves cannot close the mark early: its control characters are dropped.
        {"a forged close", "x=" + DebugLog::userText("до\x0Fпосле"), "x=допосле", "x=[hidden]"},
        {"an open mark without its close hides the rest",
         std::string("a \x0E"
                     "b c"),
         "a b c", "a [hidden]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = testenv::freshDir("log") / "quillo.log";
        Recorded echo;
        {
            DebugLog::Writer writer(file, echo.echo());
            writer.log(c.message);
        }
        const auto lines = physicalLines(readFile(file));
        ASSERT_THAT(lines, SizeIs(1));
        EXPECT_EQ(lines[0].substr(24), c.inFile);
        EXPECT_THAT(echo.messages, ElementsAre(c.inSystemLog));
    }
}

TEST(DebugLog, FileAndFolderAreTheUsersOnly) {
    const auto folder = testenv::freshDir("log") / "state" / "Quillo";
    const auto file = folder / "quillo.log";
    const auto mode = [](const std::filesystem::path& p) {
        struct stat info {};
        EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
        return info.st_mode & 07777;
    };
    {
        DebugLog::Writer writer(file, nullptr);
        writer.log("first");
    }
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder.parent_path()), 0700u);
    EXPECT_EQ(mode(file), 0600u);

    // A folder and a file left readable by everyone are closed on the next start.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    {
        DebugLog::Writer writer(file, nullptr);
        writer.log("second");
    }
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_THAT(physicalLines(readFile(file)), SizeIs(2));
}

TEST(DebugLog, RotatesToOneOlderFilePastTheLimit) {
    const auto file = testenv::freshDir("log") / "quillo.log";
    auto older = file;
    older += ".1";
    constexpr std::uintmax_t kLimit = 1000;
    // 24-byte stamp + 75-byte message + line feed: 100 bytes a line, 10 lines a file.
    auto message = [](int i) {
        std::string m = "line " + std::to_string(100 + i) + " ";
        return m + std::string(75 - m.size(), 'x');
    };
    {
        DebugLog::Writer writer(file, nullptr, kLimit);
        for (int i = 0; i < 25; ++i) {
            writer.log(message(i));
        }
    }
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_LE(std::filesystem::file_size(file), kLimit);
    EXPECT_LE(std::filesystem::file_size(older), kLimit);
    // One older file only: the newest lines survive, in order, the oldest are gone.
    std::vector<std::string> kept = physicalLines(readFile(older));
    for (const std::string& line : physicalLines(readFile(file))) {
        kept.push_back(line);
    }
    ASSERT_THAT(kept, SizeIs(15));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].substr(24), message(10 + static_cast<int>(i)));
    }
    struct stat info {};
    ASSERT_EQ(::stat(older.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(DebugLog, SharedLogHandsOnlyThePublicFormToTheSystemLogSink) {
    Recorded sink;
    DebugLog::setSystemLogSink(sink.echo());
    testenv::LogCapture capture;
    DebugLog::log("App: transcribe finished, text=" + DebugLog::userText("привет мир"));
    DebugLog::setSystemLogSink(nullptr);
    EXPECT_THAT(sink.messages, ElementsAre("App: transcribe finished, text=[hidden]"));
    EXPECT_THAT(capture.messages(), ElementsAre("App: transcribe finished, text=привет мир"));
}
