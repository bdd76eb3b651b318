// The runtime against the committed fixture models (see tests/fixtures/README.md for what
// each one computes).

#include "ModelRuntime/EngineLog.h"
#include "ModelRuntime/Model.h"
#include "support/EngineLogCapture.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

using namespace modelruntime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace {

// Small models of a split recogniser (preprocessor, encoder, prediction network, joint).
std::filesystem::path parakeetFixture() {
    // Every fixture path below is built from this folder, including the path compared with
    // modelFile() and the path expected in the load log line.
    return testenv::sourceDir() / "tests" / "fixtures" / "runtime";
}

// Loads on the CPU unless told otherwise. A failed load records a non-fatal failure with the
// runtime's message and returns nullptr, so callers assert on the pointer before using it.
std::shared_ptr<Model> loadFixture(const std::string& name,
                                   ComputeUnits units = ComputeUnits::cpuOnly) {
    auto model = Model::load(parakeetFixture() / name, ModelConfiguration{units});
    EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message);
    return model.ok() ? *model : nullptr;
}

// Gives an array in the default row-major layout, which MultiArrayTest shows is zero-filled, so an
// untouched array here stands for an all-zero feature.
MultiArray array(MultiArray::Shape shape, ElementType type) {
    auto made = MultiArray::create(std::move(shape), type);
    EXPECT_TRUE(made.ok());
    return *made;
}

// Only element 0 is written. The default {1} suits lengths, {1, 1} suits the decoder's targets,
// and with a larger shape the other elements stay zero.
MultiArray scalarInt(std::int32_t value, MultiArray::Shape shape = {1}) {
    MultiArray a = array(std::move(shape), ElementType::int32);
    a.setValueAt(0, value);
    return a;
}

// Audio whose frame f holds symbol symbols[f]: every sample of the frame is symbol / 64.
std::vector<float> audioOfSymbols(const std::vector<int>& symbols) {
    // For {1, 0, 40, 6} this gives 4 * 1280 = 5120 samples: the first 1280 equal 1/64 = 0.015625
    // and the next 1280 are zero.
    std::vector<float> audio;
    for (int symbol : symbols) {
        audio.insert(audio.end(), 1280, static_cast<float>(symbol) / 64.0f);
    }
    return audio;
}

// Renders name, element type and comma-separated shape, e.g. "targets int32 [1,1]"; an axis the
// model leaves open prints as -1, as in "audio_signal float32 [1,-1]".
std::string describe(const FeatureDescription& f) {
    std::string text = f.name + " " + f.typeName + " [";
    for (std::size_t i = 0; i < f.shape.size(); ++i) {
        text += (i ? "," : "") + std::to_string(f.shape[i]);
    }
    return text + "]";
}

// Keeps the model's declaration order, so the comparisons below check the order of the features as
// well as their names, types and shapes.
std::vector<std::string> describeAll(const std::vector<FeatureDescription>& features) {
    std::vector<std::string> texts;
    for (const auto& f : features) {
        texts.push_back(describe(f));
    }
    return texts;
}

}  // namespace

TEST(Model, FixtureModelsDeclareTheirInterface) {
    struct Case {
        std::string model;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {"Preprocessor.onnx",
         {"audio_signal float32 [1,-1]", "audio_length int32 [1]"},
         {"mel float32 [1,1,-1]", "mel_length int32 [1]"}},
        {"Encoder.onnx",
         {"mel float32 [1,1,-1]", "mel_length int32 [1]"},
         {"encoder float32 [1,1024,-1]", "encoder_length int32 [1]"}},
        {"Decoder.onnx",
         {"targets int32 [1,1]", "target_length int32 [1]", "h_in float32 [2,1,640]",
          "c_in float32 [2,1,640]"},
         {"decoder float32 [1,640,1]", "h_out float32 [2,1,640]", "c_out float32 [2,1,640]"}},
        {"JointDecision.onnx",
         {"encoder_step float32 [1,1024,1]", "decoder_step float32 [1,640,1]"},
         {"token_id int32 [1,1,1]", "token_prob float32 [1,1,1]", "duration int32 [1,1,1]"}},
    };
    // Each fixture must match both feature lists, and modelFile() must report the exact path the
    // model was loaded from.
    for (const Case& c : cases) {
        auto model = loadFixture(c.model);
        ASSERT_TRUE(model) << c.model;
        EXPECT_EQ(describeAll(model->description().inputs), c.inputs) << c.model;
        EXPECT_EQ(describeAll(model->description().outputs), c.outputs) << c.model;
        EXPECT_EQ(model->modelFile(), parakeetFixture() / c.model);
    }
    auto decoder = loadFixture("Decoder.onnx");
    // dimension() takes an axis index: axis 2 of the [2,1,640] state is 640, while axis 3 lies
    // past its rank of three and yields no value instead of failing.
    EXPECT_EQ(decoder->description().input("h_in")->dimension(2), 640);
    EXPECT_EQ(decoder->description().input("h_in")->dimension(3), std::nullopt);
    // input() answers nullptr for a name the model does not declare.
    EXPECT_EQ(decoder->description().input("missing"), nullptr);
}

// Audio through the preprocessor and the encoder, frame by frame through the joint: a
// known input gives the known symbols, tokens and durations.
TEST(Model, FrontEndAndJointPredictTheEncodedSymbols) {
    auto preprocessor = loadFixture("Preprocessor.onnx");
    auto encoder = loadFixture("Encoder.onnx");
    auto joint = loadFixture("JointDecision.onnx");
    ASSERT_TRUE(preprocessor && encoder && joint);

    // Four frames of 1280 samples each; after removing 1000 samples the buffer holds 4120, so the
    // fourth frame keeps 280 real samples.
    std::vector<float> audio = audioOfSymbols({1, 0, 40, 6});
    audio.resize(audio.size() - 1000);  // the last frame is partial: it still counts
    // The signal is [1, samples], filling the open second axis the preprocessor declares, and
    // audio_length carries the same count.
    MultiArray signal = array({1, static_cast<std::int64_t>(audio.size())}, ElementType::float32);
    std::copy(audio.begin(), audio.end(), signal.dataAs<float>());
    FeatureMap inputs{{"audio_signal", signal},
                      {"audio_length", scalarInt(static_cast<int>(audio.size()))}};

    auto features = preprocessor->predict(inputs);
    ASSERT_TRUE(features.ok()) << features.error().message;
    auto encoded = encoder->predict(*features);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    const MultiArray* frames = encoded->find("encoder");
    ASSERT_NE(frames, nullptr);
    // One encoder frame per symbol: four frames even though the last one is short.
    EXPECT_THAT(frames->shape(), ElementsAre(1, 1024, 4));
    EXPECT_EQ(encoded->find("encoder_length")->valueAt(0), 4);

    struct Expected {
        int token;
        int duration;
        float probability;
    };
    // The last frame lost 1000 of its 1280 samples to zeros: mean 6/64 * 280/1280 rounds
    // to symbol 1.
    const std::vector<Expected> expected = {{101, 1, 0.5f + 1 / 256.0f},
                                            {8192, 1, 0.99f},
                                            {8192, 4, 0.9f},
                                            {101, 1, 0.5f + 1 / 256.0f}};
    // decoderStep is never written, so every joint call sees an all-zero prediction-network output
    // and only the encoder frame varies.
    MultiArray step = array({1, 1024, 1}, ElementType::float32);
    MultiArray decoderStep = array({1, 640, 1}, ElementType::float32);
    for (std::int64_t t = 0; t < 4; ++t) {
        // Copies column t of the [1,1024,4] encoder output into the single-frame [1,1024,1] input
        // the joint declares.
        for (std::int64_t h = 0; h < 1024; ++h) {
            step.setValue({0, h, 0}, frames->value({0, h, t}));
        }
        auto decision =
            joint->predict(FeatureMap{{"encoder_step", step}, {"decoder_step", decoderStep}});
        ASSERT_TRUE(decision.ok()) << decision.error().message;
        EXPECT_EQ(decision->find("token_id")->valueAt(0), expected[t].token) << "frame " << t;
        EXPECT_EQ(decision->find("duration")->valueAt(0), expected[t].duration) << "frame " << t;
        EXPECT_FLOAT_EQ(decision->find("token_prob")->valueAt(0), expected[t].probability);
    }
}

// The prediction network's state goes in as "h_in"/"c_in" and comes back written over
// the same arrays through the backings of "h_out"/"c_out", ten times in a row.
TEST(Model, StateCarriedInPlaceThroughOutputBackings) {
    auto decoder = loadFixture("Decoder.onnx");
    ASSERT_TRUE(decoder);
    // The same two arrays serve as inputs and as backings. Plain copies share elements (see
    // MultiArrayTest), so each run reads h_in and c_in from the memory it then overwrites.
    MultiArray hidden = array({2, 1, 640}, ElementType::float32);
    MultiArray cell = array({2, 1, 640}, ElementType::float32);
    const void* hiddenMemory = hidden.data();

    PredictionOptions options;
    options.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
    FeatureMap inputs{{"h_in", hidden}, {"c_in", cell}, {"target_length", scalarInt(1)}};
    // Tracks the cell value the fixture should produce: each step halves the previous value and
    // adds the target, giving 3, then 1.5 + 6 = 7.5, then 3.75 + 9 = 12.75.
    double expectedCell = 0;
    for (int step = 1; step <= 10; ++step) {
        // Only targets changes between runs. h_in and c_in already hold the previous outputs
        // because the last run wrote them in place.
        inputs.set("targets", scalarInt(step * 3, {1, 1}));
        auto output = decoder->predict(inputs, options);
        ASSERT_TRUE(output.ok()) << output.error().message;
        expectedCell = expectedCell * 0.5 + step * 3;
        // The hidden state should equal the step number in its first element and in its last.
        EXPECT_EQ(hidden.value({0, 0, 0}), step);
        EXPECT_EQ(hidden.value({1, 0, 639}), step);
        EXPECT_FLOAT_EQ(cell.value({1, 0, 17}), expectedCell) << "step " << step;
        // The returned h_out must be the caller's backing itself, not a separate buffer holding
        // the same values.
        EXPECT_EQ(output->find("h_out")->data(), hiddenMemory);
        EXPECT_FLOAT_EQ(output->find("decoder")->value({0, 5, 0}), expectedCell);
    }
    // After all ten runs the caller's array still owns its original buffer.
    EXPECT_EQ(hidden.data(), hiddenMemory);
}

// Arrays that are not row-major (the decoder's 16-element padded rows) work as inputs and
// as backings.
TEST(Model, PaddedArraysAsInputsAndBackings) {
    auto joint = loadFixture("JointDecision.onnx");
    auto decoder = loadFixture("Decoder.onnx");
    ASSERT_TRUE(joint && decoder);
    // A stride of 16 elements puts row h at offset 16h. The outer stride is 1024 * 16 = 16384 for
    // the encoder step and 640 * 16 = 10240 for the decoder step.
    auto step = MultiArray::create({1, 1024, 1}, ElementType::float32, {16384, 16, 1});
    auto decoderStep = MultiArray::create({1, 640, 1}, ElementType::float32, {10240, 16, 1});
    ASSERT_TRUE(step.ok() && decoderStep.ok());
    // Only encoder unit 43 is nonzero, at memory offset 43 * 16 = 688; the decoder step stays all
    // zero.
    step->setValue({0, 43, 0}, 1.0);
    // Every axis of these single-element backings has length one, so the padded strides still
    // count as row-major (see MultiArrayTest).
    auto token = MultiArray::create({1, 1, 1}, ElementType::int32, {16, 16, 1});
    auto duration = MultiArray::create({1, 1, 1}, ElementType::int32, {16, 16, 1});
    auto probability = MultiArray::create({1, 1, 1}, ElementType::float32, {16, 16, 1});
    PredictionOptions options;
    options.outputBackings = {
        {"token_id", *token}, {"duration", *duration}, {"token_prob", *probability}};
    auto decision = joint->predict(
        FeatureMap{{"encoder_step", *step}, {"decoder_step", *decoderStep}}, options);
    ASSERT_TRUE(decision.ok()) << decision.error().message;
    EXPECT_EQ(token->valueAt(0), 143);
    EXPECT_EQ(duration->valueAt(0), 2);
    EXPECT_FLOAT_EQ(probability->valueAt(0), 0.8f);

    // A padded backing for an output the runtime cannot write in place is filled by copy.
    auto projection = MultiArray::create({1, 640, 1}, ElementType::float32, {10240, 16, 1});
    auto state = MultiArray::create({2, 1, 640}, ElementType::float32);
    PredictionOptions padded;
    padded.outputBackings = {{"decoder", *projection}};
    auto output = decoder->predict(FeatureMap{{"targets", scalarInt(8, {1, 1})},
                                              {"target_length", scalarInt(1)},
                                              {"h_in", *state},
                                              {"c_in", *state}},
                                   padded);
    ASSERT_TRUE(output.ok()) << output.error().message;
    // Element 639 of the projection sits at offset 16 * 639. With zero state, the rule traced in
    // the state test gives 0 * 0.5 + 8 = 8.
    EXPECT_EQ(projection->dataAs<float>()[16 * 639], 8.0f);
    // The output map hands back the caller's backing even when the runtime filled it by copy.
    EXPECT_EQ(output->find("decoder")->data(), projection->data());
}

TEST(Model, HalfAndDoubleElements) {
    // Loaded with the default configuration, unlike loadFixture, so this also covers Model::load
    // without a ModelConfiguration.
    auto model = Model::load(testenv::sourceDir() / "tests/fixtures/runtime/TypeMix.onnx");
    ASSERT_TRUE(model.ok()) << model.error().message;
    // 1.5 and -0.25 are exact in half precision, so their expected outputs, 3.0 and -0.5, can be
    // compared exactly.
    MultiArray half = array({1, 3}, ElementType::float16);
    half.setValueAt(0, 1.5);
    half.setValueAt(2, -0.25);
    MultiArray twoDoubles = array({2}, ElementType::float64);
    twoDoubles.setValueAt(1, 1e-9);
    auto output = (*model)->predict(FeatureMap{{"half_in", half}, {"double_in", twoDoubles}});
    ASSERT_TRUE(output.ok()) << output.error().message;
    const MultiArray* halfOut = output->find("half_out");
    ASSERT_NE(halfOut, nullptr);
    EXPECT_EQ(halfOut->elementType(), ElementType::float16);
    EXPECT_EQ(halfOut->valueAt(0), 3.0);
    EXPECT_EQ(halfOut->valueAt(2), -0.5);
    // At float32 precision 1e-9 would vanish next to 0.5, so this exact comparison shows the
    // double path keeps 64-bit elements throughout.
    EXPECT_EQ(output->find("double_out")->valueAt(1), 0.5 + 1e-9);
}

TEST(Model, PredictionErrorsNameTheFeature) {
    auto decoder = loadFixture("Decoder.onnx");
    ASSERT_TRUE(decoder);
    MultiArray state = array({2, 1, 640}, ElementType::float32);
    const FeatureMap good{{"targets", scalarInt(1, {1, 1})},
                          {"target_length", scalarInt(1)},
                          {"h_in", state},
                          {"c_in", state}};
    struct Case {
        const char* what;
        std::function<void(FeatureMap&, PredictionOptions&)> change;
        const char* message;
    };
    // Each case changes a fresh copy of the good inputs or fresh options, so exactly one thing is
    // wrong per prediction.
    const std::vector<Case> cases = {
        {"missing input",
         [](FeatureMap& in, PredictionOptions&) {
             in = FeatureMap{{"targets", scalarInt(1, {1, 1})}};
         },
         "Missing input \"target_length\""},
        {"wrong element type",
         [](FeatureMap& in, PredictionOptions&) {
             // A float32 array where the model declares int32.
             in.set("targets", array({1, 1}, ElementType::float32));
         },
         "Input \"targets\" expects int32, got float32"},
        {"wrong shape",
         [](FeatureMap& in, PredictionOptions&) {
             // Only the outer axis differs from the declared [2, 1, 640].
             in.set("h_in", array({1, 1, 640}, ElementType::float32));
         },
         "Input \"h_in\" expects shape [2, 1, 640], got [1, 1, 640]"},
        {"backing of an unknown output",
         [](FeatureMap&, PredictionOptions& o) {
             o.outputBackings = {{"h_next", array({2, 1, 640}, ElementType::float32)}};
         },
         "No output \"h_next\" to back"},
        {"backing of another type",
         [](FeatureMap&, PredictionOptions& o) {
             o.outputBackings = {{"h_out", array({2, 1, 640}, ElementType::float16)}};
         },
         "Output \"h_out\" is float32, its backing float16"},
        {"padded backing of another shape",
         [](FeatureMap&, PredictionOptions& o) {
             // Strides {10256, 16, 1} are the padded layout for 641 rows (641 * 16 = 10256), so
             // only the shape is wrong, not the layout.
             o.outputBackings = {{"decoder", *MultiArray::create({1, 641, 1}, ElementType::float32,
                                                                 {10256, 16, 1})}};
         },
         "Output \"decoder\" has shape [1, 640, 1], its backing [1, 641, 1]"},
        {"row-major backing of another shape",
         [](FeatureMap&, PredictionOptions& o) {
             // A row-major backing of the wrong shape is expected to yield only the general
             // failure naming the model file, not a message naming the feature.
             o.outputBackings = {{"h_out", array({4, 1, 640}, ElementType::float32)}};
         },
         "Prediction of Decoder.onnx failed"},
    };
    for (const Case& c : cases) {
        FeatureMap inputs = good;
        PredictionOptions options;
        c.change(inputs, options);
        auto result = decoder->predict(inputs, options);
        ASSERT_FALSE(result.ok()) << c.what;
        // Input and backing errors alike share the single predictionFailed code; the message is
        // matched as a substring of description().
        EXPECT_EQ(result.error().code, RuntimeError::Code::predictionFailed) << c.what;
        EXPECT_THAT(result.error().description(), HasSubstr(c.message)) << c.what;
    }
    // After seven refused calls the unchanged good inputs still predict, so a refused call leaves
    // the model usable.
    EXPECT_TRUE(decoder->predict(good).ok());
}

TEST(Model, LoadFailures) {
    // A fresh folder, so none of the names below exists unless the test creates it.
    const auto folder = testenv::freshDir("models");
    auto missing = Model::load(folder / "Nothing.onnx");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, RuntimeError::Code::modelNotFound);
    EXPECT_THAT(missing.error().message, HasSubstr("Nothing.onnx"));

    // A folder is no model, whatever it holds.
    std::filesystem::create_directories(folder / "Decoder");
    std::filesystem::copy_file(parakeetFixture() / "Decoder.onnx",
                               folder / "Decoder" / "model.onnx");
    auto directory = Model::load(folder / "Decoder");
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().code, RuntimeError::Code::modelNotFound);

    // A file that exists but holds no model is a load failure, not a missing model.
    std::ofstream(folder / "Garbled.onnx") << "not a model";
    auto refused = Model::load(folder / "Garbled.onnx");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, RuntimeError::Code::loadFailed);

    // The joint's tables live in an external data file; without it the model cannot load.
    std::filesystem::copy_file(parakeetFixture() / "JointDecision.onnx",
                               folder / "JointDecision.onnx");
    auto incomplete = Model::load(folder / "JointDecision.onnx");
    ASSERT_FALSE(incomplete.ok());
    EXPECT_EQ(incomplete.error().code, RuntimeError::Code::loadFailed);
}

// The chunk workers share one set of models and predict at the same time.
TEST(Model, ConcurrentPredictionsOnOneModel) {
    auto joint = loadFixture("JointDecision.onnx");
    ASSERT_TRUE(joint);
    // -1 means not yet run. A worker writes -2 when a prediction fails and -3 when its token
    // changes between runs, and each of these breaks the final expectation.
    std::vector<int> tokens(4, -1);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        // Each worker builds its own arrays and writes only its own slot of tokens, so the model
        // is the only shared thing. join() below orders those writes before the check.
        workers.emplace_back([&, w] {
            MultiArray step = array({1, 1024, 1}, ElementType::float32);
            MultiArray decoderStep = array({1, 640, 1}, ElementType::float32);
            // Worker w sets encoder unit 1 + w and is expected to read token 101 + w on all 50
            // runs, so runs disturbing one another would show as -3.
            step.setValue({0, 1 + w, 0}, 1.0);
            for (int i = 0; i < 50; ++i) {
                auto decision = joint->predict(
                    FeatureMap{{"encoder_step", step}, {"decoder_step", decoderStep}});
                const int token =
                    decision.ok() ? static_cast<int>(decision->find("token_id")->valueAt(0)) : -2;
                if (i > 0 && token != tokens[w]) {
                    tokens[w] = -3;
                    return;
                }
                tokens[w] = token;
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_THAT(tokens, ElementsAre(101, 102, 103, 104));
}

TEST(Model, ComputeUnitsChooseTheBestProvider) {
    const std::vector<std::string> cpu = {"CPUExecutionProvider"};
    const std::vector<std::string> many = {"OpenVINOExecutionProvider", "CUDAExecutionProvider",
                                           "CPUExecutionProvider"};
    // cpuOnly ignores every other provider on offer.
    EXPECT_EQ(chooseExecutionProvider(ComputeUnits::cpuOnly, many), "CPUExecutionProvider");
    // For each other setting, CUDA wins over OpenVINO even though OpenVINO comes first in the
    // list. OpenVINO wins over CPU, and CPU is taken when it is the only provider.
    for (ComputeUnits units :
         {ComputeUnits::cpuAndGPU, ComputeUnits::all, ComputeUnits::cpuAndAccelerator}) {
        EXPECT_EQ(chooseExecutionProvider(units, many), "CUDAExecutionProvider");
        EXPECT_EQ(chooseExecutionProvider(units, cpu), "CPUExecutionProvider");
        EXPECT_EQ(
            chooseExecutionProvider(units, {"OpenVINOExecutionProvider", "CPUExecutionProvider"}),
            "OpenVINOExecutionProvider");
    }

    // Captures engine log lines from here on, so the load below can be checked for its log line.
    testenv::EngineLogCapture log;
    auto model = loadFixture("Decoder.onnx", ComputeUnits::cpuAndAccelerator);
    ASSERT_TRUE(model);
    // Asking for an accelerator ends on CPUExecutionProvider here. The log line reports the path,
    // the chosen provider and the requested compute units.
    EXPECT_EQ(model->executionProvider(), "CPUExecutionProvider");
    EXPECT_THAT(log.texts(), ::testing::Contains(HasSubstr(
                                 std::string("Model: ") + testenv::supportlines::kModelLoaded +
                                 (parakeetFixture() / "Decoder.onnx").string() +
                                 " on CPUExecutionProvider (compute units cpuAndAccelerator)")));
}

// A long input makes the arena take a region of its own. Kept by default, that region is
// handed back once the run ends when the model is told to release it, and the next run takes
// memory anew.
TEST(Model, ArenaRegionsOfARunAreHandedBackOnlyWhenAsked) {
    // Each setting loads its own model, so each starts from a fresh arena.
    for (bool release : {false, true}) {
        ModelConfiguration configuration{ComputeUnits::cpuOnly};
        configuration.releaseArenaAfterRun = release;
        auto loaded = Model::load(parakeetFixture() / "Preprocessor.onnx", configuration);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        const std::shared_ptr<Model>& model = *loaded;

        // Runs the preprocessor on frames * 1280 zero samples: 4 frames is 5120 samples, 6000
        // frames is 7,680,000.
        const auto runOn = [&](std::size_t frames) {
            MultiArray signal =
                array({1, static_cast<std::int64_t>(frames * 1280)}, ElementType::float32);
            FeatureMap inputs{{"audio_signal", signal},
                              {"audio_length", scalarInt(static_cast<int>(frames * 1280))}};
            auto features = model->predict(inputs);
            ASSERT_TRUE(features.ok()) << features.error().message;
        };
        // The short run sets the baseline arena size the long run is compared with.
        runOn(4);
        const auto before = model->arenaStatistics();
        ASSERT_TRUE(before.contains("TotalAllocated") && before.contains("MaxInUse"))
            << "no arena figures";
        runOn(6000);
        const auto after = model->arenaStatistics();
        // The run needed more than the arena held ("MaxInUse" is the peak lent out,
        // "TotalAllocated" what the arena holds), so it took a region.
        EXPECT_GT(after.at("MaxInUse"), before.at("TotalAllocated")) << "release " << release;
        if (release) {
            EXPECT_EQ(after.at("TotalAllocated"), before.at("TotalAllocated"));
        } else {
            EXPECT_GT(after.at("TotalAllocated"), before.at("TotalAllocated"));
        }
    }
}
