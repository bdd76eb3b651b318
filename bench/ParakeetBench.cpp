// The Parakeet engine on the fixture set, whose models do next to no arithmetic, so the
// figures show what the engine itself costs around its model calls.
//
//   BM_DecodeWindow      one 188-frame window through the greedy decoder;
//   BM_ModelCallsOnly    the very same decoder-joint calls, made directly: the floor under
//                        the decoder. Their ratio is the decoder's own overhead per encoder
//                        frame relative to the model calls.
//   BM_Transcribe/S      S seconds of speech-like input through AsrManager (single pass for
//                        15 s, chunks beyond). Ratios against 15 s show whether the cost grows
//                        no faster than the audio (60 s: 4x the audio, 300 s: 20x).
//
// On a real-size stand-in of the public export (tools/make_parakeet_standin.py, written into
// the build tree on first use: about 0.6 G parameters, 8-bit matrix products):
//
//   BM_RealSizeRecognition/S  S seconds recognised by AsrManager (one chunk worker);
//   BM_RealSizeEncoder/S      the bare encoder calls on the very windows the recogniser
//                             encodes for that input, nothing else. Their ratio is the share
//                             of everything but the encoder (target: at most 1.10);
//   /2 against /15            2 s costs a fraction of 15 s (target: at most 0.2), which a
//                             window padded to a fixed length could not.
//   The counter peak_rss_MB is the process's peak resident memory once the stand-in set is
//   loaded (the tiny fixture beside it weighs nothing).
//
//   BM_ReleaseWait/S/H           the wait after release for S s: the whole recording (H = 0)
//                                against what the chunks recognised while held leave
//                                (H = 1); against BM_RealSizeRecognition/15 it shows the wait
//                                no longer grows with the dictation (at most one window);
//   BM_FirstRecognitionAfterLoad/W  the first 5 s recognised after a fresh load, without
//                                (W = 0) and with (W = 1) the engine's warm-up, against
//                                BM_RealSizeRecognition/5 (target: about 1); its counter
//                                first_over_later is the same comparison made inside each
//                                iteration, against the next recognition of that recogniser.
//
// Where the time besides the encoder goes:
//
//   BM_RealSizeDecoding/15        the greedy decoder alone on the encoder output of 15 s, with
//                                 its decoder-joint calls and tokens per encoder frame as
//                                 counters; against BM_RealSizeEncoder/15 it is the decoder's
//                                 share of the recognition;
//   BM_RealSizeDecoderJointCall   one decoder-joint call;
//   BM_DecoderJointThreads/N      the same call on a session with N threads of its own
//                                 (wall-clock and CPU time: what a second thread buys);
//   BM_DecoderJointWeightStream   one pass over as many bytes as that model's 8-bit weights.
//                                 A call cannot cost less: every call multiplies one row by
//                                 all of them, and 13 MB do not stay in a core's own caches.
//
// One runtime thread, CPU time of the whole process: the figures do not depend on how busy
// the machine's other cores are.

#include "ModelRuntime/Model.h"
#include "Tessaro/AsrManager.h"
#include "Tessaro/TdtDecoder.h"
#include "support/ParakeetStandIn.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

void useOneRuntimeThread() {
    modelruntime::RuntimeOptions options;
    options.sharedIntraOpThreads = 1;
    modelruntime::configureRuntime(options);
}

const AsrModels& models() {
    static const AsrModels loaded = [] {
        useOneRuntimeThread();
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
        auto h = decoder.decodeWithTimings(window, *m.decoderJoint, m.decoderJointFeatures,
                                           *decoderState);
        if (!h) {
            state.SkipWithError(h.error().description().c_str());
            return;
        }
        benchmark::DoNotOptimize(h->ySequence.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The inputs and output backings of one decoder-joint call, bound as the decoder binds them.
struct DecoderJointCall {
    MultiArray targets = *MultiArray::create({1, 1}, ElementType::int32);
    MultiArray length = *MultiArray::create({1}, ElementType::int32);
    ASRResultOr<TdtDecoderState> decoderState = TdtDecoderState::create(2);
    MultiArray pendingHidden = *MultiArray::create({2, 1, 640}, ElementType::float32);
    MultiArray pendingCell = *MultiArray::create({2, 1, 640}, ElementType::float32);
    MultiArray encoderStep = *MultiArray::create({1, 1024, 1}, ElementType::float32);
    FeatureMap inputs;
    modelruntime::PredictionOptions options;

    DecoderJointCall() {
        length.setValueAt(0, 1);
        inputs = {{"encoder_outputs", encoderStep},
                  {"targets", targets},
                  {"target_length", length},
                  {"input_states_1", decoderState->hiddenState},
                  {"input_states_2", decoderState->cellState}};
        options.outputBackings = {
            {"outputs", *MultiArray::create({1, 1, 1, 8198}, ElementType::float32)},
            {"output_states_1", pendingHidden},
            {"output_states_2", pendingCell}};
    }
};

// The decoder's calls for the window above: one decoder-joint call per frame, with the same
// inputs and output backings, the state kept after every token.
void BM_ModelCallsOnly(benchmark::State& state) {
    const AsrModels& m = models();
    DecoderJointCall c;
    for (auto _ : state) {
        c.targets.setValueAt(0, 8192);
        for (int t = 0; t < kFrames; ++t) {
            benchmark::DoNotOptimize(m.decoderJoint->predict(c.inputs, c.options).ok());
            if (symbolAt(t) != 0) {
                c.targets.setValueAt(0, 100 + symbolAt(t));
                benchmark::DoNotOptimize(
                    c.pendingHidden.copyInto(c.decoderState->hiddenState).ok());
                benchmark::DoNotOptimize(c.pendingCell.copyInto(c.decoderState->cellState).ok());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The timed loop of the recognition benchmarks: a fresh decoder state each time, as the
// application makes one per dictation.
void recogniseEveryIteration(benchmark::State& state, AsrManager& manager,
                             const std::vector<float>& samples) {
    for (auto _ : state) {
        auto decoderState = TdtDecoderState::create(2);
        auto result = manager.transcribe(samples, *decoderState);
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text.data());
    }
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
    recogniseEveryIteration(state, manager, samples);
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// ---- the real-size stand-in ----

std::filesystem::path standInFolder() {
    return benchsupport::parakeetStandInFolder();
}

struct StandIn {
    AsrModels models;
    double peakResidentMB = 0;
};

const StandIn& standIn() {
    static const StandIn loaded = [] {
        useOneRuntimeThread();
        AsrModels models = benchsupport::loadParakeetStandIn();
        return StandIn{std::move(models), benchsupport::peakResidentMegabytes()};
    }();
    return loaded;
}

std::vector<float> noise(int seconds) {
    return benchsupport::speechLikeNoise(seconds);
}

// CPU time of the whole process so far.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<FeatureMap> encoderInputsFor(const std::vector<float>& samples) {
    return benchsupport::encoderInputsFor(standIn().models, samples);
}

bool encodeAll(const std::vector<FeatureMap>& encoderInputs) {
    return benchsupport::encodeAll(standIn().models, encoderInputs);
}

// The counter over_bare_encoder is the ratio of BM_RealSizeRecognition to BM_RealSizeEncoder
// measured inside each iteration (the bare encoder runs untimed beside every recognition),
// so that load from outside, which drifts between two benchmarks run a minute apart, touches
// both sides alike.
void BM_RealSizeRecognition(benchmark::State& state) {
    const StandIn& set = standIn();
    const auto samples = noise(static_cast<int>(state.range(0)));
    const std::vector<FeatureMap> encoderInputs = encoderInputsFor(samples);
    ASRConfig config;
    config.parallelChunkConcurrency = 1;
    AsrManager manager(config, set.models);
    double recognitionSeconds = 0;
    double encoderSeconds = 0;
    for (auto _ : state) {
        auto decoderState = TdtDecoderState::create(2);
        const double start = processSeconds();
        auto result = manager.transcribe(samples, *decoderState);
        recognitionSeconds += processSeconds() - start;
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text.data());
        state.PauseTiming();
        const double encoderStart = processSeconds();
        if (encoderInputs.empty() || !encodeAll(encoderInputs)) {
            state.SkipWithError("The bare encoder failed");
            return;
        }
        encoderSeconds += processSeconds() - encoderStart;
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = set.peakResidentMB;
    state.counters["over_bare_encoder"] =
        encoderSeconds > 0 ? recognitionSeconds / encoderSeconds : 0;
}

// The encoder alone, on the features of each window the recogniser would encode, computed
// before timing starts.
void BM_RealSizeEncoder(benchmark::State& state) {
    const std::vector<FeatureMap> encoderInputs =
        encoderInputsFor(noise(static_cast<int>(state.range(0))));
    if (encoderInputs.empty()) {
        state.SkipWithError("The preprocessor failed");
        return;
    }
    for (auto _ : state) {
        if (!encodeAll(encoderInputs)) {
            state.SkipWithError("The encoder failed");
            return;
        }
    }
}

// Where the decoding time goes on the stand-in: the greedy decoder alone on the encoder
// output of S seconds (computed before timing), counting its decoder-joint calls and tokens.
class CountingStep final : public TdtStep {
public:
    explicit CountingStep(TdtStep& inner) : inner_(inner) {}
    ASRResultOr<Answer> joint(const EncoderFrameView& view, int frame) override {
        ++calls;
        return inner_.joint(view, frame);
    }
    ASRResultOr<void> acceptToken(int token) override { return inner_.acceptToken(token); }
    long calls = 0;

private:
    TdtStep& inner_;
};

void BM_RealSizeDecoding(benchmark::State& state) {
    const StandIn& set = standIn();
    const AsrModels& m = set.models;
    const auto samples = noise(static_cast<int>(state.range(0)));
    auto audio =
        *MultiArray::create({1, static_cast<std::int64_t>(samples.size())}, ElementType::float32);
    std::copy(samples.begin(), samples.end(), audio.dataAs<float>());
    auto length = *MultiArray::create({1}, ElementType::int64);
    length.setValueAt(0, static_cast<double>(samples.size()));
    auto features =
        m.preprocessor->predict(FeatureMap{{"waveforms", audio}, {"waveforms_lens", length}});
    if (!features) {
        state.SkipWithError(features.error().description().c_str());
        return;
    }
    auto encoded = m.encoder->predict(FeatureMap{{"audio_signal", *features->find("features")},
                                                 {"length", *features->find("features_lens")}});
    if (!encoded) {
        state.SkipWithError(encoded.error().description().c_str());
        return;
    }
    auto frames = AsrManager::encoderSequenceLength(encoded->find("encoded_lengths"));
    TdtWindow window;
    window.encoderOutput = *encoded->find("outputs");
    window.encoderSequenceLength = *frames;
    window.actualAudioFrames =
        (static_cast<int>(samples.size()) + AsrManager::kSamplesPerFrame - 1) /
        AsrManager::kSamplesPerFrame;
    ASRConfig config;
    config.tdtConfig.blankId = blankId(m.version);
    config.encoderHiddenSize = encoderHiddenSize(m.version);
    const TdtDecoderV3 decoder(config);
    long calls = 0;
    long tokens = 0;
    for (auto _ : state) {
        auto decoderState = TdtDecoderState::create(2);
        auto step = DecoderJointStep::make(*m.decoderJoint, m.decoderJointFeatures, *decoderState,
                                           config.encoderHiddenSize, config.tdtConfig.blankId);
        if (!step) {
            state.SkipWithError(step.error().description().c_str());
            return;
        }
        CountingStep counting(**step);
        auto h = decoder.decodeWithTimings(window, counting, *decoderState);
        if (!h) {
            state.SkipWithError(h.error().description().c_str());
            return;
        }
        calls += counting.calls;
        tokens += static_cast<long>(h->ySequence.size());
    }
    const double framesDecoded =
        static_cast<double>(window.actualAudioFrames) * static_cast<double>(state.iterations());
    state.counters["joint_calls_per_frame"] = static_cast<double>(calls) / framesDecoded;
    state.counters["tokens_per_frame"] = static_cast<double>(tokens) / framesDecoded;
}

// The wait after release for S seconds of speech on the stand-in: /S/0 recognises the whole
// recording after release (as every dictation did before recognition while held), /S/1 only
// what the chunks recognised while the key was held leave (the recorder gives 2 s more at
// every look, the release brings the last second). The held work is done before timing
// starts, as it is done while the user speaks. The counter chunks_kept is how many chunks
// the release took as they were.
void BM_ReleaseWait(benchmark::State& state) {
    const StandIn& set = standIn();
    const auto samples = noise(static_cast<int>(state.range(0)));
    const bool whileHeld = state.range(1) != 0;
    ASRConfig config;
    config.parallelChunkConcurrency = 1;
    AsrManager manager(config, set.models);
    HeldChunks held;
    for (std::size_t n = 32000; whileHeld && n + 16000 <= samples.size(); n += 32000) {
        const std::vector<float> soFar(samples.begin(), samples.begin() + static_cast<long>(n));
        if (auto settled = manager.recogniseSettledChunks(soFar, held); !settled) {
            state.SkipWithError(settled.error().description().c_str());
            return;
        }
    }
    for (auto _ : state) {
        auto decoderState = TdtDecoderState::create(2);
        auto result = whileHeld ? manager.transcribe(samples, *decoderState, held)
                                : manager.transcribe(samples, *decoderState);
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text.data());
    }
    state.counters["chunks_kept"] = static_cast<double>(held.reused);
}

// The first recognition of 5 s after the stand-in set is loaded afresh: /0 straight after
// loading, /1 after the warm-up the engine runs when it loads.
// Against BM_RealSizeRecognition/5 (a recogniser that has long been running) it is what the
// first dictation pays extra. Loading, warming up and releasing the set are not timed. The
// counter first_over_later compares the first recognition with the very next one of the
// same recogniser in the same iteration, which the machine's other load touches alike.
void BM_FirstRecognitionAfterLoad(benchmark::State& state) {
    standIn();  // writes the stand-in when it is missing
    const auto samples = noise(5);
    std::unique_ptr<AsrManager> manager;
    double firstSeconds = 0;
    double laterSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Freeing the last set's 600 MB is no part of anyone's dictation.
        manager.reset();
        modelruntime::ModelConfiguration cpu;
        cpu.computeUnits = modelruntime::ComputeUnits::cpuOnly;
        auto models = AsrModels::load(standInFolder(), cpu, AsrModelVersion::v3,
                                      ParakeetEncoderPrecision::int8);
        if (!models) {
            state.SkipWithError(models.error().description().c_str());
            return;
        }
        ASRConfig config;
        config.parallelChunkConcurrency = 1;
        manager = std::make_unique<AsrManager>(config, std::move(models).value());
        if (state.range(0) != 0) {
            if (auto warmed = manager->warmUp(); !warmed) {
                state.SkipWithError(warmed.error().description().c_str());
                return;
            }
        }
        auto decoderState = TdtDecoderState::create(2);
        const double firstStart = processSeconds();
        state.ResumeTiming();
        auto result = manager->transcribe(samples, *decoderState);
        state.PauseTiming();
        firstSeconds += processSeconds() - firstStart;
        if (!result) {
            state.SkipWithError(result.error().description().c_str());
            return;
        }
        auto laterState = TdtDecoderState::create(2);
        const double laterStart = processSeconds();
        auto later = manager->transcribe(samples, *laterState);
        laterSeconds += processSeconds() - laterStart;
        if (!later || later->text != result->text) {
            state.SkipWithError("The later recognition differs from the first");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["first_over_later"] = laterSeconds > 0 ? firstSeconds / laterSeconds : 0;
}

// Decoder-joint calls as the decoder makes them: a new frame and a new token every time.
void callEveryIteration(benchmark::State& state, const modelruntime::Model& decoderJoint) {
    DecoderJointCall c;
    // Frames the decoder would see, made before timing; one is copied in per call as the
    // decoder does.
    std::mt19937 random(7);
    std::normal_distribution<float> level(0.0f, 1.0f);
    std::vector<float> frames(64 * 1024);
    for (float& value : frames) {
        value = level(random);
    }
    int call = 0;
    for (auto _ : state) {
        std::copy_n(frames.begin() + (call % 64) * 1024, 1024, c.encoderStep.dataAs<float>());
        c.targets.setValueAt(0, (call * 97) % 8192);
        ++call;
        auto output = decoderJoint.predict(c.inputs, c.options);
        if (!output) {
            state.SkipWithError(output.error().description().c_str());
            return;
        }
    }
}

// One decoder-joint call of the stand-in, as the decoder makes it.
void BM_RealSizeDecoderJointCall(benchmark::State& state) {
    callEveryIteration(state, *standIn().models.decoderJoint);
}

// The same call on a session of its own with N runtime threads: whether a model this small
// gains from a second thread or loses to waking it. Time is wall-clock, CPU the process's;
// the other benchmarks run everything on one shared thread.
void BM_DecoderJointThreads(benchmark::State& state) {
    standIn();  // writes the stand-in when it is missing
    modelruntime::ModelConfiguration own;
    own.computeUnits = modelruntime::ComputeUnits::cpuOnly;
    own.intraOpThreads = static_cast<int>(state.range(0));
    auto model = modelruntime::Model::load(standInFolder() / "decoder_joint-model.int8.onnx", own);
    if (!model) {
        state.SkipWithError(model.error().description().c_str());
        return;
    }
    callEveryIteration(state, **model);
}

// The floor under that call: one pass over as many bytes as the stand-in's 8-bit
// decoder-joint weights (LSTM 4 x 640 x 2560, joint 1024 x 640 + 640 x 640 + 640 x 8198),
// which every call must stream in full from beyond the core's own caches.
void BM_DecoderJointWeightStream(benchmark::State& state) {
    constexpr std::size_t kWeightBytes = 4 * 640 * 2560 + 1024 * 640 + 640 * 640 + 640 * 8198;
    using Lanes = std::uint64_t __attribute__((vector_size(16)));
    std::vector<Lanes> weights(kWeightBytes / sizeof(Lanes));
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i] = Lanes{i, ~i};
    }
    for (auto _ : state) {
        Lanes a{}, b{}, c{}, d{};
        for (std::size_t i = 0; i + 4 <= weights.size(); i += 4) {
            a += weights[i];
            b += weights[i + 1];
            c += weights[i + 2];
            d += weights[i + 3];
        }
        benchmark::DoNotOptimize(a + b + c + d);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kWeightBytes));
}

BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelCallsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transcribe)->Arg(15)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);
// The recording lengths (seconds) at which a whole recognition is set against its encoder
// alone: both run over the same list, so that each pair below compares like with like.
void overRealSizeLengths(benchmark::internal::Benchmark* b) {
    for (const int seconds : {2, 5, 10, 15, 60}) {
        b->Arg(seconds);
    }
    b->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RealSizeEncoder)->Apply(overRealSizeLengths);
BENCHMARK(BM_RealSizeRecognition)->Apply(overRealSizeLengths);
BENCHMARK(BM_ReleaseWait)
    ->ArgsProduct({{5, 20, 40, 70}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRecognitionAfterLoad)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealSizeDecoding)->Arg(15)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealSizeDecoderJointCall)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecoderJointThreads)
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecoderJointWeightStream)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

QUILLO_BENCHMARK_MAIN(
    {{"BM_DecodeWindow", "BM_ModelCallsOnly"},
     {"BM_Transcribe/60", "BM_Transcribe/15"},
     {"BM_Transcribe/300", "BM_Transcribe/15"},
     {"BM_RealSizeRecognition/2/process_time", "BM_RealSizeEncoder/2/process_time"},
     {"BM_RealSizeRecognition/5/process_time", "BM_RealSizeEncoder/5/process_time"},
     {"BM_RealSizeRecognition/10/process_time", "BM_RealSizeEncoder/10/process_time"},
     {"BM_RealSizeRecognition/15/process_time", "BM_RealSizeEncoder/15/process_time"},
     {"BM_RealSizeRecognition/60/process_time", "BM_RealSizeEncoder/60/process_time"},
     {"BM_RealSizeRecognition/2/process_time", "BM_RealSizeRecognition/15/process_time"},
     {"BM_RealSizeDecoding/15/process_time", "BM_RealSizeEncoder/15/process_time"},
     {"BM_ReleaseWait/5/1/process_time", "BM_ReleaseWait/5/0/process_time"},
     {"BM_ReleaseWait/20/1/process_time", "BM_ReleaseWait/20/0/process_time"},
     {"BM_ReleaseWait/40/1/process_time", "BM_ReleaseWait/40/0/process_time"},
     {"BM_ReleaseWait/70/1/process_time", "BM_ReleaseWait/70/0/process_time"},
     {"BM_ReleaseWait/20/1/process_time", "BM_RealSizeRecognition/15/process_time"},
     {"BM_ReleaseWait/40/1/process_time", "BM_RealSizeRecognition/15/process_time"},
     {"BM_ReleaseWait/70/1/process_time", "BM_RealSizeRecognition/15/process_time"},
     {"BM_FirstRecognitionAfterLoad/0/iterations:3/process_time",
      "BM_RealSizeRecognition/5/process_time"},
     {"BM_FirstRecognitionAfterLoad/1/iterations:3/process_time",
      "BM_RealSizeRecognition/5/process_time"},
     {"BM_RealSizeDecoderJointCall/process_time", "BM_DecoderJointWeightStream/process_time"},
     {"BM_DecoderJointThreads/2/process_time", "BM_DecoderJointThreads/1/process_time"}})
