#pragma once

// A loaded model: the one way both engines load, describe and run their networks.
//
// A model is one ONNX file (with the external data file that it names beside it, if any).
// One runtime session is made per load and serves every prediction of that Model; predictions may
// run on several threads at once (the chunk workers share one set of models).
//
// Output backings: a prediction may be handed arrays for some outputs; the runtime then
// writes those outputs straight into them (a contiguous backing is given to the runtime
// as the output's memory; any other layout is filled by one strided copy), and they are
// complete when predict() returns. An input may be the very array that backs an output
// (a decoder passing its state in and getting the new state written over it): such an
// input is read from a snapshot, so the model never reads memory it is writing.

#include "ModelRuntime/FeatureProvider.h"
#include "ModelRuntime/ModelDescription.h"
#include "ModelRuntime/MultiArray.h"
#include "ModelRuntime/RuntimeError.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace modelruntime {

// Where a model may run. Anything but cpuOnly asks for the best accelerator the runtime
// offers (CUDA, ROCm, OpenVINO, in that order) and falls back to the CPU.
enum class ComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndAccelerator };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndAccelerator".
std::string_view computeUnitsName(ComputeUnits units);

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
    // Accepted for the callers that ask for it; only an accelerator could honour it, and
    // the CPU always accumulates in full precision.
    bool allowLowPrecisionAccumulationOnGPU = false;
    // 0: the model runs on the process-wide thread pool (RuntimeOptions). A positive
    // count gives this model a pool of its own with that many threads.
    int intraOpThreads = 0;
    // The runtime's memory arena grows by regions, each twice the last, as a run needs them,
    // and keeps them: which regions a model holds depends on the order of the input sizes it
    // has seen, so a long-lived process swings by whole regions (tens of MB for a large
    // model). On (the CPU only), the regions a run leaves free are handed back when it ends
    // and the next run takes memory anew: a few per cent more time for a large model's calls,
    // more for a small model called token by token whose outputs feed its next call.
    bool releaseArenaAfterRun = false;
};

// Process-wide settings, read when the first model is loaded.
struct RuntimeOptions {
    // Threads of the shared pool; 0 = one per hardware thread, at most 4.
    int sharedIntraOpThreads = 0;
    // Idle pool threads spinning for work save a little latency per call but keep a core
    // busy that the audio and the desktop need on a small machine; off unless asked for.
    bool allowSpinning = false;
};

// Takes effect only before the first model is loaded; returns false (and changes nothing)
// afterwards.
bool configureRuntime(const RuntimeOptions& options);

// Hands back to the system the memory the C library keeps free in every thread's heap. A
// model's work frees what it took, but the heaps keep those pages, and how many depends on
// which work ran on which thread before: a long-lived process then swings by tens of MB. Takes
// a few milliseconds with a large model loaded; call it where no user waits. Any thread.
void returnFreedMemory();

struct PredictionOptions {
    // Output name -> array that receives that output. Each must have the output's element
    // type and the shape the model produces.
    std::map<std::string, MultiArray, std::less<>> outputBackings;
};

// The execution provider serving `units` when the runtime offers `available` providers
// (names as the runtime reports them, e.g. "CUDAExecutionProvider").
std::string chooseExecutionProvider(ComputeUnits units, const std::vector<std::string>& available);

class Model {
public:
    // Loads the ONNX file `file`. Any thread.
    // Fails with modelNotFound when there is nothing to load, loadFailed when the runtime
    // refuses the file.
    static RuntimeResult<std::shared_ptr<Model>> load(const std::filesystem::path& file,
                                                      const ModelConfiguration& configuration = {});

    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const ModelDescription& description() const;
    const ModelConfiguration& configuration() const;
    // The ONNX file the session was made from.
    const std::filesystem::path& modelFile() const;
    // The provider chosen for this model, e.g. "CPUExecutionProvider".
    const std::string& executionProvider() const;
    // The runtime's own figures for this model's CPU memory arena, under its names: "InUse"
    // and "TotalAllocated" (bytes lent out and held), "MaxInUse" (the most ever lent out),
    // "NumAllocs" and more. Empty when the model has no such arena or the runtime gives no
    // figures. Any thread.
    std::map<std::string, long long> arenaStatistics() const;

    // Runs the model. Every declared input is taken by name from `inputs` (extra features
    // are ignored) and must have the declared element type and fixed sizes. Returns every
    // output whose element type arrays can hold: backed outputs as their backing arrays,
    // the others as new arrays. Fails with predictionFailed; backings may then be partly
    // written. Any thread, concurrently.
    RuntimeResult<FeatureMap> predict(const FeatureProvider& inputs,
                                      const PredictionOptions& options = {}) const;

private:
    struct Impl;
    explicit Model(std::unique_ptr<Impl> impl);
    // load() and predict() without the guard that turns the runtime's exceptions into errors.
    static RuntimeResult<std::shared_ptr<Model>> open(const std::filesystem::path& file,
                                                      const ModelConfiguration& configuration);
    RuntimeResult<FeatureMap> run(const FeatureProvider& inputs,
                                  const PredictionOptions& options) const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modelruntime
