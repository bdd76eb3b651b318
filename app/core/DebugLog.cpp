/*
 * Queues log lines from any thread and writes them to one file from a single background thread,
 * while echoing each message to the system log on the caller's thread. The shared Writer is a
 * function-local static created by the first log(). An atomic state records whether it is alive so
 * that calls made during static destruction are dropped. Writer::log stamps the line and queues it
 * under the mutex. run drains the queue and releases the lock for each file write, and flush waits
 * on drained_ for both an empty queue and no line in flight.
 */
#include "core/DebugLog.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace DebugLog {
namespace {

void systemLogEcho(std::string_view message) {
    static std::once_flag opened;
    // call_once opens the system-log connection exactly once, even when the first messages from
    // several threads race.
    std::call_once(opened, [] { openlog("quillo", LOG_PID, LOG_USER); });
    std::string text = "Quillo: ";
    text.append(message);
    // The message is data: it goes through "%s", never as the format.
    syslog(LOG_INFO, "%s", text.c_str());
}

enum class SharedState { notCreated, alive, destroyed };
// A log call made during static destruction, after the shared writer is gone, is dropped
// rather than touching a destroyed object.
std::atomic<SharedState> sharedState{SharedState::notCreated};

struct SharedWriter {
    Writer writer{defaultLogFile(), systemLogEcho};
    SharedWriter() { sharedState.store(SharedState::alive); }
    ~SharedWriter() { sharedState.store(SharedState::destroyed); }
};

Writer& shared() {
    static SharedWriter instance;
    return instance.writer;
}

}  // namespace

std::filesystem::path defaultLogFile() {
    std::filesystem::path base;
    // XDG_STATE_HOME counts only when it is absolute (starts with '/'); otherwise a non-empty HOME
    // is used, and failing both, the temporary directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "Quillo" / "quillo.log";
}

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Only the sub-second part is kept: a time 1.234 s past a whole second gives 234, printed by
    // %03d as ".234".
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()) % 1000;
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    char stamp[40];
    // The length n bounds the date part; strftime returns 0 when the text does not fit, which
    // leaves just ".mmm".
    std::snprintf(stamp, sizeof stamp, "%.*s.%03d", static_cast<int>(n), buffer,
                  static_cast<int>(ms.count()));
    return stamp;
}

void log(std::string_view message) {
    if (sharedState.load() != SharedState::destroyed) {
        shared().log(message);
    }
}

void flush() {
    if (sharedState.load() == SharedState::alive) {
        shared().flush();
    }
}

Writer::Writer(std::filesystem::path file, Echo echo) : file_(std::move(file)), echo_(std::move(echo)) {
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    // Started last: thread_ is the last member declared, so every field run() touches is already
    // initialised.
    thread_ = std::thread([this] { run(); });
}

Writer::~Writer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Writer::log(std::string_view message) {
    std::string line = formatTimestamp(std::chrono::system_clock::now());
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line.append(message);
    line += '\n';
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(line));
    }
    wake_.notify_one();
    // The echo gets the bare message without the timestamp, outside the lock, on the logging
    // thread.
    if (echo_) {
        echo_(message);
    }
}

void Writer::flush() {
    std::unique_lock lock(mutex_);
    // inFlight_ matters because a line popped from the queue but not yet written already leaves
    // the queue empty.
    drained_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
}

void Writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // On stop, the inner loop still drains every queued line before stopping_ is checked, so
        // the destructor loses nothing queued.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        while (!queue_.empty()) {
            std::string line = std::move(queue_.front());
            queue_.pop_front();
            ++inFlight_;
            lock.unlock();
            append(line);
            lock.lock();
            --inFlight_;
        }
        // notify_all, because several flush() callers may be waiting at once.
        drained_.notify_all();
        if (stopping_) {
            return;
        }
    }
}

void Writer::append(const std::string& line) {
    // Opened and closed per line: no handle is held, and a file moved away by the user is
    // simply created again.
    if (std::FILE* f = std::fopen(file_.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace DebugLog
