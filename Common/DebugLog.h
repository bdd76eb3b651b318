#pragma once

// The application's diagnostic log: every log line of the application goes through
// DebugLog::log. A line is "yyyy-MM-dd HH:mm:ss.SSS message\n" (local time, taken when
// log() is called), appended to $XDG_STATE_HOME/Quillo/quillo.log (default
// ~/.local/state) by one writer thread, so lines from different threads never mix.
// The message is also echoed to the system log as "Quillo: " + message, as data.
//
// The user's words stay private: a part of a message wrapped with userText() is written to the
// file, which only the user can read (0600 in a 0700 folder, like the database that holds the
// same text), and replaced with "[hidden]" in the system log, which other programs may read.
// Past kMaxFileBytes the file is renamed to quillo.log.1 (replacing an older one) and a new
// one is started, so the log never holds more than about twice that.

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// `text` marked as the user's own words (dictated, typed, copied, learned): to be placed in a
// message given to log(). Pure; any thread.
std::string userText(std::string_view text);

// The message as the file receives it: the marks of userText() removed.
std::string fileForm(std::string_view message);
// The message as the system log receives it: every userText() part replaced with "[hidden]".
std::string publicForm(std::string_view message);

// Where the shared log's system-log echo goes: syslog(3) while none is set (or after an empty
// one). It receives the public form of each message, on the thread that called log(). Lets a
// test observe what would leave the process. Any thread.
using SystemLogSink = std::function<void(std::string_view message)>;
void setSystemLogSink(SystemLogSink sink);

// The size past which the log file is rotated.
inline constexpr std::uintmax_t kMaxFileBytes = 5 * 1024 * 1024;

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

    // Creates the file's folder (errors ignored), closes it and an existing file to other
    // users, and starts the writer thread. `echo` gets the public form of each message.
    Writer(std::filesystem::path file, Echo echo, std::uintmax_t maxFileBytes = kMaxFileBytes);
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
    std::uintmax_t maxFileBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    std::size_t inFlight_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace DebugLog
