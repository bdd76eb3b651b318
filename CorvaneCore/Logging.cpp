/*
 * Keeps one process-wide engine log level and optional callback behind a mutex, and sends each
 * message that passes the level either to the callback or to an engine logger created on first
 * use. write repeats enabled's level test, so a level raised between the two calls still drops the
 * message.
 */
#include "CorvaneCore/Logging.h"

#include "ModelRuntime/EngineLog.h"

namespace corvane {

Logging& Logging::shared() {
    static Logging instance;
    return instance;
}

Logging::LogLevel Logging::logLevel() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void Logging::setLogLevel(LogLevel level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

void Logging::setLoggingCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

bool Logging::enabled(LogLevel level) const {
    std::lock_guard lock(mutex_);
    return level_ != LogLevel::none && static_cast<int>(level) >= static_cast<int>(level_);
}

void Logging::write(LogLevel level, const std::string& message) const {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (level_ == LogLevel::none || static_cast<int>(level) < static_cast<int>(level_)) {
            return;
        }
        // The callback is copied under the lock and called after it is released, so a callback
        // that logs or replaces the callback does not block on this mutex.
        callback = callback_;
    }
    if (callback) {
        callback(message);
        return;
    }
    static const modelruntime::EngineLogger logger("CorvaneCore", "Corvane");
    switch (level) {
        case LogLevel::debug:
            logger.debug(message);
            break;
        case LogLevel::info:
            logger.info(message);
            break;
        // Error goes here, and so does a message written at level none when the log level is below
        // it.
        default:
            logger.error(message);
            break;
    }
}

}  // namespace corvane
