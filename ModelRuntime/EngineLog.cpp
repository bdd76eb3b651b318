#include "ModelRuntime/EngineLog.h"

#include <memory>
#include <mutex>
#include <string>

#include <syslog.h>

namespace modelruntime {
namespace {

void systemLogSink(const LogRecord& record) {
    int priority = LOG_INFO;
    switch (record.level) {
        case LogLevel::debug:
            priority = LOG_DEBUG;
            break;
        case LogLevel::info:
            priority = LOG_INFO;
            break;
        case LogLevel::notice:
            priority = LOG_NOTICE;
            break;
        case LogLevel::warning:
            priority = LOG_WARNING;
            break;
        case LogLevel::error:
            priority = LOG_ERR;
            break;
    }
    std::string line;
    line.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 4);
    line.append(record.subsystem).append("[").append(record.category).append("] ");
    line.append(record.message);
    syslog(LOG_USER | priority, "%s", line.c_str());
}

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink = std::make_shared<const LogSink>(systemLogSink);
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

LogSink setLogSink(LogSink sink) {
    if (!sink) {
        sink = systemLogSink;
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
