/*
 * Creates, resets and copies the prediction network's state: hidden and cell arrays of shape
 * [layers, 1, kHiddenSize] with padded strides, plus the last fed token and the frame carry-over.
 */
#include "Tessaro/TdtDecoderState.h"

namespace tessaro {

using modelruntime::ElementType;
using modelruntime::MultiArray;

namespace ANEMemoryUtils {

// Row-major strides except on the second-to-last axis, whose stride is the last size rounded up to
// a multiple of 16: [2, 3, 20] gives {96, 32, 1}.
MultiArray::Shape alignedStrides(const MultiArray::Shape& shape) {
    MultiArray::Shape strides(shape.size(), 1);
    if (shape.empty()) {
        return strides;
    }
    // i-- > 0 walks i from size - 2 down to 0 without unsigned wrap-around; rank 1 keeps stride
    // {1}.
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        const std::int64_t after = shape[i + 1];
        strides[i] = i + 1 == shape.size() - 1 ? (after + 15) / 16 * 16 : strides[i + 1] * after;
    }
    return strides;
}

modelruntime::RuntimeResult<MultiArray> createAlignedArray(MultiArray::Shape shape,
                                                           ElementType type, bool zeroClear) {
    MultiArray::Shape strides = alignedStrides(shape);
    return MultiArray::create(std::move(shape), type, std::move(strides), zeroClear);
}

}  // namespace ANEMemoryUtils

namespace {

ASRResultOr<MultiArray> stateArray(int layers) {
    auto array = ANEMemoryUtils::createAlignedArray({layers, 1, TdtDecoderState::kHiddenSize},
                                                    ElementType::float32);
    if (!array) {
        return ASRError::processingFailed("Failed to allocate decoder state: " +
                                          array.error().description());
    }
    return std::move(array).value();
}

}  // namespace

// A layer count below one fails before anything is allocated.
ASRResultOr<TdtDecoderState> TdtDecoderState::create(int decoderLayers) {
    if (decoderLayers < 1) {
        return ASRError::processingFailed("Invalid decoder layer count: " +
                                          std::to_string(decoderLayers));
    }
    auto hidden = stateArray(decoderLayers);
    if (!hidden) {
        return hidden.error();
    }
    auto cell = stateArray(decoderLayers);
    if (!cell) {
        return cell.error();
    }
    TdtDecoderState state;
    state.hiddenState = std::move(hidden).value();
    state.cellState = std::move(cell).value();
    return state;
}

// Clears the carried jump too, so the next decode picks its start frame as if fresh.
void TdtDecoderState::reset() {
    hiddenState.fill(0);
    cellState.fill(0);
    lastToken.reset();
    timeJump.reset();
}

// The copy is built from a freshly created state with the same layer count, so it has its own
// padded arrays.
ASRResultOr<TdtDecoderState> TdtDecoderState::copy() const {
    auto fresh = create(static_cast<int>(hiddenState.shape().at(0)));
    if (!fresh) {
        return fresh;
    }
    TdtDecoderState& out = fresh.value();
    if (!hiddenState.copyInto(out.hiddenState) || !cellState.copyInto(out.cellState)) {
        return ASRError::processingFailed("Failed to copy decoder state");
    }
    out.lastToken = lastToken;
    out.timeJump = timeJump;
    return fresh;
}

}  // namespace tessaro
