#pragma once

// The prediction network's state between decoder windows, and the aligned arrays it lives in.
//
// A state belongs to one transcription (or one chunk) at a time: it is not guarded, and the
// decoder writes its arrays in place. Passing the state of one window into the next continues
// the prediction network from `lastToken` and skips the frames given by `timeJump`.

#include "ModelRuntime/FeatureProvider.h"
#include "ModelRuntime/MultiArray.h"
#include "Tessaro/AsrTypes.h"

#include <optional>

namespace tessaro {

namespace ANEMemoryUtils {

// Strides of `shape` with the innermost dimension padded up to a multiple of 16 elements:
// [1, 1024, 1] -> [16384, 16, 1], [2, 1, 640] -> [640, 640, 1].
modelruntime::MultiArray::Shape alignedStrides(const modelruntime::MultiArray::Shape& shape);

// A 64-byte aligned array with those strides, zero-filled when asked.
modelruntime::RuntimeResult<modelruntime::MultiArray> createAlignedArray(
    modelruntime::MultiArray::Shape shape, modelruntime::ElementType type, bool zeroClear = true);

}  // namespace ANEMemoryUtils

struct TdtDecoderState {
    static constexpr int kHiddenSize = 640;

    // float32 [L, 1, 640] each, written in place by every prediction-network call.
    modelruntime::MultiArray hiddenState;
    modelruntime::MultiArray cellState;
    // The last token fed to the prediction network.
    std::optional<int> lastToken;
    // The prediction network's last "decoder" output, for `lastToken`.
    std::optional<modelruntime::MultiArray> predictorOutput;
    // Frames by which the last window overshot its end.
    std::optional<int> timeJump;

    // Zero-filled arrays for `decoderLayers` layers; fails when they cannot be had.
    static ASRResultOr<TdtDecoderState> create(int decoderLayers);

    // Zeroes both arrays and forgets the last token, the predictor output and the jump.
    void reset();
    // Takes "h_out" and "c_out" from a prediction-network output when present.
    void update(const modelruntime::FeatureMap& output);
    // An independent copy: new arrays holding the same values.
    ASRResultOr<TdtDecoderState> copy() const;
};

}  // namespace tessaro
