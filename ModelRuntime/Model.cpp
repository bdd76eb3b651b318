/*
 * Runs ONNX files through ONNX Runtime. One process-wide environment, with its shared thread pool
 * and CPU memory description, is made on first use under a mutex. open() then builds one session
 * per file, picks an execution provider and records the input and output descriptions whose name
 * pointers every run hands to the runtime. load() and predict() wrap open() and run() in
 * common::guarded so that runtime exceptions come back as RuntimeError results. run() checks each
 * input against the description, binds contiguous output backings as the runtime's output memory,
 * runs the session, then wraps or copies each output into the returned FeatureMap.
 * configureRuntime only has an effect when it is called before the environment exists.
 */
#include "ModelRuntime/Model.h"

#include "Common/Guarded.h"
#include "ModelRuntime/EngineLog.h"

#include <onnxruntime_cxx_api.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace modelruntime {
namespace {

// A function-local static, made on the first call and shared by every message of this file.
const EngineLogger& logger() {
    static const EngineLogger instance("ModelRuntime", "Model");
    return instance;
}

RuntimeError predictionError(std::string message) {
    return {RuntimeError::Code::predictionFailed, std::move(message)};
}

// Only these six types map to ElementType; any other type gets nullopt, which leaves a
// FeatureDescription without elementType, so run() rejects such an input and leaves such an output
// out of the result.
std::optional<ElementType> elementTypeOf(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return ElementType::float32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return ElementType::float16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return ElementType::int32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return ElementType::float64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return ElementType::int64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
            return ElementType::boolean;
        default:
            return std::nullopt;
    }
}

// The inverse of elementTypeOf for every ElementType; the trailing return is reached only for a
// value outside the enum.
ONNXTensorElementDataType onnxTypeOf(ElementType type) {
    switch (type) {
        case ElementType::float32:
            return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        case ElementType::float16:
            return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
        case ElementType::int32:
            return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
        case ElementType::float64:
            return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
        case ElementType::int64:
            return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
        case ElementType::boolean:
            return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
    }
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

// Covers more types than elementTypeOf so that messages can name an input arrays cannot hold; an
// unlisted type shows its numeric code.
std::string onnxTypeName(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return "float32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return "float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return "int32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return "double";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
            return "int8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
            return "uint8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
            return "bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
            return "string";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
            return "bfloat16";
        default:
            return "type " + std::to_string(static_cast<int>(type));
    }
}

// The runtime's own messages arrive here; they join the engines' log.
void ORT_API_CALL forwardRuntimeLog(void*, OrtLoggingLevel severity, const char*, const char*,
                                    const char*, const char* message) {
    // Error and more severe map to error, warning to warning, verbose and below to debug, and
    // anything else (info) stays info; a null message is logged as an empty string.
    static const EngineLogger runtimeLogger("ModelRuntime", "OnnxRuntime");
    LogLevel level = LogLevel::info;
    if (severity >= ORT_LOGGING_LEVEL_ERROR) {
        level = LogLevel::error;
    } else if (severity == ORT_LOGGING_LEVEL_WARNING) {
        level = LogLevel::warning;
    } else if (severity <= ORT_LOGGING_LEVEL_VERBOSE) {
        level = LogLevel::debug;
    }
    runtimeLogger.log(level, message ? message : "");
}

// options is read only while env is still null; env and cpuMemory are set together, once, inside
// runtime().
struct Runtime {
    RuntimeOptions options;
    // Made once and never released: models held by other static objects may outlive any
    // order of destruction at exit, and a session must not outlive its environment.
    Ort::Env* env = nullptr;
    Ort::MemoryInfo* cpuMemory = nullptr;
};

// Function-local statics, so the mutex and the state exist on first use whatever order other
// files' static objects are built in.
std::mutex& runtimeMutex() {
    static std::mutex mutex;
    return mutex;
}

Runtime& runtimeState() {
    static Runtime runtime;
    return runtime;
}

// The process's runtime environment with its shared thread pool, made on first use.
Runtime& runtime() {
    // The lock covers the check and the creation, so concurrent first loads make one environment,
    // and configureRuntime, which takes the same lock, cannot change options while they are being
    // read.
    std::lock_guard lock(runtimeMutex());
    Runtime& state = runtimeState();
    if (!state.env) {
        int threads = state.options.sharedIntraOpThreads;
        if (threads <= 0) {
            // Hardware threads clamped to 1..4: 8 reported gives 4, and 0 (count unknown) gives 1.
            threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        }
        Ort::ThreadingOptions threading;
        // These global pool settings serve every session that calls DisablePerSessionThreads in
        // open().
        threading.SetGlobalIntraOpNumThreads(threads);
        threading.SetGlobalInterOpNumThreads(1);
        threading.SetGlobalSpinControl(state.options.allowSpinning ? 1 : 0);
        // Messages at warning or above go through forwardRuntimeLog into the engines' log.
        state.env = new Ort::Env(threading, forwardRuntimeLog, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                 "quillo");
        // One arena-allocator CPU description, shared by every tensor run() creates and by
        // arenaStatistics().
        state.cpuMemory =
            new Ort::MemoryInfo(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault));
        logger().info("Runtime ready: ONNX Runtime " + Ort::GetVersionString() + ", " +
                      std::to_string(threads) + " shared threads, spinning " +
                      (state.options.allowSpinning ? "on" : "off"));
    }
    return state;
}

// Registers `provider` on the options; false when the runtime refuses it.
bool appendProvider(Ort::SessionOptions& options, const std::string& provider) {
    // Appending a provider throws Ort::Exception when the runtime cannot use it; catching it lets
    // open() fall back to the CPU. A name other than these three registers nothing and still
    // returns true, but chooseExecutionProvider returns no other name.
    try {
        if (provider == "CUDAExecutionProvider") {
            OrtCUDAProviderOptions cuda{};
            options.AppendExecutionProvider_CUDA(cuda);
        } else if (provider == "ROCMExecutionProvider") {
            OrtROCMProviderOptions rocm{};
            options.AppendExecutionProvider_ROCM(rocm);
        } else if (provider == "OpenVINOExecutionProvider") {
            options.AppendExecutionProvider_OpenVINO_V2({});
        }
        return true;
    } catch (const Ort::Exception& error) {
        logger().warning("Could not use " + provider + ": " + error.what());
        return false;
    }
}

FeatureDescription describeFeature(std::string name, const Ort::TypeInfo& info) {
    FeatureDescription feature;
    feature.name = std::move(name);
    // A non-tensor feature keeps no elementType and an empty shape: run() rejects it as an input
    // and skips it as an output.
    if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
        feature.typeName = "non-tensor";
        return feature;
    }
    auto tensor = info.GetTensorTypeAndShapeInfo();
    const ONNXTensorElementDataType type = tensor.GetElementType();
    feature.elementType = elementTypeOf(type);
    feature.typeName = onnxTypeName(type);
    feature.shape = tensor.GetShape();
    for (auto& dim : feature.shape) {
        // Every negative size (symbolic or unknown) becomes -1, the one value run() treats as a
        // free axis.
        dim = dim < 0 ? -1 : dim;
    }
    return feature;
}

}  // namespace

// The final return is reached only for a value outside the enum.
std::string_view computeUnitsName(ComputeUnits units) {
    switch (units) {
        case ComputeUnits::cpuOnly:
            return "cpuOnly";
        case ComputeUnits::cpuAndGPU:
            return "cpuAndGPU";
        case ComputeUnits::all:
            return "all";
        case ComputeUnits::cpuAndAccelerator:
            return "cpuAndAccelerator";
    }
    return "all";
}

// Refuses once the environment exists, because runtime() has already read the options; the shared
// mutex keeps this check from racing with that creation.
bool configureRuntime(const RuntimeOptions& options) {
    std::lock_guard lock(runtimeMutex());
    if (runtimeState().env) {
        return false;
    }
    runtimeState().options = options;
    return true;
}

// glibc's malloc_trim with a pad of 0 returns as much free heap memory to the system as it can.
void returnFreedMemory() {
    malloc_trim(0);
}

// Any units but cpuOnly take the first of CUDA, ROCm, OpenVINO that is available, whatever order
// `available` lists them in: {"OpenVINOExecutionProvider", "CUDAExecutionProvider"} gives CUDA.
// Otherwise the CPU, even if `available` does not list it.
std::string chooseExecutionProvider(ComputeUnits units, const std::vector<std::string>& available) {
    if (units != ComputeUnits::cpuOnly) {
        for (const char* accelerator :
             {"CUDAExecutionProvider", "ROCMExecutionProvider", "OpenVINOExecutionProvider"}) {
            if (std::find(available.begin(), available.end(), accelerator) != available.end()) {
                return accelerator;
            }
        }
    }
    return "CPUExecutionProvider";
}

// cpu points at the never-freed shared MemoryInfo; session is optional so it can be emplaced once
// its options are built; the name vectors must be rebuilt if description ever changes.
struct Model::Impl {
    const Ort::MemoryInfo* cpu = nullptr;
    ModelConfiguration configuration;
    std::filesystem::path file;
    std::string provider;
    ModelDescription description;
    std::optional<Ort::Session> session;
    Ort::RunOptions runOptions;
    // The names as the runtime wants them, pointing into `description`.
    std::vector<const char*> inputNames;
    std::vector<const char*> outputNames;
};

// Private: only open() makes a Model, always with a complete Impl.
Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Model::~Model() = default;

const ModelDescription& Model::description() const {
    return impl_->description;
}

const ModelConfiguration& Model::configuration() const {
    return impl_->configuration;
}

const std::filesystem::path& Model::modelFile() const {
    return impl_->file;
}

const std::string& Model::executionProvider() const {
    return impl_->provider;
}

// Any exception (an allocator the runtime refuses, missing statistics) is swallowed by the guard,
// and the map is returned as far as it was filled, usually empty.
std::map<std::string, long long> Model::arenaStatistics() const {
    std::map<std::string, long long> figures;
    common::guarded(
        [&] {
            // An allocator view of this session's CPU arena, built over the shared memory
            // description.
            const Ort::Allocator allocator(*impl_->session, *impl_->cpu);
            // The pairs point into the statistics object, which must outlive the reading.
            const Ort::KeyValuePairs stats = allocator.GetStats();
            std::vector<const char*> keys;
            std::vector<const char*> values;
            stats.GetKeyValuePairs(keys, values);
            // Bounded by both vectors in case they differ in length; std::atoll gives 0 for a
            // value that is not a number.
            for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
                figures[keys[i]] = std::atoll(values[i]);
            }
            return 0;
        },
        [](const std::string&) { return 0; });
    return figures;
}

RuntimeResult<std::shared_ptr<Model>> Model::load(const std::filesystem::path& file,
                                                  const ModelConfiguration& configuration) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing; a
    // directory fails too.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return RuntimeError{RuntimeError::Code::modelNotFound, "No model at " + file.string()};
    }

    // Every call into the runtime may throw: its own errors, and std::bad_alloc for a large
    // model on a small machine. None may leave as an exception.
    return common::guarded([&] { return open(file, configuration); },
                           [&](const std::string& what) -> RuntimeResult<std::shared_ptr<Model>> {
                               // Any exception from open(), std::bad_alloc included, becomes
                               // loadFailed with the file's full path.
                               return RuntimeError{RuntimeError::Code::loadFailed,
                                                   "Could not load " + file.string() + ": " + what};
                           });
}

RuntimeResult<std::shared_ptr<Model>> Model::open(const std::filesystem::path& file,
                                                  const ModelConfiguration& configuration) {
    // The Impl is filled before the Model exists; if a step throws, unique_ptr frees the partial
    // Impl and load()'s guard reports the failure.
    auto impl = std::make_unique<Impl>();
    impl->configuration = configuration;
    impl->file = file;
    {
        Runtime& shared = runtime();
        Ort::SessionOptions options;
        // A positive count gives the session its own pool with one inter-op thread and the
        // process's spinning choice; otherwise the session borrows the environment's global pool.
        if (configuration.intraOpThreads > 0) {
            options.SetIntraOpNumThreads(configuration.intraOpThreads);
            options.SetInterOpNumThreads(1);
            options.AddConfigEntry("session.intra_op.allow_spinning",
                                   shared.options.allowSpinning ? "1" : "0");
        } else {
            options.DisablePerSessionThreads();
        }
        // Sequential execution is why one inter-op thread is enough.
        options.SetExecutionMode(ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);

        // The recorded provider falls back to the CPU when registration fails, so
        // executionProvider() names what the session was really given.
        impl->provider =
            chooseExecutionProvider(configuration.computeUnits, Ort::GetAvailableProviders());
        if (impl->provider != "CPUExecutionProvider" && !appendProvider(options, impl->provider)) {
            impl->provider = "CPUExecutionProvider";
        }
        // The session is made on the shared environment, which is never destroyed, so the session
        // can never outlive it.
        impl->session.emplace(*shared.env, file.c_str(), options);
        // Making the session reads the whole file and then lays the weights out again for the
        // kernels (8-bit products are packed), freeing the first copies: for a large model
        // hundreds of MB that the C library would otherwise keep resident for the process's
        // whole life. Handing them back costs a few milliseconds, once per load.
        returnFreedMemory();
        impl->cpu = shared.cpuMemory;
        // Arena shrinkage is a run option, so it applies to every Run of this model; "cpu:0" names
        // the CPU device's arena, the only one asked for.
        if (configuration.releaseArenaAfterRun && impl->provider == "CPUExecutionProvider") {
            impl->runOptions.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
        }
    }

    // Each allocated name is copied into describeFeature's std::string parameter before the
    // temporary holding it is freed.
    Ort::Session& session = *impl->session;
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
        impl->description.inputs.push_back(describeFeature(
            session.GetInputNameAllocated(i, allocator).get(), session.GetInputTypeInfo(i)));
    }
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
        impl->description.outputs.push_back(describeFeature(
            session.GetOutputNameAllocated(i, allocator).get(), session.GetOutputTypeInfo(i)));
    }
    // Pointers are taken only after both description vectors are complete: a later push_back could
    // move the strings, and short strings keep their characters inside the object, so earlier
    // pointers would dangle.
    for (const auto& feature : impl->description.inputs) {
        impl->inputNames.push_back(feature.name.c_str());
    }
    for (const auto& feature : impl->description.outputs) {
        impl->outputNames.push_back(feature.name.c_str());
    }

    logger().info("Loaded " + file.string() + " on " + impl->provider + " (compute units " +
                  std::string(computeUnitsName(configuration.computeUnits)) + ")");
    // Plain new because the constructor is private and std::make_shared cannot reach it.
    return std::shared_ptr<Model>(new Model(std::move(impl)));
}

RuntimeResult<FeatureMap> Model::predict(const FeatureProvider& inputs,
                                         const PredictionOptions& options) const {
    // Any exception from run() becomes predictionFailed, naming only the file's filename.
    return common::guarded([&] { return run(inputs, options); },
                           [this](const std::string& what) -> RuntimeResult<FeatureMap> {
                               return predictionError("Prediction of " +
                                                      impl_->file.filename().string() +
                                                      " failed: " + what);
                           });
}

RuntimeResult<FeatureMap> Model::run(const FeatureProvider& inputs,
                                     const PredictionOptions& options) const {
    const ModelDescription& description = impl_->description;
    const Ort::MemoryInfo& cpu = *impl_->cpu;

    // Outputs: a contiguous backing becomes the output's memory; the rest are left to the
    // runtime and copied into their backings afterwards.
    const std::size_t outputCount = description.outputs.size();
    // Every output starts as a null Value, which tells the runtime to allocate that output itself;
    // bound backings replace their entries below.
    std::vector<Ort::Value> outputValues;
    outputValues.reserve(outputCount);
    std::vector<const MultiArray*> backings(outputCount, nullptr);
    for (std::size_t i = 0; i < outputCount; ++i) {
        outputValues.emplace_back(nullptr);
    }
    // Each backing must name a declared output, hold an array and match its element type; an
    // output without an elementType never matches, so backing it fails. Any failure returns before
    // the session runs.
    for (const auto& [name, backing] : options.outputBackings) {
        auto it = std::find_if(description.outputs.begin(), description.outputs.end(),
                               [&](const FeatureDescription& f) { return f.name == name; });
        if (it == description.outputs.end()) {
            return predictionError("No output \"" + name + "\" to back");
        }
        if (backing.isNull()) {
            return predictionError("The backing of \"" + name + "\" holds no array");
        }
        if (it->elementType != backing.elementType()) {
            return predictionError("Output \"" + name + "\" is " + it->typeName + ", its backing " +
                                   std::string(elementTypeName(backing.elementType())));
        }
        const std::size_t index = static_cast<std::size_t>(it - description.outputs.begin());
        backings[index] = &backing;
        // A contiguous backing is bound with its own shape and memory, so the runtime writes into
        // it directly; a non-contiguous one keeps a null entry and is filled by a copy after the
        // run.
        if (backing.isContiguous()) {
            outputValues[index] = Ort::Value::CreateTensor(
                cpu, backing.data(), backing.byteSpan(), backing.shape().data(),
                backing.shape().size(), onnxTypeOf(backing.elementType()));
        }
    }

    // Inputs go to the runtime over their own memory unless they must be repacked (not
    // row-major) or snapshotted (they share memory with a backing the run will write).
    const std::size_t inputCount = description.inputs.size();
    std::vector<Ort::Value> inputValues;
    inputValues.reserve(inputCount);
    // Each input pushes at most two arrays, the given one and a snapshot, so reserving two per
    // input means held never reallocates in the loop; held also keeps every fed array alive until
    // Run returns.
    std::vector<MultiArray> held;
    held.reserve(inputCount * 2);
    for (const FeatureDescription& feature : description.inputs) {
        // featureValue returns by value, so the array is pushed into held before its memory is
        // given to the runtime.
        std::optional<MultiArray> given = inputs.featureValue(feature.name);
        if (!given || given->isNull()) {
            return predictionError("Missing input \"" + feature.name + "\"");
        }
        // An input whose element type arrays cannot hold, or which is not a tensor, can never be
        // fed.
        if (!feature.elementType) {
            return predictionError("Input \"" + feature.name + "\" is " + feature.typeName +
                                   ", which arrays cannot hold");
        }
        if (*feature.elementType != given->elementType()) {
            return predictionError("Input \"" + feature.name + "\" expects " + feature.typeName +
                                   ", got " + std::string(elementTypeName(given->elementType())));
        }
        // Ranks must match, and every declared axis other than -1 must match exactly: declared [1,
        // -1, 512] accepts [1, 37, 512] but rejects [1, 37, 256] at axis 2.
        const auto& shape = given->shape();
        bool fits = shape.size() == feature.shape.size();
        for (std::size_t axis = 0; fits && axis < shape.size(); ++axis) {
            fits = feature.shape[axis] < 0 || feature.shape[axis] == shape[axis];
        }
        if (!fits) {
            return predictionError("Input \"" + feature.name + "\" expects shape " +
                                   shapeText(feature.shape) + ", got " + shapeText(shape));
        }
        // A copy is made when the input is not contiguous or shares memory with any backing, since
        // the run writes into backings while it reads inputs.
        bool snapshot = !given->isContiguous();
        for (const MultiArray* backing : backings) {
            snapshot = snapshot || (backing && backing->overlaps(*given));
        }
        held.push_back(*given);
        if (snapshot) {
            auto copy = given->clone();
            if (!copy) {
                return copy.error();
            }
            held.push_back(std::move(copy).value());
        }
        // The snapshot when one was made, otherwise the given array; either way it lives in held.
        const MultiArray& fed = held.back();
        inputValues.push_back(Ort::Value::CreateTensor(cpu, fed.data(), fed.byteSpan(),
                                                       fed.shape().data(), fed.shape().size(),
                                                       onnxTypeOf(fed.elementType())));
    }

    // Runs synchronously: when it returns, bound backings are written and the null output entries
    // hold runtime-allocated values.
    impl_->session->Run(impl_->runOptions, impl_->inputNames.data(), inputValues.data(), inputCount,
                        impl_->outputNames.data(), outputValues.data(), outputCount);

    FeatureMap result;
    for (std::size_t i = 0; i < outputCount; ++i) {
        const FeatureDescription& feature = description.outputs[i];
        // Already written in place by the run; the backing itself is returned.
        if (backings[i] && backings[i]->isContiguous()) {
            result.set(feature.name, *backings[i]);
            continue;
        }
        Ort::Value& value = outputValues[i];
        // Non-tensor outputs and element types arrays cannot hold are silently left out of the
        // result.
        if (!value.IsTensor()) {
            continue;
        }
        auto info = value.GetTensorTypeAndShapeInfo();
        std::optional<ElementType> type = elementTypeOf(info.GetElementType());
        if (!type) {
            continue;
        }
        // The array keeps the runtime's output alive and reads it in place.
        auto owner = std::make_shared<Ort::Value>(std::move(value));
        void* data = owner->GetTensorMutableRawData();
        MultiArray::Shape shape = info.GetShape();
        MultiArray::Shape strides = MultiArray::contiguousStrides(shape);
        auto array = MultiArray::wrap(data, std::move(shape), *type, std::move(strides),
                                      [owner](void*) mutable { owner.reset(); });
        if (!array) {
            return array.error();
        }
        // A non-contiguous backing must have exactly the produced shape; it then gets one strided
        // copy, and the temporary array and its runtime value are released at the end of this
        // iteration.
        if (backings[i]) {
            if (array->shape() != backings[i]->shape()) {
                return predictionError("Output \"" + feature.name + "\" has shape " +
                                       shapeText(array->shape()) + ", its backing " +
                                       shapeText(backings[i]->shape()));
            }
            // Failing here leaves the backings of earlier outputs already written.
            if (auto copied = array->copyInto(*backings[i]); !copied) {
                return copied.error();
            }
            result.set(feature.name, *backings[i]);
        } else {
            result.set(feature.name, std::move(array).value());
        }
    }
    return result;
}

}  // namespace modelruntime
