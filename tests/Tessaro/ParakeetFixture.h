#pragma once

// The tiny Parakeet set of tests/fixtures, in the layout of the public ONNX export (see its
// README): audio that carries one symbol per 1280-sample frame, and the token each symbol
// decodes to.

#include "Tessaro/AsrModels.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace parakeetfixture {

constexpr int kFrame = 1280;
constexpr int kBlank = 8192;

inline std::filesystem::path sourceSet() {
    return testenv::sourceDir() / "tests" / "fixtures" / "parakeet-tdt-0.6b-v3";
}

// A broken or renamed model file of tests/fixtures/parakeet-variants.
inline std::filesystem::path variant(const std::string& name) {
    return testenv::sourceDir() / "tests" / "fixtures" / "parakeet-variants" / name;
}

// A private copy of the set in <root>/parakeet-tdt-0.6b-v3: the loader deletes a folder it
// cannot load from, which must never be the committed one.
inline std::filesystem::path copySet(const std::filesystem::path& root) {
    const auto folder = root / "parakeet-tdt-0.6b-v3";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(sourceSet(), folder,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    return folder;
}

// The set loaded once per test program, CPU only.
inline const tessaro::AsrModels& models() {
    static const tessaro::AsrModels loaded = [] {
        const auto folder = copySet(testenv::freshDir("fixture-models"));
        modelruntime::ModelConfiguration cpu;
        cpu.computeUnits = modelruntime::ComputeUnits::cpuOnly;
        auto result = tessaro::AsrModels::load(folder, cpu, tessaro::AsrModelVersion::v3,
                                               tessaro::ParakeetEncoderPrecision::int8);
        if (!result) {
            ADD_FAILURE() << result.error().description();
            return tessaro::AsrModels{};
        }
        return std::move(result).value();
    }();
    return loaded;
}

// The token id a symbol decodes to (blank for the silent symbols).
inline int tokenOf(int symbol) {
    switch (symbol) {
        case 0:
        case 40:
        case 41:
        case 45:
            return kBlank;
        case 6:
            return 7883;
        case 7:
            return 7952;
        case 8:
            return 7948;
        case 39:
            return 5;  // "<|endoftext|>", a control token
        default:
            break;
    }
    if (symbol <= 28 || (symbol >= 42 && symbol <= 44)) {
        return 100 + symbol;
    }
    return 1000 + symbol;
}

// Samples whose frame f carries symbols[f].
inline std::vector<float> audio(const std::vector<int>& symbols) {
    std::vector<float> samples;
    samples.reserve(symbols.size() * kFrame);
    for (int symbol : symbols) {
        samples.insert(samples.end(), kFrame, static_cast<float>(symbol) / 64.0f);
    }
    return samples;
}

// `frames` frames of silence with the given (frame, symbol) pairs.
inline std::vector<int> symbols(std::size_t frames, const std::vector<std::pair<int, int>>& marks) {
    std::vector<int> out(frames, 0);
    for (const auto& [frame, symbol] : marks) {
        out.at(static_cast<std::size_t>(frame)) = symbol;
    }
    return out;
}

}  // namespace parakeetfixture
