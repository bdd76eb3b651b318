#pragma once

// Greedy token-and-duration decoding of one window of encoder output.
//
// At each encoder frame the joint predicts a token or blank together with a duration index;
// the decoder advances by the duration and feeds every emitted token to the prediction
// network (an LSTM whose state lives in a TdtDecoderState). The models are shared; one
// decode call owns its state and its per-window arrays, so windows may be decoded on
// several threads at once with different states. Every call blocks the calling
// thread and honours `stop` at each frame step.

#include "ModelRuntime/Model.h"
#include "ModelRuntime/MultiArray.h"
#include "Tessaro/AsrTypes.h"
#include "Tessaro/ModelContract.h"
#include "Tessaro/TdtDecoderState.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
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

namespace TdtDurationMapping {
// durationBins[index]; an index outside the list fails with processingFailed.
ASRResultOr<int> mapDurationBin(int index, const std::vector<int>& durationBins);
}  // namespace TdtDurationMapping

// One step of the token-and-duration transducer, whatever the model layout behind it. The
// greedy loop (TdtDecoderV3) is written once over this.
class TdtStep {
public:
    struct Answer {
        int label = 0;
        float probability = 0;
        int durationIndex = 0;
    };

    virtual ~TdtStep() = default;
    // The joint's answer at encoder frame `frame` of `view` for the token the state would
    // feed next (blank when none). The same frame with the same state gives the same answer.
    virtual ASRResultOr<Answer> joint(const EncoderFrameView& view, int frame) = 0;
    // `token` was emitted from the last joint answer: the prediction network moves past the
    // token it was fed, and `token` becomes the state's last token. Where the network goes
    // does not depend on the frame that was asked.
    virtual ASRResultOr<void> acceptToken(int token) = 0;
};

// The step of the public export: one decoder-joint model that takes the encoder frame, the
// last token and the network state, and returns the token and duration logits and the new
// state. The token is the argmax of the first blank + 1 logits, its probability their
// softmax there; the duration index is the argmax of the rest. The new state is copied into
// the decoder state only when a token is emitted. Nothing is allocated per step.
class DecoderJointStep final : public TdtStep {
public:
    // `model` must outlive the step; so must `state`, whose arrays are fed in place.
    static ASRResultOr<std::unique_ptr<DecoderJointStep>> make(const modelruntime::Model& model,
                                                               const FeatureBinding& features,
                                                               TdtDecoderState& state,
                                                               int hiddenSize, int blankId);

    ASRResultOr<Answer> joint(const EncoderFrameView& view, int frame) override;
    ASRResultOr<void> acceptToken(int token) override;

private:
    DecoderJointStep(const modelruntime::Model& model, TdtDecoderState& state, int blankId)
        : model_(model), state_(state), blankId_(blankId) {}

    const modelruntime::Model& model_;
    TdtDecoderState& state_;
    int blankId_;
    std::string logitsName_;
    std::string hiddenOutName_;
    std::string cellOutName_;
    modelruntime::MultiArray encoderStep_;
    modelruntime::MultiArray targets_;
    modelruntime::MultiArray pendingHidden_;
    modelruntime::MultiArray pendingCell_;
    modelruntime::FeatureMap inputs_;
    modelruntime::PredictionOptions options_;
    bool answered_ = false;
};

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

    // Decodes one window with the set's decoder-joint model. On return `state` holds the
    // state after the window and the hypothesis carries a copy of it. On failure the state
    // may be partly advanced.
    ASRResultOr<TdtHypothesis> decodeWithTimings(const TdtWindow& window,
                                                 const modelruntime::Model& decoderJoint,
                                                 const FeatureBinding& features,
                                                 TdtDecoderState& state,
                                                 std::stop_token stop = {}) const;
    // The same over any step that works on `state`. Between two accepted tokens the step is
    // asked each frame at most once: a repeated question is answered from the first answer.
    ASRResultOr<TdtHypothesis> decodeWithTimings(const TdtWindow& window, TdtStep& step,
                                                 TdtDecoderState& state,
                                                 std::stop_token stop = {}) const;

    const ASRConfig& config() const { return config_; }

private:
    ASRConfig config_;
};

}  // namespace tessaro
