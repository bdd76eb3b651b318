/*
 * Supplies the benchmarks' model set and inputs. It finds the model folder in the build tree, or
 * writes it again with the generator, and loads it for the CPU. It makes seeded noise of a given
 * length, cuts that noise into the windows the recogniser would encode, and runs only the encoder
 * over them. It also reads the process's peak memory. loadParakeetStandIn calls
 * parakeetStandInFolder itself. encoderInputsFor runs the preprocessor once per window ahead of
 * time, so a later encodeAll over its result costs only the encoder calls.
 */
#include "support/ParakeetStandIn.h"

#include "Tessaro/ChunkProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace benchsupport {

using modelruntime::ElementType;
using modelruntime::FeatureMap;
using modelruntime::MultiArray;
using namespace tessaro;

namespace {

// The generator's VERSION: a stand-in written by an older generator is written again.
constexpr const char* kStandInVersion = "3";

}  // namespace

std::filesystem::path parakeetStandInFolder() {
    const char* build = std::getenv("QUILLO_BUILD_DIR");
    const auto folder = std::filesystem::path(build ? build : QUILLO_BUILD_DIR_DEFAULT) / "bench" /
                        "parakeet-standin" / "parakeet-tdt-0.6b-v3";
    // A missing or unreadable version file leaves version empty, which differs from
    // kStandInVersion, so the generator runs then as well as when an older generator wrote a
    // different number.
    std::string version;
    std::getline(std::ifstream(folder / "stand-in-version"), version);
    if (version != kStandInVersion) {
        const char* source = std::getenv("QUILLO_SOURCE_DIR");
        const std::string generator =
            (std::filesystem::path(source ? source : QUILLO_SOURCE_DIR_DEFAULT) / "tools" /
             "make_parakeet_standin.py")
                .string();
        std::fprintf(stderr, "Writing the real-size stand-in into %s\n", folder.c_str());
        // Both paths are wrapped in single quotes so that spaces in them survive the shell.
        const std::string command =
            "/usr/bin/python3 '" + generator + "' '" + folder.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "The stand-in could not be written\n");
            // Callers only ever get back a folder that the check or the generator accepted; any
            // failure ends the process here.
            std::abort();
        }
    }
    return folder;
}

AsrModels loadParakeetStandIn() {
    // As Quillo configures it, on the CPU.
    modelruntime::ModelConfiguration cpu = AsrModels::defaultConfiguration();
    cpu.computeUnits = modelruntime::ComputeUnits::cpuOnly;
    // A load failure also ends the process, after the error's description is printed to stderr.
    auto result = AsrModels::load(parakeetStandInFolder(), cpu, AsrModelVersion::v3,
                                  ParakeetEncoderPrecision::int8);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().description().c_str());
        std::abort();
    }
    return std::move(result).value();
}

std::vector<float> speechLikeNoise(int seconds) {
    // Seeding with the length makes each length reproducible: the same seconds always give the
    // same samples, e.g. 5 s gives the same 80000 values on every run.
    std::mt19937 random(static_cast<unsigned>(seconds));
    std::normal_distribution<float> level(0.0f, 0.1f);
    std::vector<float> samples(static_cast<std::size_t>(seconds) * 16000);
    for (float& sample : samples) {
        sample = level(random);
    }
    return samples;
}

std::vector<FeatureMap> encoderInputsFor(const AsrModels& m, const std::vector<float>& samples) {
    ASRConfig config;
    config.parallelChunkConcurrency = 1;
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    // Input no longer than kWindowSamples becomes one window over all of it; only longer input
    // follows ChunkProcessor's plan.
    if (samples.size() <= static_cast<std::size_t>(AsrManager::kWindowSamples)) {
        windows.emplace_back(0, samples.size());
    } else {
        for (const auto& chunk : ChunkProcessor(samples).plan(config)) {
            // Each window starts chunk.context samples before its chunk, so the encoder also gets
            // the left context; e.g. start 240000 with context 32000 gives a window from 208000 to
            // the chunk's end.
            windows.emplace_back(chunk.start - chunk.context, chunk.end);
        }
    }
    std::vector<FeatureMap> encoderInputs;
    for (const auto& [from, to] : windows) {
        auto audio =
            *MultiArray::create({1, static_cast<std::int64_t>(to - from)}, ElementType::float32);
        std::copy(samples.begin() + static_cast<long>(from),
                  samples.begin() + static_cast<long>(to), audio.dataAs<float>());
        auto length = *MultiArray::create({1}, ElementType::int64);
        // The preprocessor's length input is the window's sample count as a single int64 element.
        length.setValueAt(0, static_cast<double>(to - from));
        auto features =
            m.preprocessor->predict(FeatureMap{{"waveforms", audio}, {"waveforms_lens", length}});
        // One failed window empties the whole result, so an empty vector means failure, not
        // silence.
        if (!features) {
            return {};
        }
        // The preprocessor's features and their lengths become the encoder's audio_signal and
        // length inputs.
        encoderInputs.push_back(FeatureMap{{"audio_signal", *features->find("features")},
                                           {"length", *features->find("features_lens")}});
    }
    return encoderInputs;
}

bool encodeAll(const AsrModels& m, const std::vector<FeatureMap>& encoderInputs) {
    for (const FeatureMap& inputs : encoderInputs) {
        auto encoded = m.encoder->predict(inputs);
        if (!encoded) {
            return false;
        }
        // Only the output's size is kept observable, which stops the optimiser from dropping the
        // call; the encoded output is then discarded.
        benchmark::DoNotOptimize(encoded->size());
    }
    // An empty list of inputs also gives true.
    return true;
}

double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmHWM is the high-water mark of resident memory, and it is given in kB; e.g. 2048000 kB
        // gives 2000 MB.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;  // the line counts kB
        }
    }
    // If the file cannot be read or has no VmHWM line, the result is 0.
    return 0;
}

}  // namespace benchsupport
