#pragma once

// The engines' log. Each engine component logs under a subsystem and a category
// ("Tessaro" / "DownloadUtils"); the lines go to one process-wide sink. The default sink is
// the application's log (Common/DebugLog): each line, as engineLine() words it, lands in
// quillo.log and in its system-log echo, so one file holds the engines' story beside the
// application's. A message part wrapped in DebugLog::userText() (recognised words) reaches
// the file only. A test may install its own sink to look at the lines.
//
// Any thread may log; the sink is called on the logging thread, so a sink must be
// thread-safe. Installing a sink while other threads log is safe.

#include <functional>
#include <string>
#include <string_view>

namespace modelruntime {

enum class LogLevel { debug, info, notice, warning, error };

// "debug", "info", "notice", "warning", "error".
std::string_view logLevelName(LogLevel level);

struct LogRecord {
    std::string_view subsystem;
    std::string_view category;
    LogLevel level;
    std::string_view message;
};

// "Subsystem/Category: message", with "warning: " or "error: " before the message at those
// levels: the line as the application's log receives it.
std::string engineLine(const LogRecord& record);

using LogSink = std::function<void(const LogRecord& record)>;

// Installs `sink` for every logger of the process and returns the sink it replaces. An
// empty sink restores the application's log.
LogSink setLogSink(LogSink sink);

class EngineLogger {
public:
    EngineLogger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void warning(std::string_view message) const { log(LogLevel::warning, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace modelruntime
