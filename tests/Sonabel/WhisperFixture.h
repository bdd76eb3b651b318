#pragma once

// The tiny Whisper model folder of tests/fixtures/whisper (see its README) and audio that
// selects its scripts: a constant level of k/64 makes the decoder say script k.

#include "CorvaneCore/Logging.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace whisperfixture {

inline std::filesystem::path folder() {
    return testenv::sourceDir() / "tests" / "fixtures" / "whisper" / "openai_whisper-tiny";
}

// Appends `seconds` of audio at level k/64 (0 = silence).
inline void append(std::vector<float>& samples, double seconds, int level) {
    samples.insert(samples.end(), static_cast<std::size_t>(seconds * 16000 + 0.5), level / 64.0f);
}

inline std::vector<float> audio(double seconds, int level) {
    std::vector<float> samples;
    append(samples, seconds, level);
    return samples;
}

// Collects the engine log (every level) while it lives.
class EngineLines {
public:
    EngineLines() {
        auto& log = corvane::Logging::shared();
        previous_ = log.logLevel();
        log.setLogLevel(corvane::Logging::LogLevel::debug);
        log.setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~EngineLines() {
        corvane::Logging::shared().setLoggingCallback({});
        corvane::Logging::shared().setLogLevel(previous_);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& prefix) const {
        for (const auto& line : lines()) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    corvane::Logging::LogLevel previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace whisperfixture
