#pragma once

// The prediction network's state between decoder windows, and the aligned arrays it lives in.
//
// A state belongs to one transcription (or one chunk) at a time: it is not guarded, and the
// decoder writes its arrays in place. Passing the state of one window into the next continues
// the prediction network from `lastToken` and skips the frames given by `timeJump`.
//
// The decoding step model takes the last token together with the network state from before
// that token, and returns the state after it with the logits. The arrays therefore hold the
// state before `lastToken`; the step's new state is kept only when it emits a token.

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

    // float32 [L, 1, 640] each: the two state inputs of the decoding step, as they stand
    // before `lastToken` is fed.
    modelruntime::MultiArray hiddenState;
    modelruntime::MultiArray cellState;
    // The token the next step feeds to the prediction network; blank when none.
    std::optional<int> lastToken;
    // Frames by which the last window overshot its end.
    std::optional<int> timeJump;

    // Zero-filled arrays for `decoderLayers` layers; fails when they cannot be had.
    static ASRResultOr<TdtDecoderState> create(int decoderLayers);

    // Zeroes both arrays and forgets the last token and the jump.
    void reset();
    // An independent copy: new arrays holding the same values.
    ASRResultOr<TdtDecoderState> copy() const;
};

}  // namespace tessaro
