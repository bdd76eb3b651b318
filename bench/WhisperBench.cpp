// The Whisper engine's own costs, on the tiny fixture model (tests/fixtures/whisper-onnx):
//
//   BM_DecodeWindow        one window through TextDecoder::decodeText: the repetitive script,
//                          greedy, 223 positions from the start; per position the model
//                          call, reading the logits, sampling and keeping the cache;
//   BM_DecoderCallsOnly    the same 223 model calls alone, with the same inputs and the cache
//                          passed on the same way: the baseline the loop's own work is
//                          measured against;
//   BM_PreChunkMinute      voice activity and the pause search of preChunk over one minute
//                          of speech-like audio (pauses every few seconds);
//   BM_OnePassMinute       one sum of squares over the same minute: the cheapest possible
//                          look at every sample;
//   BM_LogMel30s           the log-mel features of a 30 s window (80 bands): framing,
//                          windowing, the transforms, the mel filters, log10 and the clamp;
//   BM_FftwPass30s         the same 3000 frames copied and transformed by the same FFTW
//                          plan, nothing else: the floor the features are measured against.
//
//   BM_StandInRecognition  a 5 s utterance recognised by the engine on a real-size stand-in
//                          of whisper-small in the export layout (random weights, about 700 MB,
//                          written into the build tree by tools/whisper_standin.py when
//                          missing): features, the encoder, and the merged decoder token by
//                          token until its end token (about 28 positions);
//   BM_StandInCallsOnly    the same encoder call and the same decoder calls, with the same
//                          inputs, fed straight to the runtime: the floor of the recognition.
//                          The counter loop_us_per_token of the first is the loop's own time
//                          per position (recognition minus the calls, over the positions).
//
// The fixture decoder's call is small (a table lookup over its cache), so
// the first ratio shows the loop's overhead against a model call that is itself cheap; a real
// decoder's call is orders of magnitude heavier.

#include "Sonabel/AudioProcessor.h"
#include "Sonabel/LogMelSpectrogram.h"
#include "Sonabel/Sonabel.h"
#include "support/RatioMain.h"
#include "transcription/WhisperTranscriber.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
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
           "fixtures" / "whisper-onnx";
}

// The engine on `folder`, on the CPU; a benchmark cannot go on without it.
std::unique_ptr<Sonabel> cpuEngine(const std::filesystem::path& folder) {
    SonabelConfig config;
    config.modelFolder = folder;
    config.computeOptions = ModelComputeOptions{ComputeUnits::cpuOnly, ComputeUnits::cpuOnly};
    auto made = Sonabel::create(config);
    if (!made.ok()) {
        std::fprintf(stderr, "%s\n", made.error().message.c_str());
        std::abort();
    }
    return std::move(made).value();
}

Sonabel& engine() {
    static const std::unique_ptr<Sonabel> instance = cpuEngine(fixture());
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

// The merged decoder's calls for the tokens `fed`, straight to the runtime, its cache passed
// on as the decoding loop passes it: the self-attention entries of every step, the
// cross-attention entries of the first.
void feedMergedDecoder(const modelruntime::Model& decoder, const modelruntime::MultiArray& encoded,
                       const std::vector<int>& fed, int layers, int heads) {
    const char* parts[] = {"decoder.key", "decoder.value", "encoder.key", "encoder.value"};
    std::vector<modelruntime::MultiArray> past;
    for (int i = 0; i < layers * 4; ++i) {
        past.push_back(*modelruntime::MultiArray::create({1, heads, 0, 64},
                                                         modelruntime::ElementType::float32));
    }
    auto ids = *modelruntime::MultiArray::create({1, 1}, modelruntime::ElementType::int64);
    auto branch = *modelruntime::MultiArray::create({1}, modelruntime::ElementType::boolean);
    modelruntime::FeatureMap inputs{
        {"input_ids", ids}, {"use_cache_branch", branch}, {"encoder_hidden_states", encoded}};
    for (std::size_t position = 0; position < fed.size(); ++position) {
        ids.dataAs<std::int64_t>()[0] = fed[position];
        branch.dataAs<std::uint8_t>()[0] = position > 0 ? 1 : 0;
        for (int i = 0; i < layers; ++i) {
            for (int part = 0; part < 4; ++part) {
                inputs.set("past_key_values." + std::to_string(i) + "." + parts[part],
                           past[i * 4 + part]);
            }
        }
        auto out = decoder.predict(inputs);
        for (int i = 0; i < layers; ++i) {
            for (int part = 0; part < 4; ++part) {
                if (position == 0 || part < 2) {
                    past[i * 4 + part] =
                        *out->find("present." + std::to_string(i) + "." + parts[part]);
                }
            }
        }
        benchmark::DoNotOptimize(out->find("logits")->data());
    }
}

void BM_DecodeWindow(benchmark::State& state) {
    const auto encoded = repetitiveWindow();
    TextDecoder& decoder = engine().textDecoder;
    auto inputs = *decoder.prepareDecoderInputs({50258});
    (void)decoder.prefillDecoderInputs(inputs, options());
    double predictions = 0;
    double reading = 0;
    double sampling = 0;
    double caching = 0;
    std::int64_t positions = 0;
    for (auto _ : state) {
        inputs.reset(0, 224);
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
    // and keeping the cache.
    state.counters["calls_s"] = benchmark::Counter(predictions, benchmark::Counter::kAvgIterations);
    state.counters["logits_s"] = benchmark::Counter(reading, benchmark::Counter::kAvgIterations);
    state.counters["sampling_s"] = benchmark::Counter(sampling, benchmark::Counter::kAvgIterations);
    state.counters["caches_s"] = benchmark::Counter(caching, benchmark::Counter::kAvgIterations);
}

void BM_DecoderCallsOnly(benchmark::State& state) {
    const auto encoded = repetitiveWindow();
    TextDecoder& decoder = engine().textDecoder;
    // What the loop feeds the decoder for this window: its tokens up to (not including) the
    // end token.
    auto inputs = *decoder.prepareDecoderInputs({50258});
    (void)decoder.prefillDecoderInputs(inputs, options());
    GreedyTokenSampler sampler(0, 50257, 5);
    auto result = decoder.decodeText(encoded, inputs, sampler, options());
    if (!result.ok()) {
        state.SkipWithError(result.error().message.c_str());
        return;
    }
    std::vector<int> fed = result->tokens;
    fed.pop_back();
    for (auto _ : state) {
        feedMergedDecoder(*decoder.model(), encoded, fed, 2, 6);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fed.size()));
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

void BM_LogMel30s(benchmark::State& state) {
    const std::vector<float> samples(minute().begin(), minute().begin() + 480000);
    const LogMelSpectrogram features(80);
    std::vector<float> out(80 * LogMelSpectrogram::kFrames);
    for (auto _ : state) {
        features.compute(samples, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_FftwPass30s(benchmark::State& state) {
    const std::vector<float> samples(minute().begin(), minute().begin() + 480000 + 400);
    constexpr int n = LogMelSpectrogram::kFftLength;
    float* frame = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    auto* spectrum =
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * LogMelSpectrogram::kBins));
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, frame, spectrum, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int t = 0; t < LogMelSpectrogram::kFrames; ++t) {
            std::copy_n(
                samples.data() + static_cast<std::size_t>(t) * LogMelSpectrogram::kHopLength, n,
                frame);
            fftwf_execute_dft_r2c(plan, frame, spectrum);
            benchmark::DoNotOptimize(spectrum[0][0]);
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    fftwf_free(frame);
}

std::filesystem::path standInFolder() {
    const char* build = std::getenv("QUILLO_BINARY_DIR");
    const auto folder = std::filesystem::path(build ? build : QUILLO_BINARY_DIR_DEFAULT) / "bench" /
                        "whisper-small-standin";
    if (!std::filesystem::exists(folder / "onnx" / "decoder_model_merged.onnx_data")) {
        const char* source = std::getenv("QUILLO_SOURCE_DIR");
        const std::string command =
            "/usr/bin/python3 '" +
            (std::filesystem::path(source ? source : QUILLO_SOURCE_DIR_DEFAULT) / "tools" /
             "whisper_standin.py")
                .string() +
            "' '" + folder.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not write the stand-in: %s\n", command.c_str());
            std::abort();
        }
    }
    return folder;
}

Sonabel& standIn() {
    static const std::unique_ptr<Sonabel> instance = cpuEngine(standInFolder());
    return *instance;
}

// The application's decode pass with its punctuation prompt's thresholds (none), so that
// one pass is one window decoded once.
DecodingOptions standInOptions() {
    DecodingOptions o;
    o.language = "ru";
    o.temperatureFallbackCount = 3;
    o.withoutTimestamps = true;
    o.skipSpecialTokens = true;
    o.suppressBlank = false;
    o.sampleLength = 224;
    o.compressionRatioThreshold.reset();
    o.logProbThreshold.reset();
    o.firstTokenLogProbThreshold.reset();
    o.noSpeechThreshold.reset();
    o.concurrentWorkerCount = 0;
    o.chunkingStrategy = ChunkingStrategy::vad;
    return o;
}

std::vector<float> utterance() {
    return {minute().begin(), minute().begin() + 80000};
}

void BM_StandInRecognition(benchmark::State& state) {
    Sonabel& engine = standIn();
    const auto samples = utterance();
    double calls = 0;
    double positions = 0;
    double total = 0;
    for (auto _ : state) {
        auto results = engine.transcribe(samples, standInOptions());
        if (!results.ok()) {
            state.SkipWithError(results.error().message.c_str());
            return;
        }
        const auto& timings = results->front().timings;
        calls += timings.encoding + timings.decodingPredictions;
        positions += timings.totalDecodingLoops;
        total += timings.fullPipeline;
    }
    state.counters["positions"] = benchmark::Counter(positions, benchmark::Counter::kAvgIterations);
    state.counters["loop_us_per_token"] = (total - calls) * 1e6 / std::max(1.0, positions);
}

void BM_StandInCallsOnly(benchmark::State& state) {
    Sonabel& engine = standIn();
    const auto samples = utterance();
    // What the recognition fed the decoder: its tokens up to (not including) the end.
    auto results = engine.transcribe(samples, standInOptions());
    if (!results.ok() || results->front().segments.empty()) {
        state.SkipWithError("the stand-in recognised nothing");
        return;
    }
    std::vector<int> fed = results->front().segments.front().tokens;
    fed.pop_back();
    auto padded = AudioProcessor::padOrTrim(samples);
    auto features = engine.featureExtractor.logMelSpectrogram(*padded);
    const auto& encoder = *engine.audioEncoder.model();
    const auto& decoder = *engine.textDecoder.model();
    for (auto _ : state) {
        auto encoded = encoder.predict(modelruntime::FeatureMap{{"input_features", *features}});
        feedMergedDecoder(decoder, *encoded->find("last_hidden_state"), fed, 12, 12);
    }
    state.counters["positions"] = static_cast<double>(fed.size());
}

BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderCallsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreChunkMinute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnePassMinute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogMel30s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwPass30s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandInRecognition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StandInCallsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_DecodeWindow", "BM_DecoderCallsOnly"},
                       {"BM_PreChunkMinute", "BM_OnePassMinute"},
                       {"BM_LogMel30s", "BM_FftwPass30s"},
                       {"BM_StandInRecognition/iterations:3", "BM_StandInCallsOnly/iterations:3"}})
