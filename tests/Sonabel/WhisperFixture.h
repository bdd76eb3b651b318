#pragma once

// The tiny Whisper model of tests/fixtures/whisper-onnx, in the layout of the public ONNX
// exports (see tests/fixtures/README.md), and audio that selects its scripts: a constant
// level of k/64 makes the decoder say script k.

#include "CorvaneCore/Logging.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace whisperfixture {

// The model folder (computed features, an encoder and a merged decoder with its cache).
inline std::filesystem::path exportFolder() {
    return testenv::sourceDir() / "tests" / "fixtures" / "whisper-onnx";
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

#include "Sonabel/Sonabel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace whisperfixture {

inline sonabel::ModelComputeOptions cpuOnly() {
    using modelruntime::ComputeUnits;
    return {ComputeUnits::cpuOnly, ComputeUnits::cpuOnly};
}

// The engine on a model folder (the fixture's by default), loaded on the CPU.
inline std::unique_ptr<sonabel::Sonabel> engine(
    const std::filesystem::path& modelFolder = exportFolder()) {
    sonabel::SonabelConfig config;
    config.modelFolder = modelFolder;
    config.computeOptions = cpuOnly();
    config.download = false;
    config.load = true;
    auto made = sonabel::Sonabel::create(config);
    if (!made.ok()) {
        ADD_FAILURE() << "the fixture engine did not load: " << made.error().message;
        return nullptr;
    }
    return std::move(made).value();
}

// The token ids of script `number`, as the generator wrote them.
inline std::vector<int> scriptTokens(int number) {
    std::ifstream in(testenv::sourceDir() / "tests" / "fixtures" / "whisper-scripts.json");
    const auto json = nlohmann::json::parse(in);
    return json.at(std::to_string(number)).at("tokens").get<std::vector<int>>();
}

// The options of the application's decode pass without a prompt.
inline sonabel::DecodingOptions applicationOptions(std::optional<std::string> language = "ru") {
    sonabel::DecodingOptions options;
    options.language = std::move(language);
    options.temperature = 0;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 3;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;
    options.clipTimestamps = {};
    options.windowClipTime = 1.0f;
    options.suppressBlank = false;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.95f;
    options.concurrentWorkerCount = 0;
    options.chunkingStrategy = sonabel::ChunkingStrategy::vad;
    options.samplingSeed = 7;
    return options;
}

}  // namespace whisperfixture
