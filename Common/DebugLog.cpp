#include "Common/DebugLog.h"

#include "Common/Guarded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace DebugLog {
namespace {

// A userText() part lies between these two control characters; the user's own text never
// carries them (they are removed from it), so the marks cannot be forged by what was said.
constexpr char kOpen = '\x0E';
constexpr char kClose = '\x0F';

void syslogEcho(std::string_view message) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("quillo", LOG_PID, LOG_USER); });
    std::string text = "Quillo: ";
    text.append(message);
    // The message is data: it goes through "%s", never as the format.
    syslog(LOG_INFO, "%s", text.c_str());
}

std::mutex sinkMutex;
SystemLogSink sink;

void systemLogEcho(std::string_view message) {
    SystemLogSink current;
    {
        const std::lock_guard lock(sinkMutex);
        current = sink;
    }
    if (current) {
        current(message);
    } else {
        syslogEcho(message);
    }
}

// Missing folders are made 0700, as the base-directory convention asks.
void makeMissingFolders(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (folder.empty() || std::filesystem::exists(folder, ignored)) {
        return;
    }
    makeMissingFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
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
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()) % 1000;
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    char stamp[40];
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

std::string userText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += kOpen;
    for (char c : text) {
        if (c != kOpen && c != kClose) {
            out += c;
        }
    }
    out += kClose;
    return out;
}

std::string fileForm(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        if (c != kOpen && c != kClose) {
            out += c;
        }
    }
    return out;
}

std::string publicForm(std::string_view message) {
    std::string out;
    bool hidden = false;
    for (char c : message) {
        if (c == kOpen) {
            if (!hidden) {
                out += "[hidden]";
            }
            hidden = true;
        } else if (c == kClose) {
            hidden = false;
        } else if (!hidden) {
            out += c;
        }
    }
    // An opening mark without its close hides everything after it: never too little.
    return out;
}

void setSystemLogSink(SystemLogSink newSink) {
    const std::lock_guard lock(sinkMutex);
    sink = std::move(newSink);
}

Writer::Writer(std::filesystem::path file, Echo echo, std::uintmax_t maxFileBytes)
    : file_(std::move(file)), echo_(std::move(echo)), maxFileBytes_(maxFileBytes) {
    makeMissingFolders(file_.parent_path());
    // Earlier versions left the folder and the file open to everyone.
    if (!file_.parent_path().empty()) {
        ::chmod(file_.parent_path().c_str(), 0700);
    }
    ::chmod(file_.c_str(), 0600);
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
    line += fileForm(message);
    line += '\n';
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(line));
    }
    wake_.notify_one();
    if (echo_) {
        echo_(publicForm(message));
    }
}

void Writer::flush() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
}

void Writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        while (!queue_.empty()) {
            std::string line = std::move(queue_.front());
            queue_.pop_front();
            ++inFlight_;
            lock.unlock();
            // A line that cannot be written is lost, not the process (the log has no log).
            common::guarded([&] { append(line); }, [](const std::string&) {});
            lock.lock();
            --inFlight_;
        }
        drained_.notify_all();
        if (stopping_) {
            return;
        }
    }
}

void Writer::append(const std::string& line) {
    // Opened and closed per line: no handle is held, and a file moved away by the user is
    // simply created again. A link planted in the file's place is not followed.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(file_.c_str(), flags, 0600);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) + line.size() > maxFileBytes_) {
        ::close(fd);
        std::filesystem::path older = file_;
        older += ".1";
        ::rename(file_.c_str(), older.c_str());
        fd = ::open(file_.c_str(), flags, 0600);
        if (fd < 0) {
            return;
        }
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace DebugLog
