#pragma once

// Greedy token-and-duration decoding of one window of encoder output.
//
// At each encoder frame the joint model predicts a token or blank together with a duration
// index; the decoder advances by the duration and feeds every emitted token to the
// prediction network (an LSTM whose state lives in a TdtDecoderState). The compiled models
// are shared; one decode call owns its state and its per-window arrays, so windows may be
// decoded on several threads at once with different states. Every call blocks the calling
// thread and honours `stop` at each frame step.

#include "ModelRuntime/Model.h"
#include "ModelRuntime/MultiArray.h"
#include "Tessaro/AsrTypes.h"
#include "Tessaro/TdtDecoderState.h"

#include <optional>
#include <stop_token>
#include <vector>

namespace tessaro {

struct TdtHypothesis {
    // Sum of the emitted tokens' confidences.
    float score = 0;
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    // Global encoder-frame index of each token.
    std::vector<int> timestamps;
    // Frames each token advanced.
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::optional<int> lastToken;
};

// A strided view of the encoder output, [1, H, T] or [1, T, H].
class EncoderFrameView {
public:
    static ASRResultOr<EncoderFrameView> make(const modelruntime::MultiArray& encoderOutput,
                                              int validLength, int expectedHiddenSize);

    int hiddenSize() const { return hiddenSize_; }
    int frameCount() const { return frameCount_; }

    // Copies the H values of frame t into `destination`, `destinationStride` elements apart.
    ASRResultOr<void> copyFrame(int t, float* destination, std::int64_t destinationStride) const;

private:
    modelruntime::MultiArray array_;
    int hiddenSize_ = 0;
    int frameCount_ = 0;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
};

// The joint model's two inputs, answered from arrays reused at every step.
class ReusableJointInputProvider final : public modelruntime::FeatureProvider {
public:
    ReusableJointInputProvider(modelruntime::MultiArray encoderStep,
                               modelruntime::MultiArray decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    std::vector<std::string> featureNames() const override;
    std::optional<modelruntime::MultiArray> featureValue(std::string_view name) const override;

private:
    modelruntime::MultiArray encoderStep_;
    modelruntime::MultiArray decoderStep_;
};

namespace TdtDurationMapping {
// durationBins[index]; an index outside the list fails with processingFailed.
ASRResultOr<int> mapDurationBin(int index, const std::vector<int>& durationBins);
}  // namespace TdtDurationMapping

namespace TdtModelInference {
// Copies the prediction network's "decoder" output ([1, 640, 1] or [1, 1, 640]) into the
// decoder step float32 [1, 640, 1].
ASRResultOr<void> normalizeDecoderProjection(const modelruntime::MultiArray& projection,
                                             const modelruntime::MultiArray& decoderStep);
}  // namespace TdtModelInference

// Everything one window needs besides the models and the state.
struct TdtWindow {
    modelruntime::MultiArray encoderOutput;
    int encoderSequenceLength = 0;
    int actualAudioFrames = 0;
    int contextFrameAdjustment = 0;
    bool isLastChunk = true;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const Vocabulary* vocabulary = nullptr;
    // Tokens before this global frame are decoded but not recorded.
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
};

class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config) : config_(std::move(config)) {}

    // Decodes one window. On return `state` holds the state after the window and the
    // hypothesis carries a copy of it. On failure the state may be partly advanced.
    ASRResultOr<TdtHypothesis> decodeWithTimings(const TdtWindow& window,
                                                 const modelruntime::Model& decoderModel,
                                                 const modelruntime::Model& jointModel,
                                                 TdtDecoderState& state,
                                                 std::stop_token stop = {}) const;

    const ASRConfig& config() const { return config_; }

private:
    ASRConfig config_;
};

}  // namespace tessaro
