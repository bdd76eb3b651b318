#pragma once

// The application's diagnostic log: every log line of the application goes through
// DebugLog::log. A line is "yyyy-MM-dd HH:mm:ss.SSS message\n" (local time, taken when
// log() is called), appended to $XDG_STATE_HOME/Quillo/quillo.log (default
// ~/.local/state) by one writer thread, so lines from different threads never mix.
// The message is also echoed to the system log as "Quillo: " + message, as data.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace DebugLog {

// Queues one line; never blocks on the file and never fails. Any thread.
void log(std::string_view message);

// Blocks until every line queued before the call is in the file. Any thread.
void flush();

// Where the shared log is written: $XDG_STATE_HOME/Quillo/quillo.log.
std::filesystem::path defaultLogFile();

// "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone.
std::string formatTimestamp(std::chrono::system_clock::time_point when);

// The writer behind log(): owns the file path, the queue and the thread. The shared one
// is created on first use; tests make their own with a private path and echo.
class Writer {
public:
    using Echo = std::function<void(std::string_view message)>;

    // Creates the file's folder (errors ignored) and starts the writer thread.
    Writer(std::filesystem::path file, Echo echo);
    // Writes what is queued, then stops the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void log(std::string_view message);
    void flush();
    const std::filesystem::path& file() const { return file_; }

private:
    void run();
    void append(const std::string& line);

    std::filesystem::path file_;
    Echo echo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    std::size_t inFlight_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace DebugLog
