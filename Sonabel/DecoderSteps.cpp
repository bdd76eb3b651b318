/*
 * Runs single steps of the merged decoder model and converts its logits for the caller.
 * MergedRunner::run feeds one token with the current past cache and collects the model's present
 * outputs into the cache's pending list. keep() then promotes them and advances the cache length,
 * so each accepted step is run and then kept before the next position. readLogits flattens any
 * logits element type to floats, with a lookup table and, where available, a vector-instruction
 * path for float16. makeRunner binds a runner to a decoder's model and the inputs' merged cache.
 */
#include "Sonabel/DecoderSteps.h"

#include "ModelRuntime/FeatureProvider.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace sonabel::decoderstep {

using modelruntime::ElementType;
using modelruntime::MultiArray;

namespace {

// Half to single precision for every bit pattern: the logits of each position are read
// through this table instead of converting 50 000 values one by one.
const std::array<float, 65536>& halfTable() {
    // Built once, on the first call, on the heap (256 KiB); the static keeps it for the rest of
    // the process.
    static const auto table = [] {
        auto values = std::make_unique<std::array<float, 65536>>();
        for (std::uint32_t bits = 0; bits < 65536; ++bits) {
            (*values)[bits] = modelruntime::halfToFloat(static_cast<std::uint16_t>(bits));
        }
        return values;
    }();
    return *table;
}

#if defined(__x86_64__)
bool hasF16c() {
    // Checked once and cached. AVX is needed for the 256-bit store and F16C for the conversion
    // instruction.
    static const bool has = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return has;
}

// The processor's own half-to-single conversion, eight at a time: exact, like the table,
// and several times faster over a vocabulary of logits.
__attribute__((target("avx,f16c"))) void halvesToFloats(const std::uint16_t* in, float* out,
                                                        long count) {
    long i = 0;
    // Each pass loads 16 bytes (eight halves) unaligned and stores eight floats. Example: 13
    // values take one pass here and five through the table below.
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(halves));
    }
    const auto& table = halfTable();
    for (; i < count; ++i) {
        out[i] = table[in[i]];
    }
}

#endif

// The exported merged decoder: the first step of a window runs without a cache (zero-length
// pasts, use_cache_branch false) and makes the cross-attention keys and values from the
// encoder output; every later step feeds the self-attention cache of the previous one and
// those first cross-attention entries back, unchanged.
class MergedRunner final : public StepRunner {
public:
    // Keeps references to the model, cache and encoder output, so all three must outlive the
    // runner.
    MergedRunner(const modelruntime::Model& model, MergedDecoderCache& cache,
                 const MultiArray& encoderOutput, int layers, int heads, int headWidth)
        : model_(model),
          cache_(cache),
          encoderOutput_(encoderOutput),
          layers_(layers),
          heads_(heads),
          headWidth_(headWidth) {}

    WhisperResult<const MultiArray*> run(int token, int position) override {
        // Steps must come in order: each accepted step's keep() sets length to position + 1, so
        // the next run must be at that position.
        if (position != cache_.length) {
            return failure(WhisperError::Kind::decodingFailed,
                           "The decoder's cache holds " + std::to_string(cache_.length) +
                               " positions, the step is at " + std::to_string(position));
        }
        // The reusable input arrays are built on the first run only.
        if (inputs_.size() == 0) {
            if (auto made = prepare(); !made.ok()) {
                return made.error();
            }
        }
        const bool withPast = cache_.length > 0;
        // Writes into the array already held by inputs_, since handles share their elements.
        inputs_.find("input_ids")->dataAs<std::int64_t>()[0] = token;
        inputs_.find("use_cache_branch")->dataAs<std::uint8_t>()[0] = withPast ? 1 : 0;
        for (int i = 0; i < layers_; ++i) {
            for (int part = 0; part < 4; ++part) {
                const std::size_t slot = static_cast<std::size_t>(i) * 4 + part;
                // Set again on every step, because keep() replaces the cached handles between
                // steps. Slot i * 4 + part follows the order of kParts.
                inputs_.set(pastName(i, part), withPast ? cache_.past[slot] : empty_[slot]);
            }
        }
        auto outputs = model_.predict(inputs_);
        if (!outputs.ok()) {
            return runtimeError(outputs.error());
        }
        outputs_ = std::move(outputs).value();
        // Pending is rebuilt from scratch on each run; keep() reads it.
        cache_.pending.assign(static_cast<std::size_t>(layers_) * 4, MultiArray());
        for (int i = 0; i < layers_; ++i) {
            for (int part = 0; part < 4; ++part) {
                const MultiArray* present = outputs_.find(presentName(i, part));
                if (!present) {
                    return failure(WhisperError::Kind::decodingFailed,
                                   "The decoder gave no output \"" + presentName(i, part) + "\"");
                }
                // These handles share the outputs' elements, so they stay valid after outputs_ is
                // replaced on the next run.
                cache_.pending[static_cast<std::size_t>(i) * 4 + part] = *present;
            }
        }
        // The pointer stays valid only until the next run replaces outputs_.
        return outputs_.find("logits");
    }

    void keep(int position) override {
        if (cache_.past.empty()) {
            // The first kept step stores all four parts per layer, including the cross-attention
            // entries made from the encoder output.
            cache_.past = cache_.pending;
        } else {
            // Only the self-attention entries grow; the cross-attention ones of the first
            // step stay.
            for (int i = 0; i < layers_; ++i) {
                for (int part = 0; part < 2; ++part) {
                    const std::size_t slot = static_cast<std::size_t>(i) * 4 + part;
                    cache_.past[slot] = cache_.pending[slot];
                }
            }
        }
        // Example: keeping position 0 sets length 1, which the next run() requires as its
        // position.
        cache_.length = position + 1;
    }

private:
    // The order fixes the slots: parts 0 and 1 are the self-attention cache that keep() refreshes,
    // and parts 2 and 3 are the cross-attention entries it leaves alone.
    static constexpr const char* kParts[] = {"decoder.key", "decoder.value", "encoder.key",
                                             "encoder.value"};
    static std::string pastName(int layer, int part) {
        return "past_key_values." + std::to_string(layer) + "." + kParts[part];
    }
    static std::string presentName(int layer, int part) {
        return "present." + std::to_string(layer) + "." + kParts[part];
    }

    // The arrays every step reuses, and the zero-length pasts of a first step, of the element
    // types the model declares.
    WhisperResult<void> prepare() {
        const auto& description = model_.description();
        auto ids = makeArray({1, 1}, ElementType::int64, 0);
        auto branch = makeArray({1}, ElementType::boolean, 0);
        if (!ids.ok() || !branch.ok()) {
            return failure(WhisperError::Kind::decodingFailed, "Unable to prepare the decoder");
        }
        inputs_.set("input_ids", *ids);
        inputs_.set("use_cache_branch", *branch);
        inputs_.set("encoder_hidden_states", encoderOutput_);
        empty_.clear();
        for (int i = 0; i < layers_; ++i) {
            for (int part = 0; part < 4; ++part) {
                const std::string name = pastName(i, part);
                const auto* feature = description.input(name);
                // Each past input must be declared with a usable element type and four axes, or
                // the model cannot be driven.
                if (!feature || !feature->elementType || feature->shape.size() != 4) {
                    return failure(WhisperError::Kind::modelsUnavailable,
                                   "The decoder has no input \"" + name + "\" of four axes");
                }
                // Fixed declared sizes win; otherwise the constructor's values are used, at least
                // 1. Example: declared {-1, 6, -1, 64} gives an empty past of {1, 6, 0, 64}. The
                // pasts take the declared element type, so a float16 model gets float16 pasts.
                const std::int64_t heads =
                    feature->shape[1] > 0 ? feature->shape[1] : std::max(1, heads_);
                const std::int64_t width =
                    feature->shape[3] > 0 ? feature->shape[3] : std::max(1, headWidth_);
                auto array = makeArray({1, heads, 0, width}, *feature->elementType, 0);
                if (!array.ok()) {
                    return array.error();
                }
                empty_.push_back(*array);
            }
        }
        return {};
    }

    const modelruntime::Model& model_;
    MergedDecoderCache& cache_;
    const MultiArray& encoderOutput_;
    int layers_;
    int heads_;
    int headWidth_;
    modelruntime::FeatureMap inputs_;
    modelruntime::FeatureMap outputs_;
    std::vector<MultiArray> empty_;
};

}  // namespace

WhisperError failure(WhisperError::Kind kind, std::string message) {
    return WhisperError::make(kind, std::move(message));
}

WhisperResult<MultiArray> makeArray(MultiArray::Shape shape, ElementType type, double fill) {
    auto array = MultiArray::create(std::move(shape), type);
    if (!array.ok()) {
        return runtimeError(array.error());
    }
    // create() already zero-fills, so a fill of 0 needs no pass.
    if (fill != 0) {
        array->fill(fill);
    }
    return std::move(array).value();
}

std::int32_t firstInt(const MultiArray& array) {
    // Reinterprets the first element's bytes as int32, so the array must hold int32 elements.
    return array.dataAs<std::int32_t>()[0];
}

// Reads the logits [1, 1, V] (any element type) into `out`.
void readLogits(const MultiArray& logits, std::vector<float>& out) {
    const long count = logits.count();
    out.resize(count);
    // Only the innermost stride is used, which is enough for [1, 1, V] logits, whose other axes
    // have length 1.
    const long stride = logits.strides().back();
    if (logits.elementType() == ElementType::float32 && stride == 1) {
        std::copy_n(logits.dataAs<float>(), count, out.begin());
        return;
    }
    if (logits.elementType() == ElementType::float16) {
        const std::uint16_t* data = logits.dataAs<std::uint16_t>();
#if defined(__x86_64__)
        if (stride == 1 && hasF16c()) {
            halvesToFloats(data, out.data(), count);
            return;
        }
#endif
        const auto& table = halfTable();
        for (long i = 0; i < count; ++i) {
            // Element i sits at i * stride halves.
            out[i] = table[data[i * stride]];
        }
    } else {
        for (long i = 0; i < count; ++i) {
            // Other element types go through valueAt, which honours every stride.
            out[i] = static_cast<float>(logits.valueAt(i));
        }
    }
}

std::unique_ptr<StepRunner> makeRunner(const TextDecoder& decoder, DecodingInputs& inputs,
                                       const MultiArray& encoderOutput, MergedShape merged) {
    // Dereferences the decoder's model and the inputs' merged cache, so both must be set.
    return std::make_unique<MergedRunner>(*decoder.model(), *inputs.merged, encoderOutput,
                                          merged.layers, merged.heads, merged.headWidth);
}

}  // namespace sonabel::decoderstep
