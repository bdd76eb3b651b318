#pragma once

// Every test program runs with HOME and the XDG folders pointed at a private temporary
// folder, so nothing reads or writes the user's settings, log or data.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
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

// A fresh empty folder below root().
std::filesystem::path freshDir(const std::string& name);

// Runs the event loop until `done` holds or the time is up; returns `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop for the given time.
void spin(std::chrono::milliseconds duration);

// The source tree (for fixtures).
std::filesystem::path sourceDir();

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
