// What the model runtime adds to one prediction of the tiny decoder and joint models (whose
// own work is a handful of element-wise operations, so the figures are nearly all overhead):
//
//   BM_*RawOrt      the same prediction straight through ONNX Runtime, with outputs
//                   preallocated: the floor any wrapper stands on;
//   BM_*Backed      through Model::predict with output backings (how the decoder runs);
//   BM_*Unbacked    through Model::predict without backings, copying the new state back
//                   into the caller's arrays as a caller without backings must.
//
// All sessions run on one intra-op thread so that the comparison is of call overhead only.

#include "ModelRuntime/Model.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace modelruntime;

std::filesystem::path fixture(const char* model) {
    const char* source = std::getenv("QUILLO_SOURCE_DIR");
    return std::filesystem::path(source ? source : QUILLO_SOURCE_DIR_DEFAULT) / "tests" /
           "fixtures" / "runtime" / model;
}

std::shared_ptr<Model> load(const char* model) {
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuOnly;
    configuration.intraOpThreads = 1;
    auto loaded = Model::load(fixture(model), configuration);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
        std::abort();
    }
    return *loaded;
}

MultiArray make(MultiArray::Shape shape, ElementType type) {
    return *MultiArray::create(std::move(shape), type);
}

struct DecoderInputs {
    MultiArray targets = make({1, 1}, ElementType::int32);
    MultiArray length = make({1}, ElementType::int32);
    MultiArray hidden = make({2, 1, 640}, ElementType::float32);
    MultiArray cell = make({2, 1, 640}, ElementType::float32);
    FeatureMap features;
    DecoderInputs() {
        length.setValueAt(0, 1);
        targets.setValueAt(0, 7);
        features = FeatureMap{
            {"targets", targets}, {"target_length", length}, {"h_in", hidden}, {"c_in", cell}};
    }
};

struct JointInputs {
    MultiArray encoderStep = make({1, 1024, 1}, ElementType::float32);
    MultiArray decoderStep = make({1, 640, 1}, ElementType::float32);
    MultiArray token = make({1, 1, 1}, ElementType::int32);
    MultiArray probability = make({1, 1, 1}, ElementType::float32);
    MultiArray duration = make({1, 1, 1}, ElementType::int32);
    FeatureMap features;
    JointInputs() {
        encoderStep.setValue({0, 3, 0}, 1.0);
        features = FeatureMap{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
    }
};

void BM_DecoderBacked(benchmark::State& state) {
    auto decoder = load("Decoder.onnx");
    DecoderInputs in;
    PredictionOptions options;
    options.outputBackings = {{"h_out", in.hidden}, {"c_out", in.cell}};
    for (auto _ : state) {
        auto out = decoder->predict(in.features, options);
        benchmark::DoNotOptimize(out.ok());
    }
}
BENCHMARK(BM_DecoderBacked);

void BM_DecoderUnbacked(benchmark::State& state) {
    auto decoder = load("Decoder.onnx");
    DecoderInputs in;
    for (auto _ : state) {
        auto out = decoder->predict(in.features);
        (void)out->find("h_out")->copyInto(in.hidden);
        (void)out->find("c_out")->copyInto(in.cell);
    }
}
BENCHMARK(BM_DecoderUnbacked);

void BM_JointBacked(benchmark::State& state) {
    auto joint = load("JointDecision.onnx");
    JointInputs in;
    PredictionOptions options;
    options.outputBackings = {
        {"token_id", in.token}, {"token_prob", in.probability}, {"duration", in.duration}};
    for (auto _ : state) {
        auto out = joint->predict(in.features, options);
        benchmark::DoNotOptimize(in.token.dataAs<int>()[0]);
    }
}
BENCHMARK(BM_JointBacked);

void BM_JointUnbacked(benchmark::State& state) {
    auto joint = load("JointDecision.onnx");
    JointInputs in;
    for (auto _ : state) {
        auto out = joint->predict(in.features);
        benchmark::DoNotOptimize(out->find("token_id")->valueAt(0));
    }
}
BENCHMARK(BM_JointUnbacked);

// The floor: ONNX Runtime alone, tensors made once over the same memory, outputs bound.
struct RawSession {
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "bench"};
    Ort::Session session{nullptr};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    explicit RawSession(const char* model) {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        session = Ort::Session(env, fixture(model).c_str(), options);
    }
    template <class T>
    Ort::Value tensor(const MultiArray& array) {
        return Ort::Value::CreateTensor<T>(cpu, array.dataAs<T>(),
                                           static_cast<std::size_t>(array.count()),
                                           array.shape().data(), array.shape().size());
    }
};

void BM_DecoderRawOrt(benchmark::State& state) {
    RawSession raw("Decoder.onnx");
    DecoderInputs in;
    // Separate output memory: binding the inputs' own memory as outputs is not safe in
    // general, and a wrapper-free caller would copy the state back.
    MultiArray projection = make({1, 640, 1}, ElementType::float32);
    MultiArray hiddenOut = make({2, 1, 640}, ElementType::float32);
    MultiArray cellOut = make({2, 1, 640}, ElementType::float32);
    const char* inputNames[] = {"targets", "target_length", "h_in", "c_in"};
    const char* outputNames[] = {"decoder", "h_out", "c_out"};
    Ort::Value inputs[] = {raw.tensor<int>(in.targets), raw.tensor<int>(in.length),
                           raw.tensor<float>(in.hidden), raw.tensor<float>(in.cell)};
    Ort::Value outputs[] = {raw.tensor<float>(projection), raw.tensor<float>(hiddenOut),
                            raw.tensor<float>(cellOut)};
    Ort::RunOptions run;
    for (auto _ : state) {
        raw.session.Run(run, inputNames, inputs, 4, outputNames, outputs, 3);
        benchmark::DoNotOptimize(hiddenOut.dataAs<float>()[0]);
    }
}
BENCHMARK(BM_DecoderRawOrt);

void BM_JointRawOrt(benchmark::State& state) {
    RawSession raw("JointDecision.onnx");
    JointInputs in;
    const char* inputNames[] = {"encoder_step", "decoder_step"};
    const char* outputNames[] = {"token_id", "token_prob", "duration"};
    Ort::Value inputs[] = {raw.tensor<float>(in.encoderStep), raw.tensor<float>(in.decoderStep)};
    Ort::Value outputs[] = {raw.tensor<int>(in.token), raw.tensor<float>(in.probability),
                            raw.tensor<int>(in.duration)};
    Ort::RunOptions run;
    for (auto _ : state) {
        raw.session.Run(run, inputNames, inputs, 2, outputNames, outputs, 3);
        benchmark::DoNotOptimize(in.token.dataAs<int>()[0]);
    }
}
BENCHMARK(BM_JointRawOrt);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_DecoderBacked", "BM_DecoderUnbacked"},
                       {"BM_JointBacked", "BM_JointUnbacked"},
                       {"BM_DecoderBacked", "BM_DecoderRawOrt"},
                       {"BM_JointBacked", "BM_JointRawOrt"}})
