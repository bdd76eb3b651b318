#pragma once

// The Parakeet engine as the transcriber drives it: load a model set, then recognise
// samples with it. The real engine is Tessaro's; tests hand the transcriber a fake whose
// timing they control.
//
// Both operations block and run on worker threads; they must honour `stop`.

#include "Common/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// A failure as the user and the log see it: the error's description.
struct EngineFailure {
    std::string description;
};

template <class T>
using EngineResult = common::Result<T, EngineFailure>;

// One loaded recogniser. Recognitions may be asked for from several threads; the
// recogniser serialises them itself.
class ParakeetRecognizer {
public:
    virtual ~ParakeetRecognizer() = default;
    // The recognised text of 16 kHz mono samples.
    virtual EngineResult<std::string> recognize(const std::vector<float>& samples,
                                                std::stop_token stop) = 0;
};

class ParakeetEngine {
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~ParakeetEngine() = default;

    // Fetches the model set when it is missing (reporting each fraction completed), loads
    // it, calls `modelSetLoaded`, and makes the recogniser. Callbacks run on the calling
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
