#pragma once

// Collects the engines' log lines (ModelRuntime's EngineLogger) while it lives, in place of
// the system log. Tests link model_runtime for this.

#include "ModelRuntime/EngineLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testenv {

class EngineLogCapture {
public:
    struct Line {
        std::string category;
        modelruntime::LogLevel level;
        std::string message;
    };

    EngineLogCapture() {
        previous_ = modelruntime::setLogSink([this](const modelruntime::LogRecord& record) {
            std::lock_guard lock(mutex_);
            lines_.push_back(
                {std::string(record.category), record.level, std::string(record.message)});
        });
    }
    ~EngineLogCapture() { modelruntime::setLogSink(previous_); }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // "category: message" of every line, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const Line& line : lines()) {
            result.push_back(line.category + ": " + line.message);
        }
        return result;
    }
    // Whether some message starts with `prefix`.
    bool contains(const std::string& prefix) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const Line& line) { return line.message.rfind(prefix, 0) == 0; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    modelruntime::LogSink previous_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace testenv
