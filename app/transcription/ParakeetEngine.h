#pragma once

// The Parakeet engine as the transcriber drives it: load a model set, then recognise
// samples with it. The real engine is Tessaro's; tests hand the transcriber a fake whose
// timing they control.
//
// Both operations block and run on worker threads; they must honour `stop`.

#include "Common/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include "core/ModelState.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// A failure as the user and the log see it: the error's description, and for a failed
// load what the user must do about it (taken from the engine's error, never from its text).
struct EngineFailure {
    std::string description;
    ModelFailure failure = {};
};

template <class T>
using EngineResult = common::Result<T, EngineFailure>;

// One recording recognised while it is still being captured: the work done ahead of the
// release, kept for that recording only. Blocking calls for a worker thread, one at a time.
class HeldRecognition {
public:
    virtual ~HeldRecognition() = default;
    // Recognises whatever part of `samplesSoFar` (the start of the recording) no later audio
    // can change and is not done yet. Returns how many samples are done for good.
    virtual EngineResult<std::size_t> advance(const std::vector<float>& samplesSoFar,
                                              std::stop_token stop) = 0;
    // The text of the whole recording: the same as recognize() gives, with only what advance()
    // did not do recognised now.
    virtual EngineResult<std::string> finish(const std::vector<float>& samples,
                                             std::stop_token stop) = 0;
};

// One loaded recogniser. Recognitions may be asked for from several threads; the
// recogniser serialises them itself.
class ParakeetRecognizer {
public:
    virtual ~ParakeetRecognizer() = default;
    // The recognised text of 16 kHz mono samples.
    virtual EngineResult<std::string> recognize(const std::vector<float>& samples,
                                                std::stop_token stop) = 0;
    // Starts recognising a recording while it is captured; none when this recogniser cannot.
    // The object keeps the recogniser's models alive.
    virtual std::shared_ptr<HeldRecognition> hold() { return nullptr; }
};

class ParakeetEngine {
public:
    using Progress = std::function<void(const DownloadStatus& status)>;

    virtual ~ParakeetEngine() = default;

    // Fetches the model set when it is missing (reporting each fraction completed), loads
    // it, calls `modelSetLoaded`, and makes the recogniser, which has already recognised once
    // so that the first dictation pays no first-call costs. Callbacks run on the calling
    // thread.
    virtual EngineResult<std::shared_ptr<ParakeetRecognizer>> load(
        const Progress& progress, const std::function<void()>& modelSetLoaded,
        std::stop_token stop) = 0;
    // The bytes a first load fetches from the model hub, when known.
    virtual std::optional<std::int64_t> downloadBytes() const { return std::nullopt; }
};

// Tessaro's Parakeet TDT v3: the public ONNX export (8-bit encoder and decoder-joint, about
// 650 MB) in $XDG_DATA_HOME/Tessaro/Models/parakeet-tdt-0.6b-v3, fetched from the model hub.
std::shared_ptr<ParakeetEngine> makeTessaroParakeetEngine();
