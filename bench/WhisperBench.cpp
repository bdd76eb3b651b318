// The Whisper engine's own costs, on the tiny fixture folder (tests/fixtures/whisper):
//
//   BM_DecodeWindow        one window through TextDecoder::decodeText: the repetitive script,
//                          greedy, 220 positions after the prefilled start; per position
//                          the model call, reading the logits, sampling and writing the
//                          caches and masks;
//   BM_DecoderCallsOnly    the same 220 model calls alone, with the same inputs and output
//                          backings: the baseline the loop's own work is measured against;
//   BM_PreChunkMinute      voice activity and the pause search of preChunk over one minute
//                          of speech-like audio (pauses every few seconds);
//   BM_OnePassMinute       one sum of squares over the same minute: the cheapest possible
//                          look at every sample.
//
// The fixture decoder's call is tiny (a table lookup and a one-hot of the vocabulary), so
// the first ratio shows the loop's overhead against a model call that is itself cheap; a real
// decoder's call is orders of magnitude heavier.

#include "Sonabel/AudioProcessor.h"
#include "Sonabel/Sonabel.h"
#include "support/RatioMain.h"
#include "transcription/WhisperTranscriber.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace sonabel;

std::filesystem::path fixture() {
    const char* source = std::getenv("QUILLO_SOURCE_DIR");
    return std::filesystem::path(source ? source : QUILLO_SOURCE_DIR_DEFAULT) / "tests" /
           "fixtures" / "whisper" / "openai_whisper-tiny";
}

Sonabel& engine() {
    static std::unique_ptr<Sonabel> instance = [] {
        SonabelConfig config;
        config.modelFolder = fixture();
        config.computeOptions = ModelComputeOptions{ComputeUnits::cpuOnly, ComputeUnits::cpuOnly,
                                                    ComputeUnits::cpuOnly, ComputeUnits::cpuOnly};
        auto made = Sonabel::create(config);
        if (!made.ok()) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
            std::abort();
        }
        return std::move(made).value();
    }();
    return *instance;
}

modelruntime::MultiArray repetitiveWindow() {
    const std::vector<float> samples(48000, 5 / 64.0f);
    auto mel = engine().featureExtractor.logMelSpectrogram(*AudioProcessor::padOrTrim(samples));
    return *engine().audioEncoder.encodeFeatures(*mel);
}

DecodingOptions options() {
    DecodingOptions o;
    o.language = "ru";
    o.withoutTimestamps = true;
    o.suppressBlank = false;
    o.sampleLength = 224;
    return o;
}

constexpr int kPositions = 220;  // 223 loop positions minus the 3 prefilled ones

void BM_DecodeWindow(benchmark::State& state) {
    const auto encoded = repetitiveWindow();
    TextDecoder& decoder = engine().textDecoder;
    auto inputs = *decoder.prepareDecoderInputs({50258});
    (void)decoder.prefillDecoderInputs(inputs, options());
    const int prefilled = inputs.cacheLength.dataAs<std::int32_t>()[0];
    double predictions = 0;
    double reading = 0;
    double sampling = 0;
    double caching = 0;
    std::int64_t positions = 0;
    for (auto _ : state) {
        inputs.reset(prefilled, 224);
        GreedyTokenSampler sampler(0, 50257, 5);
        TranscriptionTimings timings;
        auto result = decoder.decodeText(encoded, inputs, sampler, options(), &timings);
        benchmark::DoNotOptimize(result.ok());
        predictions += timings.decodingPredictions;
        reading += timings.decodingFiltering;
        sampling += timings.decodingSampling;
        caching += timings.decodingKvCaching;
        positions += static_cast<std::int64_t>(timings.totalDecodingLoops);
    }
    state.SetItemsProcessed(positions);
    // Seconds per window inside the model calls, reading and filtering the logits, sampling,
    // and writing the caches and masks.
    state.counters["calls_s"] = benchmark::Counter(predictions, benchmark::Counter::kAvgIterations);
    state.counters["logits_s"] = benchmark::Counter(reading, benchmark::Counter::kAvgIterations);
    state.counters["sampling_s"] = benchmark::Counter(sampling, benchmark::Counter::kAvgIterations);
    state.counters["caches_s"] = benchmark::Counter(caching, benchmark::Counter::kAvgIterations);
}

void BM_DecoderCallsOnly(benchmark::State& state) {
    const auto encoded = repetitiveWindow();
    TextDecoder& decoder = engine().textDecoder;
    auto inputs = *decoder.prepareDecoderInputs({50258});
    (void)decoder.prefillDecoderInputs(inputs, options());
    modelruntime::FeatureMap features{{"input_ids", inputs.inputIds},
                                      {"cache_length", inputs.cacheLength},
                                      {"key_cache", inputs.keyCache},
                                      {"value_cache", inputs.valueCache},
                                      {"kv_cache_update_mask", inputs.kvCacheUpdateMask},
                                      {"encoder_output_embeds", encoded},
                                      {"decoder_key_padding_mask", inputs.decoderKeyPaddingMask}};
    modelruntime::PredictionOptions backings;
    backings.outputBackings["logits"] =
        *modelruntime::MultiArray::create({1, 1, 51865}, modelruntime::ElementType::float16);
    backings.outputBackings["key_cache_updates"] =
        *modelruntime::MultiArray::create({1, 8, 1, 1}, modelruntime::ElementType::float16);
    backings.outputBackings["value_cache_updates"] =
        *modelruntime::MultiArray::create({1, 8, 1, 1}, modelruntime::ElementType::float16);
    const auto& model = decoder.model();
    for (auto _ : state) {
        for (int position = 3; position < 3 + kPositions; ++position) {
            inputs.cacheLength.dataAs<std::int32_t>()[0] = position;
            auto out = model->predict(features, backings);
            benchmark::DoNotOptimize(out.ok());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

// A minute of speech-like audio: noise bursts of 1 to 4 s with pauses of 0.1 to 0.6 s.
const std::vector<float>& minute() {
    static const std::vector<float> samples = [] {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        std::uniform_int_distribution<int> speech(16000, 64000);
        std::uniform_int_distribution<int> pause(1600, 9600);
        std::vector<float> out;
        while (out.size() < 960000) {
            for (int i = speech(random); i > 0; --i)
                out.push_back(noise(random));
            out.insert(out.end(), static_cast<std::size_t>(pause(random)), 0.001f);
        }
        out.resize(960000);
        return out;
    }();
    return samples;
}

void BM_PreChunkMinute(benchmark::State& state) {
    const auto& samples = minute();
    for (auto _ : state) {
        auto pieces = WhisperTranscriber::preChunk(samples);
        benchmark::DoNotOptimize(pieces.data());
    }
}

void BM_OnePassMinute(benchmark::State& state) {
    const auto& samples = minute();
    for (auto _ : state) {
        double sum = 0;
        for (float v : samples)
            sum += static_cast<double>(v) * v;
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderCallsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreChunkMinute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnePassMinute)->Unit(benchmark::kMicrosecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_DecodeWindow", "BM_DecoderCallsOnly"},
                       {"BM_PreChunkMinute", "BM_OnePassMinute"}})
