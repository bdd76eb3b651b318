/*
 * Decodes one window of encoder output greedily with a token-and-duration transducer.
 * EncoderFrameView checks the encoder output's layout and copies single frames out of it.
 * DecoderJointStep binds the decoder-joint model's inputs and output buffers once, so each joint
 * call only fills in the frame and the last token before predicting, and acceptToken commits the
 * pending network state. decodeWithTimings puts the step behind RepeatedAnswers, walks the frames
 * by predicted durations, records tokens, flushes at the last chunk and stores in the state how
 * far it ran past the window. The decoder loop and the step share one TdtDecoderState by
 * reference, so each accepted token changes what the next joint call feeds.
 */
#include "Tessaro/TdtDecoder.h"

#include "ModelRuntime/LogitMath.h"
#include "Tessaro/AsrModels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tessaro {

using modelruntime::ElementType;
using modelruntime::FeatureMap;
using modelruntime::Model;
using modelruntime::MultiArray;
using modelruntime::shapeText;

namespace {

// Upper bound for copyFrame's range checks on the hidden size and on both strides.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

ASRError failed(std::string message) {
    return ASRError::processingFailed(std::move(message));
}

float confidenceOf(float probability) {
    if (!std::isfinite(probability)) {
        return 0.0f;
    }
    return std::clamp(probability, 0.0f, 1.0f);
}

}  // namespace

// ---- EncoderFrameView ----

ASRResultOr<EncoderFrameView> EncoderFrameView::make(const MultiArray& encoderOutput,
                                                     int validLength, int expectedHiddenSize) {
    // Only rank-3 arrays with batch 1 are accepted; whichever of axes 1 and 2 equals
    // expectedHiddenSize decides the layout, and when both match axis 1 is taken as hidden, so [1,
    // H, H] reads as [1, H, T].
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) {
        return failed("Invalid encoder output shape: " + shapeText(shape));
    }
    if (shape[0] != 1) {
        return failed("Unsupported batch dimension: " + shapeText(shape));
    }
    EncoderFrameView view;
    const auto& strides = encoderOutput.strides();
    std::int64_t frames = 0;
    if (shape[1] == expectedHiddenSize) {
        frames = shape[2];
        view.timeStride_ = strides[2];
        view.hiddenStride_ = strides[1];
    } else if (shape[2] == expectedHiddenSize) {
        frames = shape[1];
        view.timeStride_ = strides[1];
        view.hiddenStride_ = strides[2];
    } else {
        return failed("Encoder hidden size mismatch: " + shapeText(shape) + ", expected " +
                      std::to_string(expectedHiddenSize));
    }
    // Frames past validLength are not exposed: shape [1, 4, 188] with validLength 150 gives 150
    // frames, and a validLength of 0 or less fails.
    const std::int64_t count = std::min<std::int64_t>(frames, validLength);
    if (count < 1) {
        return failed("Encoder output has no frames");
    }
    if (encoderOutput.elementType() != ElementType::float32) {
        return failed("Unsupported encoder output type: " +
                      std::string(modelruntime::elementTypeName(encoderOutput.elementType())));
    }
    view.array_ = encoderOutput;
    view.hiddenSize_ = expectedHiddenSize;
    view.frameCount_ = static_cast<int>(count);
    return view;
}

ASRResultOr<void> EncoderFrameView::copyFrame(int t, float* destination,
                                              std::int64_t destinationStride) const {
    // The frame index is checked against the valid count, not against the array's full time axis.
    if (t < 0 || t >= frameCount_) {
        return failed("Encoder frame index out of range: " + std::to_string(t));
    }
    if (hiddenStride_ == 0) {
        return failed("Invalid hidden stride: 0");
    }
    if (hiddenSize_ > kInt32Max) {
        return failed("Hidden size exceeds supported range");
    }
    if (hiddenStride_ > kInt32Max || hiddenStride_ < -kInt32Max) {
        return failed("Hidden stride exceeds supported range");
    }
    if (destinationStride > kInt32Max || destinationStride < -kInt32Max) {
        return failed("Destination stride exceeds supported range");
    }
    // The offset t * timeStride_ is computed in 64 bits because timeStride_ is int64_t.
    const float* source = array_.dataAs<const float>() + t * timeStride_;
    // The contiguous case is one block copy; otherwise element h goes from source[h *
    // hiddenStride_] to destination[h * destinationStride], e.g. hiddenStride_ 188 for a [1, 4,
    // 188] layout.
    if (hiddenStride_ == 1 && destinationStride == 1) {
        std::copy_n(source, hiddenSize_, destination);
        return {};
    }
    for (int h = 0; h < hiddenSize_; ++h) {
        destination[h * destinationStride] = source[h * hiddenStride_];
    }
    return {};
}

// ---- helpers ----

ASRResultOr<int> TdtDurationMapping::mapDurationBin(int index,
                                                    const std::vector<int>& durationBins) {
    // Index is checked before use: bins {0, 1, 2, 3, 4} with index 2 give 2, while index 5 or -1
    // fails.
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        return failed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

// ---- DecoderJointStep ----

namespace {

// An array for an output the model declares with sizes left open or equal to `shape`; the
// runtime then writes the output straight into it. Null when the declaration differs.
MultiArray backingFor(const Model& model, std::string_view name, const MultiArray::Shape& shape) {
    // The declared output must exist, be float32 and have the same rank; a declared size below
    // zero counts as open and matches any size.
    const auto* feature = model.description().output(name);
    if (!feature || feature->elementType != ElementType::float32 ||
        feature->shape.size() != shape.size()) {
        return {};
    }
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        if (feature->shape[axis] >= 0 && feature->shape[axis] != shape[axis]) {
            return {};
        }
    }
    // A failed allocation also gives a null array, which the caller reads as no backing.
    auto array = MultiArray::create(shape, ElementType::float32);
    return array ? std::move(array).value() : MultiArray{};
}

}  // namespace

ASRResultOr<std::unique_ptr<DecoderJointStep>> DecoderJointStep::make(
    const Model& model, const FeatureBinding& features, TdtDecoderState& state, int hiddenSize,
    int blankId) {
    // Every per-step buffer is allocated here once; the pending arrays take the state's shape so
    // acceptToken can copy them over the state arrays.
    std::unique_ptr<DecoderJointStep> step(new DecoderJointStep(model, state, blankId));
    const MultiArray::Shape stateShape = state.hiddenState.shape();
    auto encoderStep = MultiArray::create({1, hiddenSize, 1}, ElementType::float32);
    auto targets = MultiArray::create({1, 1}, ElementType::int32);
    auto length = MultiArray::create({1}, ElementType::int32);
    auto pendingHidden = MultiArray::create(stateShape, ElementType::float32);
    auto pendingCell = MultiArray::create(stateShape, ElementType::float32);
    // Any failed allocation fails the whole make, and the partly built step is released by its
    // unique_ptr.
    if (!encoderStep || !targets || !length || !pendingHidden || !pendingCell) {
        return failed("Failed to allocate decoder buffers");
    }
    step->encoderStep_ = std::move(encoderStep).value();
    step->targets_ = std::move(targets).value();
    step->pendingHidden_ = std::move(pendingHidden).value();
    step->pendingCell_ = std::move(pendingCell).value();
    // The target length stays 1 because each call feeds exactly one token.
    length->setValueAt(0, 1);

    // The state arrays are fed as they are; the new state lands in the pending arrays and
    // is copied over only when a token is emitted.
    step->inputs_.set(std::string(features.input("encoder_outputs")), step->encoderStep_);
    step->inputs_.set(std::string(features.input("targets")), step->targets_);
    step->inputs_.set(std::string(features.input("target_length")), *length);
    step->inputs_.set(std::string(features.input("input_states_1")), state.hiddenState);
    step->inputs_.set(std::string(features.input("input_states_2")), state.cellState);
    step->logitsName_ = features.output("outputs");
    step->hiddenOutName_ = features.output("output_states_1");
    step->cellOutName_ = features.output("output_states_2");
    step->options_.outputBackings.emplace(step->hiddenOutName_, step->pendingHidden_);
    step->options_.outputBackings.emplace(step->cellOutName_, step->pendingCell_);
    // Expected logit count: blankId + 1 token logits, so blank is the highest token id, followed
    // by kDurationCount duration logits.
    const std::int64_t logits = static_cast<std::int64_t>(blankId) + 1 + kDurationCount;
    // Only a matching declaration gets a logits backing; otherwise the runtime provides the logits
    // output and joint still finds it by name.
    if (MultiArray backing = backingFor(model, step->logitsName_, {1, 1, 1, logits});
        !backing.isNull()) {
        step->options_.outputBackings.emplace(step->logitsName_, backing);
    }
    return step;
}

ASRResultOr<TdtStep::Answer> DecoderJointStep::joint(const EncoderFrameView& view, int frame) {
    // Writes the frame contiguously into the [1, H, 1] input; an out-of-range frame fails before
    // the model runs.
    if (auto copied = view.copyFrame(frame, encoderStep_.dataAs<float>(), 1); !copied) {
        return copied.error();
    }
    // Feeds the last accepted token, or blank when none has been accepted yet.
    targets_.setValueAt(0, state_.lastToken.value_or(blankId_));
    // The state inputs are the decoder state's own arrays, so this call sees the latest accepted
    // state, while the new state goes into the pending backings.
    auto output = model_.predict(inputs_, options_);
    if (!output) {
        return ASRError::modelRuntime(output.error());
    }
    const MultiArray* logits = output->find(logitsName_);
    if (!logits) {
        return failed("Decoder-joint output missing " + logitsName_);
    }
    const std::int64_t tokens = static_cast<std::int64_t>(blankId_) + 1;
    if (logits->count() != tokens + kDurationCount || !logits->isContiguous() ||
        logits->elementType() != ElementType::float32) {
        return failed("Decoder-joint returned " + std::to_string(logits->count()) +
                      " logits, expected " + std::to_string(tokens + kDurationCount));
    }
    // Both state outputs must be present even though their values are taken from the pending
    // backings.
    if (!output->contains(hiddenOutName_) || !output->contains(cellOutName_)) {
        return failed("Decoder-joint output missing its state");
    }
    const std::span<const float> all(logits->dataAs<const float>(),
                                     static_cast<std::size_t>(logits->count()));
    const std::span<const float> tokenLogits = all.first(static_cast<std::size_t>(tokens));
    // The label is the argmax over the token logits; an index past the span's end is rejected.
    const auto best = modelruntime::logitmath::peak(tokenLogits);
    if (best.index >= tokenLogits.size()) {
        return failed("Decoder-joint logits hold no number");
    }
    // With the sum taken relative to the peak value, 1 / sum is the peak's softmax: logits {2, 0}
    // give a sum of about 1.135 and a probability of about 0.881.
    const double sum = modelruntime::logitmath::sumOfExponentials(tokenLogits, 1.0f, best.value);
    // The duration index is the argmax over the remaining kDurationCount logits; it indexes
    // tdt.durationBins and is not itself a frame count.
    const auto duration = modelruntime::logitmath::peak(all.subspan(tokenLogits.size()));
    // Lets acceptToken refuse to commit before any pending state has been produced.
    answered_ = true;
    return Answer{static_cast<int>(best.index), static_cast<float>(1.0 / sum),
                  static_cast<int>(duration.index)};
}

ASRResultOr<void> DecoderJointStep::acceptToken(int token) {
    if (!answered_) {
        return failed("A token was emitted before the decoder-joint answered");
    }
    // Since the state arrays are the model's state inputs, copying the pending state into them
    // makes the next joint call feed the new state.
    if (!pendingHidden_.copyInto(state_.hiddenState) || !pendingCell_.copyInto(state_.cellState)) {
        return failed("Failed to keep the decoder state");
    }
    state_.lastToken = token;
    return {};
}

// ---- the decoder ----

namespace {

// The joint's answer depends on nothing but the frame, the token fed and the network state,
// and the last two change only when a token is accepted. The final flush asks the last
// frames again and again (and the main loop may have asked them already with the same
// state); each such repeat would cost a full decoder-joint call, as much as a new frame.
// Repeats are answered from here instead, so the text is the same and the model runs once
// per frame and state.
class RepeatedAnswers final : public TdtStep {
public:
    explicit RepeatedAnswers(TdtStep& inner) : inner_(inner) {}

    // A linear search over four entries; a hit returns the stored answer without running the
    // model.
    ASRResultOr<Answer> joint(const EncoderFrameView& view, int frame) override {
        for (const Entry& entry : entries_) {
            if (entry.frame == frame) {
                return entry.answer;
            }
        }
        auto answer = inner_.joint(view, frame);
        if (answer) {
            // Only successful answers are stored, round robin, so a fifth distinct frame
            // overwrites the oldest entry.
            entries_[next_] = {frame, *answer};
            next_ = (next_ + 1) % entries_.size();
        }
        return answer;
    }

    ASRResultOr<void> acceptToken(int token) override {
        // Cleared before forwarding, because stored answers hold only for the old token and state;
        // even a failed acceptToken leaves the cache empty, and frame -1 never matches.
        entries_.fill({});
        return inner_.acceptToken(token);
    }

private:
    struct Entry {
        int frame = -1;
        Answer answer;
    };
    TdtStep& inner_;
    // The flush cycles through three frames; one more keeps the main loop's last frame.
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
};

// The hypothesis gets its own state copy with fresh arrays, so later windows changing `state` do
// not alter it; a failed copy fails the decode.
ASRResultOr<TdtHypothesis> withStateCopy(TdtHypothesis hypothesis, const TdtDecoderState& state) {
    auto copy = state.copy();
    if (!copy) {
        return copy.error();
    }
    hypothesis.decState = std::move(copy).value();
    return hypothesis;
}

}  // namespace

ASRResultOr<TdtHypothesis> TdtDecoderV3::decodeWithTimings(const TdtWindow& window,
                                                           const Model& decoderJoint,
                                                           const FeatureBinding& features,
                                                           TdtDecoderState& state,
                                                           std::stop_token stop) const {
    // Builds a step bound to this state for this one call, then runs the loop shared with other
    // steps.
    auto step = DecoderJointStep::make(decoderJoint, features, state, config_.encoderHiddenSize,
                                       config_.tdtConfig.blankId);
    if (!step) {
        return step.error();
    }
    return decodeWithTimings(window, **step, state, stop);
}

ASRResultOr<TdtHypothesis> TdtDecoderV3::decodeWithTimings(const TdtWindow& window,
                                                           TdtStep& modelStep,
                                                           TdtDecoderState& state,
                                                           std::stop_token stop) const {
    // The repeat cache lives only for this window, so nothing is reused across calls.
    RepeatedAnswers step(modelStep);
    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;
    const int G = window.globalFrameOffset;

    // Fewer than two encoder frames give an empty hypothesis and leave the state untouched,
    // timeJump included.
    if (window.encoderSequenceLength < 2) {
        return withStateCopy({}, state);
    }
    auto madeView = EncoderFrameView::make(window.encoderOutput, window.encoderSequenceLength,
                                           config_.encoderHiddenSize);
    if (!madeView) {
        return madeView.error();
    }
    const EncoderFrameView& view = madeView.value();

    // Start frame: an override wins; with no carried jump, start at the context adjustment; a
    // carried jump of 0 with no adjustment starts at 25; otherwise jump plus adjustment floored at
    // 0, e.g. jump 3 with adjustment -10 gives 0.
    int t = 0;
    if (window.initialTimeIndexOverride) {
        t = *window.initialTimeIndexOverride;
    } else if (!state.timeJump) {
        t = window.contextFrameAdjustment;
    } else if (*state.timeJump == 0 && window.contextFrameAdjustment == 0) {
        t = 25;
    } else {
        t = std::max(0, *state.timeJump + window.contextFrameAdjustment);
    }
    // Frames from V on are never asked in the main loop; a start at or past V returns an empty
    // hypothesis without touching timeJump.
    const int V = std::min(window.actualAudioFrames, window.encoderSequenceLength);
    if (t >= V) {
        return withStateCopy({}, state);
    }
    if (!state.lastToken) {
        // Nothing fed yet: the network starts from zeros with blank.
        state.hiddenState.fill(0);
        state.cellState.fill(0);
    }

    TdtHypothesis hypothesis;
    // Tokens are stamped with global frames G + frame; those before emitTokensAfterGlobalFrame are
    // still accepted into the network but add nothing to the hypothesis or its score.
    auto record = [&](int label, int frame, float confidence, int duration) {
        if (!window.emitTokensAfterGlobalFrame || G + frame >= *window.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(label);
            hypothesis.timestamps.push_back(G + frame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += confidence;
        }
    };
    auto cancelled = [&stop] { return stop.stop_requested(); };

    // lastEmitFrame and symbolsAtFrame count tokens emitted on one frame so that maxSymbolsPerStep
    // can be enforced.
    int lastEmitFrame = -1;
    int symbolsAtFrame = 0;
    int emitted = 0;
    std::optional<int> lastEmitted;

    while (t < V) {
        if (cancelled()) {
            return ASRError::cancelled();
        }
        auto answer = step.joint(view, std::min(t, V - 1));
        if (!answer) {
            return answer.error();
        }
        int label = answer->label;
        float confidence = confidenceOf(answer->probability);
        auto bin = TdtDurationMapping::mapDurationBin(answer->durationIndex, tdt.durationBins);
        if (!bin) {
            return bin.error();
        }
        int duration = *bin;
        // Example with maxSymbolsPerStep above 1: the first token at frame 7 with duration 0 stays
        // at 7, and a second one there is forced to duration 1.
        if (label != blank && duration == 0) {
            // A second symbol on the same frame must move on, or the frame would repeat forever.
            duration = (t == lastEmitFrame && symbolsAtFrame > 0) ? 1 : 0;
        }
        // A blank with duration 0 or 1 still moves one frame; any other answer moves by its
        // duration, e.g. a blank with bin 3 jumps three frames.
        int advance = (label == blank && duration < 2) ? 1 : duration;
        int next = t + advance;

        // A run of blanks leaves the network where it is: only the frame changes.
        while (next < V && label == blank) {
            t = next;
            if (cancelled()) {
                return ASRError::cancelled();
            }
            answer = step.joint(view, std::min(t, V - 1));
            if (!answer) {
                return answer.error();
            }
            label = answer->label;
            confidence = confidenceOf(answer->probability);
            bin = TdtDurationMapping::mapDurationBin(answer->durationIndex, tdt.durationBins);
            if (!bin) {
                return bin.error();
            }
            duration = *bin;
            advance = (label == blank && duration < 2) ? 1 : duration;
            next = t + advance;
        }
        // The inner loop ended either with a non-blank or with next at or past V; past V even a
        // non-blank is dropped, and t carries beyond V into timeJump.
        if (next >= V || label == blank) {
            t = next;
            continue;
        }

        // The token past maxTokensPerChunk ends the main loop unrecorded and unaccepted, leaving t
        // below V.
        if (++emitted > tdt.maxTokensPerChunk) {
            break;
        }
        // The recorded duration is the advance actually taken, after the zero-duration adjustment.
        record(label, t, confidence, advance);
        lastEmitted = label;
        if (auto kept = step.acceptToken(label); !kept) {
            return kept.error();
        }

        // On the same frame, tokens follow the predicted step until maxSymbolsPerStep are emitted
        // there; a new frame starts a count of 1 when more than one is allowed; otherwise the
        // count resets and t moves to next + 1, capped at V - 1.
        if (t == lastEmitFrame) {
            ++symbolsAtFrame;
            if (symbolsAtFrame < tdt.maxSymbolsPerStep) {
                t = next;
                continue;
            }
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsAtFrame = 1;
            lastEmitFrame = t;
            t = next;
            continue;
        }
        symbolsAtFrame = 0;
        lastEmitFrame = -1;
        t = std::min(V - 1, next + 1);
    }

    // Flush on the last chunk: questions cycle through t, V - 1 and V - 2, each capped at the
    // frame count E, until consecutiveBlankLimit blanks in a row or maxSymbolsPerStep questions,
    // whichever comes first.
    if (window.isLastChunk && tdt.maxSymbolsPerStep > 0) {
        const int E = view.frameCount();
        int attemptsLeft = tdt.maxSymbolsPerStep;
        int blanks = 0;
        for (int k = 0; blanks < tdt.consecutiveBlankLimit; ++k) {
            if (cancelled()) {
                return ASRError::cancelled();
            }
            const std::array<int, 3> frames = {std::min(E - 1, t), std::min(E - 1, V - 1),
                                               std::min(E - 1, std::max(V - 2, 0))};
            auto answer = step.joint(view, frames[static_cast<std::size_t>(k % 3)]);
            if (!answer) {
                return answer.error();
            }
            const float confidence = confidenceOf(answer->probability);
            auto bin = TdtDurationMapping::mapDurationBin(answer->durationIndex, tdt.durationBins);
            if (!bin) {
                return bin.error();
            }
            const int duration = *bin;
            if (answer->label == blank) {
                ++blanks;
            } else {
                // Flush tokens are stamped at min(V - 1, t) and keep the raw bin as their
                // duration.
                record(answer->label, std::min(V - 1, t), confidence, duration);
                lastEmitted = answer->label;
                if (auto kept = step.acceptToken(answer->label); !kept) {
                    return kept.error();
                }
                blanks = 0;
            }
            // Each question moves t at least one frame, capped at V.
            t = std::min(V, t + std::max(1, duration));
            if (--attemptsLeft <= 0) {
                break;
            }
        }
    }

    // The last chunk clears the carry; otherwise timeJump is t - V, e.g. t 203 with V 200 leaves
    // 3, and it is negative when the token limit stopped the loop early.
    if (window.isLastChunk) {
        state.timeJump.reset();
    } else {
        state.timeJump = t - V;
    }
    // The last token accepted in this window, recorded or not; empty when none was accepted.
    hypothesis.lastToken = lastEmitted;
    return withStateCopy(std::move(hypothesis), state);
}

}  // namespace tessaro
