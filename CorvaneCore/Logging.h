#pragma once

// The Whisper engine's log: one process-wide instance with a level (none by default, so the
// engine is silent unless a caller asks for it) and an optional callback that takes every
// line instead of the system log. Lines otherwise go to the engines' shared sink under
// subsystem "CorvaneCore", category "Corvane".
//
// Any thread may log or change the level and callback.

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace corvane {

class Logging {
public:
    enum class LogLevel { debug = 1, info = 2, error = 3, none = 4 };
    using Callback = std::function<void(const std::string& message)>;

    static Logging& shared();

    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);
    // An empty callback restores the system log.
    void setLoggingCallback(Callback callback);

    // Whether a message of `level` would be written now.
    bool enabled(LogLevel level) const;

    // The items' printed forms joined with " ".
    template <class... Items>
    static void debug(const Items&... items) {
        if (shared().enabled(LogLevel::debug)) {
            shared().write(LogLevel::debug, join(items...));
        }
    }
    template <class... Items>
    static void info(const Items&... items) {
        if (shared().enabled(LogLevel::info)) {
            shared().write(LogLevel::info, join(items...));
        }
    }
    template <class... Items>
    static void error(const Items&... items) {
        if (shared().enabled(LogLevel::error)) {
            shared().write(LogLevel::error, join(items...));
        }
    }

    void write(LogLevel level, const std::string& message) const;

private:
    template <class First, class... Rest>
    static std::string join(const First& first, const Rest&... rest) {
        std::ostringstream out;
        out << first;
        ((out << ' ' << rest), ...);
        return out.str();
    }

    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::none;
    Callback callback_;
};

}  // namespace corvane
