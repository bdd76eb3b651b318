#include "ModelRuntime/EngineLog.h"

#include "Common/DebugLog.h"

#include <memory>
#include <mutex>
#include <string>

namespace modelruntime {
namespace {

// One line for the application's log, which writes it to quillo.log and echoes it to the
// system log: support then reads the engines' story in the same file as the application's.
// A part marked with DebugLog::userText() stays out of the system log.
void applicationLogSink(const LogRecord& record) {
    DebugLog::log(engineLine(record));
}

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink = std::make_shared<const LogSink>(applicationLogSink);
};

SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::notice:
            return "notice";
        case LogLevel::warning:
            return "warning";
        case LogLevel::error:
            return "error";
    }
    return "info";
}

std::string engineLine(const LogRecord& record) {
    std::string line;
    line.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 12);
    line.append(record.subsystem).append("/").append(record.category).append(": ");
    // The system log no longer carries the level as a priority: the words say it instead.
    if (record.level == LogLevel::warning || record.level == LogLevel::error) {
        line.append(logLevelName(record.level)).append(": ");
    }
    line.append(record.message);
    return line;
}

LogSink setLogSink(LogSink sink) {
    if (!sink) {
        sink = applicationLogSink;
    }
    auto replacement = std::make_shared<const LogSink>(std::move(sink));
    std::lock_guard lock(slot().mutex);
    LogSink previous = *slot().sink;
    slot().sink = std::move(replacement);
    return previous;
}

void EngineLogger::log(LogLevel level, std::string_view message) const {
    std::shared_ptr<const LogSink> sink;
    {
        // The sink is called outside the lock so that a slow sink never blocks a swap and
        // a sink that logs itself cannot deadlock.
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    (*sink)(LogRecord{subsystem_, category_, level, message});
}

}  // namespace modelruntime
