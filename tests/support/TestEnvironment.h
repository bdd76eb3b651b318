#pragma once

// Every test program runs with HOME and the XDG folders pointed at a private temporary
// folder, so nothing reads or writes the user's settings, log or data.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testenv {

// The private folder made for this test program (removed at exit).
const std::filesystem::path& root();

// Points HOME and the XDG folders of this process at folders below root(). Called by every
// test main() before anything reads them.
void usePrivateHome();

// Test programs hold the tests of several files; CTest runs one entry's tests per process by
// passing --quillo-source=<file name>[,<file name>...]. Call before InitGoogleTest (it removes the
// argument) and pass the result to runOnlyTestsOf() after it. Empty when the argument is absent.
std::string takeSourceArgument(int& argc, char** argv);

// Narrows GoogleTest's filter to the tests defined in the files `sourceNames` (separated by
// commas), unless a filter of its own was given on the command line. Nothing runs when no
// test lives there.
void runOnlyTestsOf(const std::string& sourceNames);

// A fresh empty folder below root().
std::filesystem::path freshDir(const std::string& name);

// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop for the given time.
void spin(std::chrono::milliseconds duration);

// Runs the event loop until everything posted to the main thread before this call has been
// delivered. A test that expects a queued hand-off to do nothing waits on this, not on a time.
void runQueuedEvents();

// The source tree (for fixtures).
std::filesystem::path sourceDir();

// The build tree under test (for the test applications it builds).
std::filesystem::path buildDir();

// The quillo program of the build under test.
QString quilloExecutable();

// The folder of the build tree where tests write what they show (screenshots/), made if
// missing; every window and panel is looked at there.
std::filesystem::path screenshotDir();

// A file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// How often `part` stands in `text`, overlaps counted.
std::size_t occurrences(const std::string& text, const std::string& part);

// Messages (time stamps removed) the shared DebugLog has written since the last call
// to mark() of this capture, or since it was made.
class LogCapture {
public:
    LogCapture();
    void mark();
    std::vector<std::string> messages();
    // Whether some new message starts with `prefix`.
    bool contains(const std::string& prefix);

private:
    std::uintmax_t offset_ = 0;
};

}  // namespace testenv
