/*
 * Gives each test program a private scratch area and some helpers around it. A temporary root is
 * made on first use, HOME and the XDG folders are pointed into it, numbered subfolders are handed
 * out below it, and the source and build trees are found through environment variables. The
 * --quillo-source= argument is stripped before GoogleTest parses argv, and afterwards the named
 * files become a GoogleTest filter, so these two calls must bracket InitGoogleTest. The waiting
 * helpers all pump the Qt event loop, so queued signals and process output arrive while a test
 * waits. LogCapture remembers a byte offset in the shared DebugLog file and reads only what was
 * written after it.
 */
#include "support/TestEnvironment.h"

#include "Common/DebugLog.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testenv {
namespace {

// mkdtemp replaces the XXXXXX in the buffer with a unique suffix and creates the folder; with no
// root no test can run, so failure aborts the program.
std::filesystem::path makeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::abort();
    }
    return pattern;
}

}  // namespace

// Each argument after argv[0] that starts with the flag is dropped and argv is compacted in place;
// if the flag appears twice, the last value wins. argv[0] is always kept.
std::string takeSourceArgument(int& argc, char** argv) {
    static constexpr std::string_view flag = "--quillo-source=";
    std::string source;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (i > 0 && argument.starts_with(flag)) {
            source = argument.substr(flag.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Keeps argv null-terminated at its new, shorter length.
    argv[argc] = nullptr;
    return source;
}

void runOnlyTestsOf(const std::string& sourceNames) {
    // A --gtest_filter given on the command line leaves the filter at something other than "*",
    // and that filter is then left alone.
    if (sourceNames.empty() || GTEST_FLAG_GET(filter) != "*") {
        return;
    }
    std::set<std::string> names;
    // Splits on commas, empty pieces included: for "a.cpp,b.cpp", start 0 gives "a.cpp"; start 6
    // finds no comma, so comma becomes the size 11 and gives "b.cpp"; start 12 ends the loop.
    // "a.cpp," would also insert "".
    for (std::size_t start = 0; start <= sourceNames.size();) {
        const std::size_t comma = std::min(sourceNames.find(',', start), sourceNames.size());
        names.insert(sourceNames.substr(start, comma - start));
        start = comma + 1;
    }
    std::string filter;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            // Matches by file name only, so tests in two folders whose files share a name are both
            // selected.
            if (names.contains(std::filesystem::path(info.file()).filename().string())) {
                filter += (filter.empty() ? "" : ":") + std::string(info.test_suite_name()) + "." +
                          info.name();
            }
        }
    }
    // An empty filter would run everything, so when no test matched, "-*" excludes all of them
    // instead.
    GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
}

const std::filesystem::path& root() {
    // Made once, on the first call, and shared by every later call.
    static const std::filesystem::path path = makeRoot();
    return path;
}

void usePrivateHome() {
    const std::filesystem::path& dir = root();
    for (const char* sub : {"home", "config", "state", "data", "cache"}) {
        std::filesystem::create_directories(dir / sub);
    }
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
}

std::filesystem::path freshDir(const std::string& name) {
    static int counter = 0;
    // The counter is shared across names, so freshDir("a") then freshDir("b") gives a-1 and b-2;
    // no call returns a folder an earlier call returned.
    auto dir = root() / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // On time-out the condition is checked one last time, so a result that arrived during the
        // last wait still counts.
        if (timer.elapsed() > timeout.count()) {
            return done();
        }
        // Runs up to 10 ms of pending events, timers and process output, then sleeps briefly so
        // the loop does not busy-spin when nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void runQueuedEvents() {
    // Events posted to one thread are delivered in the order they were posted.
    bool reached = false;
    // The lambda is queued behind every event already posted to the application object's thread;
    // once it has run, so have they. The loop that follows has no time limit.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    while (!reached) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

std::filesystem::path sourceDir() {
    // The environment variable overrides the path compiled in.
    if (const char* dir = std::getenv("QUILLO_SOURCE_DIR")) {
        return dir;
    }
    return QUILLO_SOURCE_DIR_FALLBACK;
}

std::filesystem::path buildDir() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return build ? build : ".";
}

QString quilloExecutable() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    return QString::fromStdString(std::string(build ? build : ".") + "/app/quillo");
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    // When the file could not be opened, nothing is copied and the result is empty.
    bytes << in.rdbuf();
    return bytes.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Restarting the search one byte after each hit counts overlaps: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

LogCapture::LogCapture() {
    mark();
}

void LogCapture::mark() {
    // Flushing first makes the size include everything logged so far, so earlier lines are not
    // taken for new ones.
    DebugLog::flush();
    std::error_code ec;
    offset_ = std::filesystem::file_size(DebugLog::defaultLogFile(), ec);
    // A log file that does not exist yet counts as empty, so everything later written to it is
    // new.
    if (ec) {
        offset_ = 0;
    }
}

std::vector<std::string> LogCapture::messages() {
    DebugLog::flush();
    // Reads from the remembered offset on each call; only mark() moves it, so repeated calls
    // return the same lines plus any new ones.
    std::ifstream in(DebugLog::defaultLogFile(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::vector<std::string> out;
    std::string line;
    // Lines shorter than a time stamp are returned whole rather than dropped.
    while (std::getline(in, line)) {
        // "yyyy-MM-dd HH:mm:ss.SSS " is 24 bytes.
        out.push_back(line.size() >= 24 ? line.substr(24) : line);
    }
    return out;
}

bool LogCapture::contains(const std::string& prefix) {
    for (const std::string& m : messages()) {
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (m.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::filesystem::path screenshotDir() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    std::filesystem::path dir = std::filesystem::path(build ? build : ".") / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace testenv
