#include "Tessaro/TdtDecoder.h"

#include "ModelRuntime/EngineLog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tessaro {

using modelruntime::ElementType;
using modelruntime::FeatureMap;
using modelruntime::Model;
using modelruntime::MultiArray;
using modelruntime::shapeText;

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Tokens after which the prediction network starts afresh in the next window: the end of a
// sentence carries nothing into what follows.
constexpr std::array<int, 3> kSentenceEndTokens = {7883, 7952, 7948};

ASRError failed(std::string message) {
    return ASRError::processingFailed(std::move(message));
}

float confidenceOf(float probability) {
    if (!std::isfinite(probability)) {
        return 0.0f;
    }
    return std::clamp(probability, 0.0f, 1.0f);
}

// An output array the model will write into, when the model declares a fixed shape for it;
// otherwise the output is read from what the prediction returns.
MultiArray backingFor(const Model& model, std::string_view name) {
    const auto* feature = model.description().output(name);
    if (!feature || !feature->elementType) {
        return {};
    }
    for (std::int64_t dimension : feature->shape) {
        if (dimension < 0) {
            return {};
        }
    }
    auto array = MultiArray::create(feature->shape, *feature->elementType);
    return array ? std::move(array).value() : MultiArray{};
}

struct JointOutput {
    int label = 0;
    float probability = 0;
    int durationIndex = 0;
};

}  // namespace

// ---- EncoderFrameView ----

ASRResultOr<EncoderFrameView> EncoderFrameView::make(const MultiArray& encoderOutput,
                                                     int validLength, int expectedHiddenSize) {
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
    const float* source = array_.dataAs<const float>() + t * timeStride_;
    if (hiddenStride_ == 1 && destinationStride == 1) {
        std::copy_n(source, hiddenSize_, destination);
        return {};
    }
    for (int h = 0; h < hiddenSize_; ++h) {
        destination[h * destinationStride] = source[h * hiddenStride_];
    }
    return {};
}

// ---- ReusableJointInputProvider ----

std::vector<std::string> ReusableJointInputProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<MultiArray> ReusableJointInputProvider::featureValue(std::string_view name) const {
    if (name == "encoder_step") {
        return encoderStep_;
    }
    if (name == "decoder_step") {
        return decoderStep_;
    }
    return std::nullopt;
}

// ---- helpers ----

ASRResultOr<int> TdtDurationMapping::mapDurationBin(int index,
                                                    const std::vector<int>& durationBins) {
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        return failed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

ASRResultOr<void> TdtModelInference::normalizeDecoderProjection(const MultiArray& projection,
                                                                const MultiArray& decoderStep) {
    constexpr int kHidden = TdtDecoderState::kHiddenSize;
    const auto& shape = projection.shape();
    if (shape.size() != 3) {
        return failed("Invalid decoder projection rank: " + shapeText(shape));
    }
    if (shape[0] != 1) {
        return failed("Unsupported decoder batch dimension: " + shapeText(shape));
    }
    if (projection.elementType() != ElementType::float32) {
        return failed("Unsupported decoder projection type: " +
                      std::string(modelruntime::elementTypeName(projection.elementType())));
    }
    int hiddenAxis = 0;
    if (shape[2] == kHidden) {
        hiddenAxis = 2;
    } else if (shape[1] == kHidden) {
        hiddenAxis = 1;
    } else {
        return failed("Decoder projection hidden size mismatch: " + shapeText(shape));
    }
    const int timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[static_cast<std::size_t>(timeAxis)] != 1) {
        return failed("Decoder projection time axis must be 1: " + shapeText(shape));
    }
    const MultiArray::Shape expected = {1, kHidden, 1};
    if (decoderStep.shape() != expected || decoderStep.elementType() != ElementType::float32) {
        return failed("Prepared decoder step shape mismatch: " + shapeText(decoderStep.shape()));
    }
    const std::int64_t sourceStride = projection.strides()[static_cast<std::size_t>(hiddenAxis)];
    const std::int64_t destinationStride = decoderStep.strides()[1];
    if (sourceStride > kInt32Max || sourceStride < -kInt32Max) {
        return failed("Decoder projection stride exceeds supported range");
    }
    if (destinationStride > kInt32Max || destinationStride < -kInt32Max) {
        return failed("Decoder destination stride exceeds supported range");
    }
    const float* source = projection.dataAs<const float>();
    float* destination = decoderStep.dataAs<float>();
    if (sourceStride == 1 && destinationStride == 1) {
        std::copy_n(source, kHidden, destination);
        return {};
    }
    for (int j = 0; j < kHidden; ++j) {
        destination[j * destinationStride] = source[j * sourceStride];
    }
    return {};
}

// ---- the decoder ----

namespace {

// The per-window arrays and the two model calls.
class WindowRun {
public:
    WindowRun(const Model& decoder, const Model& joint, TdtDecoderState& state, int hiddenSize)
        : decoder_(decoder), joint_(joint), state_(state), hiddenSize_(hiddenSize) {}

    ASRResultOr<void> allocate() {
        // The steps are plain row-major arrays: the runtime then reads them in place, where
        // the padded layout of the state arrays would cost a gathering copy per joint call.
        auto targets = MultiArray::create({1, 1}, ElementType::int32);
        auto length = MultiArray::create({1}, ElementType::int32);
        auto encoderStep = MultiArray::create({1, hiddenSize_, 1}, ElementType::float32);
        auto decoderStep =
            MultiArray::create({1, TdtDecoderState::kHiddenSize, 1}, ElementType::float32);
        if (!targets || !length || !encoderStep || !decoderStep) {
            return failed("Failed to allocate decoder buffers");
        }
        targets_ = std::move(targets).value();
        length_ = std::move(length).value();
        length_.setValueAt(0, 1);
        encoderStep_ = std::move(encoderStep).value();
        decoderStep_ = std::move(decoderStep).value();
        jointInputs_.emplace(encoderStep_, decoderStep_);
        // The network reads its state from, and writes it back into, the state's own arrays,
        // which stay the same arrays for the whole window.
        predictorInputs_ = FeatureMap{{"targets", targets_},
                                      {"target_length", length_},
                                      {"h_in", state_.hiddenState},
                                      {"c_in", state_.cellState}};
        predictorOptions_.outputBackings = {{"h_out", state_.hiddenState},
                                            {"c_out", state_.cellState}};

        for (const char* name : {"token_id", "token_prob", "duration"}) {
            if (MultiArray backing = backingFor(joint_, name); !backing.isNull()) {
                jointOptions_.outputBackings.emplace(name, backing);
            }
        }
        return {};
    }

    // Feeds `token` to the prediction network; the new state lands in the state's arrays.
    ASRResultOr<void> predict(int token) {
        targets_.setValueAt(0, token);
        auto output = decoder_.predict(predictorInputs_, predictorOptions_);
        if (!output) {
            return ASRError::modelRuntime(output.error());
        }
        const MultiArray* projection = output->find("decoder");
        if (!projection) {
            return failed("Invalid decoder output");
        }
        state_.predictorOutput = *projection;
        state_.update(*output);
        return {};
    }

    // The decoder step from the predictor output, running the network first when there is none.
    ASRResultOr<void> prepareDecoderStep(int blank) {
        if (!state_.predictorOutput) {
            if (auto ran = predict(state_.lastToken.value_or(blank)); !ran) {
                return ran;
            }
        }
        return TdtModelInference::normalizeDecoderProjection(*state_.predictorOutput, decoderStep_);
    }

    ASRResultOr<JointOutput> joint(const EncoderFrameView& view, int frame, bool readTopK) {
        if (auto copied = view.copyFrame(frame, encoderStep_.dataAs<float>(), 1); !copied) {
            return copied.error();
        }
        auto output = joint_.predict(*jointInputs_, jointOptions_);
        if (!output) {
            return ASRError::modelRuntime(output.error());
        }
        const MultiArray* token = output->find("token_id");
        if (!token) {
            return failed("Joint decision output missing token_id");
        }
        const MultiArray* probability = output->find("token_prob");
        if (!probability) {
            return failed("Joint decision output missing token_prob");
        }
        const MultiArray* duration = output->find("duration");
        if (!duration) {
            return failed("Joint decision output missing duration");
        }
        if (token->count() != 1 || probability->count() != 1 || duration->count() != 1) {
            return failed("Joint decision returned unexpected tensor shapes");
        }
        if (readTopK) {
            const MultiArray* ids = output->find("top_k_ids");
            const MultiArray* logits = output->find("top_k_logits");
            if ((ids == nullptr) != (logits == nullptr)) {
                return failed(
                    "Joint decision top-K outputs must be present as a pair (top_k_ids + "
                    "top_k_logits)");
            }
            if (ids && ids->count() != logits->count()) {
                return failed(
                    "Joint decision top-K length mismatch: " + std::to_string(ids->count()) +
                    " vs " + std::to_string(logits->count()));
            }
            // The script filter that could act on these candidates is not used here: every
            // label stays as the model chose it.
        }
        return JointOutput{static_cast<int>(token->valueAt(0)),
                           static_cast<float>(probability->valueAt(0)),
                           static_cast<int>(duration->valueAt(0))};
    }

private:
    const Model& decoder_;
    const Model& joint_;
    TdtDecoderState& state_;
    int hiddenSize_;
    MultiArray targets_;
    MultiArray length_;
    MultiArray encoderStep_;
    MultiArray decoderStep_;
    std::optional<ReusableJointInputProvider> jointInputs_;
    modelruntime::PredictionOptions jointOptions_;
    FeatureMap predictorInputs_;
    modelruntime::PredictionOptions predictorOptions_;
};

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
                                                           const Model& decoderModel,
                                                           const Model& jointModel,
                                                           TdtDecoderState& state,
                                                           std::stop_token stop) const {
    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;
    const int G = window.globalFrameOffset;

    if (window.encoderSequenceLength < 2) {
        return withStateCopy({}, state);
    }
    auto madeView = EncoderFrameView::make(window.encoderOutput, window.encoderSequenceLength,
                                           config_.encoderHiddenSize);
    if (!madeView) {
        return madeView.error();
    }
    const EncoderFrameView& view = madeView.value();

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
    const int V = std::min(window.actualAudioFrames, window.encoderSequenceLength);
    if (t >= V) {
        return withStateCopy({}, state);
    }

    WindowRun run(decoderModel, jointModel, state, view.hiddenSize());
    if (auto allocated = run.allocate(); !allocated) {
        return allocated.error();
    }
    if (!state.lastToken && !state.predictorOutput) {
        state.hiddenState.fill(0);
        state.cellState.fill(0);
        if (auto ran = run.predict(blank); !ran) {
            return ran.error();
        }
    }

    const bool readTopK = window.language.has_value();
    TdtHypothesis hypothesis;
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

    int lastEmitFrame = -1;
    int symbolsAtFrame = 0;
    int emitted = 0;
    std::optional<int> lastEmitted;

    while (t < V) {
        if (cancelled()) {
            return ASRError::cancelled();
        }
        if (auto prepared = run.prepareDecoderStep(blank); !prepared) {
            return prepared.error();
        }
        auto answer = run.joint(view, std::min(t, V - 1), readTopK);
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
        if (label != blank && duration == 0) {
            // A second symbol on the same frame must move on, or the frame would repeat forever.
            duration = (t == lastEmitFrame && symbolsAtFrame > 0) ? 1 : 0;
        }
        int advance = (label == blank && duration < 2) ? 1 : duration;
        int next = t + advance;

        // Runs of blanks need only the joint: the decoder step stays what it was.
        while (next < V && label == blank) {
            t = next;
            if (cancelled()) {
                return ASRError::cancelled();
            }
            answer = run.joint(view, std::min(t, V - 1), readTopK);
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
        if (next >= V || label == blank) {
            t = next;
            continue;
        }

        if (++emitted > tdt.maxTokensPerChunk) {
            break;
        }
        record(label, t, confidence, advance);
        state.lastToken = label;
        lastEmitted = label;
        if (auto ran = run.predict(label); !ran) {
            return ran.error();
        }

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

    if (window.isLastChunk && tdt.maxSymbolsPerStep > 0) {
        const int E = view.frameCount();
        int attemptsLeft = tdt.maxSymbolsPerStep;
        int blanks = 0;
        for (int k = 0; blanks < tdt.consecutiveBlankLimit; ++k) {
            if (cancelled()) {
                return ASRError::cancelled();
            }
            if (auto prepared = run.prepareDecoderStep(blank); !prepared) {
                return prepared.error();
            }
            const std::array<int, 3> frames = {std::min(E - 1, t), std::min(E - 1, V - 1),
                                               std::min(E - 1, std::max(V - 2, 0))};
            auto answer = run.joint(view, frames[static_cast<std::size_t>(k % 3)], readTopK);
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
                record(answer->label, std::min(V - 1, t), confidence, duration);
                state.lastToken = answer->label;
                lastEmitted = answer->label;
                if (auto ran = run.predict(answer->label); !ran) {
                    return ran.error();
                }
                blanks = 0;
            }
            t = std::min(V, t + std::max(1, duration));
            if (--attemptsLeft <= 0) {
                break;
            }
        }
    }

    if (window.isLastChunk) {
        state.predictorOutput.reset();
    }
    if (state.lastToken && std::find(kSentenceEndTokens.begin(), kSentenceEndTokens.end(),
                                     *state.lastToken) != kSentenceEndTokens.end()) {
        state.predictorOutput.reset();
    }
    if (window.isLastChunk) {
        state.timeJump.reset();
    } else {
        state.timeJump = t - V;
    }
    hypothesis.lastToken = lastEmitted;
    return withStateCopy(std::move(hypothesis), state);
}

}  // namespace tessaro
