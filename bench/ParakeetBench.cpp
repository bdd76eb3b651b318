// The Parakeet engine on the fixture set, whose models do next to no arithmetic, so the
// figures show what the engine itself costs around its model calls.
//
//   BM_DecodeWindow      one 188-frame window through the greedy decoder;
//   BM_ModelCallsOnly    the very same joint and prediction-network calls, made directly:
//                        the floor under the decoder. Their ratio is the decoder's own
//                        overhead per encoder frame relative to the model calls.
//   BM_Transcribe/S      S seconds of speech-like input through AsrManager (single pass for
//                        15 s, chunks beyond). Ratios against 15 s show whether the cost grows
//                        no faster than the audio (60 s: 4x the audio, 300 s: 20x).
//
// Everything runs on the calling thread (one runtime thread, one chunk worker), so CPU time
// is the whole cost.

#include "ModelRuntime/Model.h"
#include "Tessaro/AsrManager.h"
#include "Tessaro/TdtDecoder.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tessaro;
using modelruntime::ElementType;
using modelruntime::FeatureMap;
using modelruntime::MultiArray;

constexpr int kFrames = 188;

std::filesystem::path fixtureSet() {
    const char* source = std::getenv("QUILLO_SOURCE_DIR");
    return std::filesystem::path(source ? source : QUILLO_SOURCE_DIR_DEFAULT) / "tests" /
           "fixtures" / "parakeet-tdt-0.6b-v3";
}

// Symbol of frame f: a word every third frame, silence between (the fixture's encoding).
int symbolAt(int frame) {
    return frame % 3 == 0 ? 1 + (frame / 3) % 28 : 0;
}

const AsrModels& models() {
    static const AsrModels loaded = [] {
        modelruntime::RuntimeOptions options;
        options.sharedIntraOpThreads = 1;
        modelruntime::configureRuntime(options);
        // A private copy: the loader removes a folder it fails to load from.
        const auto root =
            std::filesystem::temp_directory_path() / ("quillo-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "parakeet-tdt-0.6b-v3");
        std::filesystem::copy(fixtureSet(), root / "parakeet-tdt-0.6b-v3",
                              std::filesystem::copy_options::recursive);
        modelruntime::ModelConfiguration cpu;
        cpu.computeUnits = modelruntime::ComputeUnits::cpuOnly;
        auto result = AsrModels::load(root / "parakeet-tdt-0.6b-v3", cpu, AsrModelVersion::v3,
                                      ParakeetEncoderPrecision::int8);
        std::filesystem::remove_all(root);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().description().c_str());
            std::abort();
        }
        return std::move(result).value();
    }();
    return loaded;
}

MultiArray encoderOutput() {
    auto array = MultiArray::create({1, 1024, kFrames}, ElementType::float32);
    for (int t = 0; t < kFrames; ++t) {
        array->setValue({0, symbolAt(t), t}, 1.0);
    }
    return *array;
}

void BM_DecodeWindow(benchmark::State& state) {
    const AsrModels& m = models();
    TdtWindow window;
    window.encoderOutput = encoderOutput();
    window.encoderSequenceLength = kFrames;
    window.actualAudioFrames = kFrames;
    window.isLastChunk = false;
    const TdtDecoderV3 decoder{ASRConfig{}};
    auto decoderState = TdtDecoderState::create(2);
    for (auto _ : state) {
        decoderState->reset();
        auto h = decoder.decodeWithTimings(window, *m.decoder, *m.joint, *decoderState);
        if (!h) {
            state.SkipWithError(h.error().description().c_str());
            return;
        }
        benchmark::DoNotOptimize(h->ySequence.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The decoder's calls for the window above: one joint call per frame, and a prediction-network
// call at the start and after every token, with the same inputs and output backings.
void BM_ModelCallsOnly(benchmark::State& state) {
    const AsrModels& m = models();
    auto targets = *MultiArray::create({1, 1}, ElementType::int32);
    auto length = *MultiArray::create({1}, ElementType::int32);
    length.setValueAt(0, 1);
    auto decoderState = TdtDecoderState::create(2);
    auto encoderStep = *MultiArray::create({1, 1024, 1}, ElementType::float32);
    auto decoderStep = *MultiArray::create({1, 640, 1}, ElementType::float32);
    const FeatureMap predictorInputs{{"targets", targets},
                                     {"target_length", length},
                                     {"h_in", decoderState->hiddenState},
                                     {"c_in", decoderState->cellState}};
    modelruntime::PredictionOptions predictorOptions;
    predictorOptions.outputBackings = {{"h_out", decoderState->hiddenState},
                                       {"c_out", decoderState->cellState}};
    const ReusableJointInputProvider jointInputs(encoderStep, decoderStep);
    modelruntime::PredictionOptions jointOptions;
    jointOptions.outputBackings = {
        {"token_id", *MultiArray::create({1, 1, 1}, ElementType::int32)},
        {"token_prob", *MultiArray::create({1, 1, 1}, ElementType::float32)},
        {"duration", *MultiArray::create({1, 1, 1}, ElementType::int32)}};
    for (auto _ : state) {
        targets.setValueAt(0, 8192);
        benchmark::DoNotOptimize(m.decoder->predict(predictorInputs, predictorOptions).ok());
        for (int t = 0; t < kFrames; ++t) {
            benchmark::DoNotOptimize(m.joint->predict(jointInputs, jointOptions).ok());
            if (symbolAt(t) != 0) {
                targets.setValueAt(0, 100 + symbolAt(t));
                benchmark::DoNotOptimize(
                    m.decoder->predict(predictorInputs, predictorOptions).ok());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Transcribe(benchmark::State& state) {
    const auto seconds = static_cast<int>(state.range(0));
    const int frames = seconds * 16000 / 1280;
    std::vector<float> samples(static_cast<std::size_t>(frames) * 1280, 0.0f);
    for (int f = 0; f + 10 < frames; ++f) {
        std::fill_n(samples.begin() + f * 1280, 1280, static_cast<float>(symbolAt(f)) / 64.0f);
    }
    ASRConfig config;
    config.parallelChunkConcurrency = 1;
    AsrManager manager(config, models());
    for (auto _ : state) {
        auto decoderState = TdtDecoderState::create(2);
        auto result = manager.transcribe(samples, *decoderState);
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text.data());
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelCallsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transcribe)->Arg(15)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_DecodeWindow", "BM_ModelCallsOnly"},
                       {"BM_Transcribe/60", "BM_Transcribe/15"},
                       {"BM_Transcribe/300", "BM_Transcribe/15"}})
