#include "Sonabel/TextDecoder.h"

#include "Common/DebugLog.h"
#include "CorvaneCore/Logging.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace sonabel {

using modelruntime::ElementType;
using modelruntime::MultiArray;

namespace {

constexpr float kPaddingOff = -10000.0f;

// Half to single precision for every bit pattern: the logits of each position are read
// through this table instead of converting 50 000 values one by one.
const std::array<float, 65536>& halfTable() {
    static const auto table = [] {
        auto values = std::make_unique<std::array<float, 65536>>();
        for (std::uint32_t bits = 0; bits < 65536; ++bits) {
            (*values)[bits] = modelruntime::halfToFloat(static_cast<std::uint16_t>(bits));
        }
        return values;
    }();
    return *table;
}

WhisperError failure(WhisperError::Kind kind, std::string message) {
    return WhisperError::make(kind, std::move(message));
}

WhisperResult<MultiArray> makeArray(MultiArray::Shape shape, ElementType type, double fill) {
    auto array = MultiArray::create(std::move(shape), type);
    if (!array.ok()) {
        return runtimeError(array.error());
    }
    if (fill != 0) {
        array->fill(fill);
    }
    return std::move(array).value();
}

// Sets element `i` of a [1, n] (or [n]) array through its last stride.
void setAt(const MultiArray& array, long i, double value) {
    const auto& strides = array.strides();
    const long offset = i * strides.back();
    switch (array.elementType()) {
        case ElementType::int32:
            array.dataAs<std::int32_t>()[offset] = static_cast<std::int32_t>(value);
            break;
        case ElementType::float16:
            array.dataAs<std::uint16_t>()[offset] =
                modelruntime::floatToHalf(static_cast<float>(value));
            break;
        case ElementType::float32:
            array.dataAs<float>()[offset] = static_cast<float>(value);
            break;
        default:
            array.setValueAt(i, value);
            break;
    }
}

std::int32_t firstInt(const MultiArray& array) {
    return array.dataAs<std::int32_t>()[0];
}

// The inputs of one decoder call, read from arrays that live across the loop.
class DecoderFeatures final : public modelruntime::FeatureProvider {
public:
    DecoderFeatures(const DecodingInputs& inputs, const MultiArray& encoderOutput)
        : inputs_(inputs), encoderOutput_(encoderOutput) {}
    std::vector<std::string> featureNames() const override {
        return {"input_ids",
                "cache_length",
                "key_cache",
                "value_cache",
                "kv_cache_update_mask",
                "encoder_output_embeds",
                "decoder_key_padding_mask"};
    }
    std::optional<MultiArray> featureValue(std::string_view name) const override {
        if (name == "input_ids")
            return inputs_.inputIds;
        if (name == "cache_length")
            return inputs_.cacheLength;
        if (name == "key_cache")
            return inputs_.keyCache;
        if (name == "value_cache")
            return inputs_.valueCache;
        if (name == "kv_cache_update_mask")
            return inputs_.kvCacheUpdateMask;
        if (name == "encoder_output_embeds")
            return encoderOutput_;
        if (name == "decoder_key_padding_mask")
            return inputs_.decoderKeyPaddingMask;
        return std::nullopt;
    }

private:
    const DecodingInputs& inputs_;
    const MultiArray& encoderOutput_;
};

#if defined(__x86_64__)
bool hasF16c() {
    static const bool has = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return has;
}

// The processor's own half-to-single conversion, eight at a time: exact, like the table,
// and several times faster over a vocabulary of logits.
__attribute__((target("avx,f16c"))) void halvesToFloats(const std::uint16_t* in, float* out,
                                                        long count) {
    long i = 0;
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

// Reads the logits [1, 1, V] (any element type) into `out`.
void readLogits(const MultiArray& logits, std::vector<float>& out) {
    const long count = logits.count();
    out.resize(count);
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
            out[i] = table[data[i * stride]];
        }
    } else {
        for (long i = 0; i < count; ++i) {
            out[i] = static_cast<float>(logits.valueAt(i));
        }
    }
}

// Writes an update [1, E, 1, 1] into the cache [1, E, 1, S] at `position`.
void writeCache(const MultiArray& cache, const MultiArray& update, long position) {
    const long embed = cache.shape()[1];
    if (cache.elementType() == ElementType::float16 &&
        update.elementType() == ElementType::float16) {
        std::uint16_t* target = cache.dataAs<std::uint16_t>();
        const std::uint16_t* source = update.dataAs<std::uint16_t>();
        const long targetStride = cache.strides()[1];
        const long targetOffset = position * cache.strides()[3];
        const long sourceStride = update.strides()[1];
        for (long e = 0; e < embed; ++e) {
            target[e * targetStride + targetOffset] = source[e * sourceStride];
        }
        return;
    }
    for (long e = 0; e < embed; ++e) {
        cache.setValue({0, e, 0, position}, update.value({0, e, 0, 0}));
    }
}

// One decoder step of a model layout: the token at a position in, the vocabulary's logits
// out; keep() makes the step part of the cache. The decoding loop is written once over this.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    // The logits [1, 1, V] of the step; valid until the next run().
    virtual WhisperResult<const MultiArray*> run(int token, int position) = 0;
    virtual void keep(int position) = 0;
};

// The fixed-size cache with its masks: the step's key and value vectors are written into
// the caches at their position, the masks move on by one.
class CacheMaskRunner final : public StepRunner {
public:
    CacheMaskRunner(const modelruntime::Model& model, DecodingInputs& inputs,
                    const MultiArray& encoderOutput, std::optional<int> logitsSize)
        : model_(model), inputs_(inputs), features_(inputs, encoderOutput) {
        // The outputs are written into these on every call: nothing is allocated per token.
        const auto embed = inputs.keyCache.shape()[1];
        if (logitsSize) {
            const auto* logitsDescription = model.description().output("logits");
            const ElementType logitsType = logitsDescription && logitsDescription->elementType
                                               ? *logitsDescription->elementType
                                               : ElementType::float16;
            auto logitsArray = makeArray({1, 1, *logitsSize}, logitsType, 0);
            if (logitsArray.ok()) {
                backings_.outputBackings["logits"] = *logitsArray;
            }
        }
        for (const char* name : {"key_cache_updates", "value_cache_updates"}) {
            const auto* description = model.description().output(name);
            if (description && description->elementType &&
                description->shape == MultiArray::Shape{1, embed, 1, 1}) {
                auto update = makeArray({1, embed, 1, 1}, *description->elementType, 0);
                if (update.ok()) {
                    backings_.outputBackings[name] = *update;
                }
            }
        }
    }

    WhisperResult<const MultiArray*> run(int token, int position) override {
        inputs_.inputIds.dataAs<std::int32_t>()[0] = token;
        inputs_.cacheLength.dataAs<std::int32_t>()[0] = position;
        auto outputs = model_.predict(features_, backings_);
        if (!outputs.ok()) {
            return runtimeError(outputs.error());
        }
        outputs_ = std::move(outputs).value();
        return outputs_.find("logits");
    }

    void keep(int position) override {
        const long maxSequence = inputs_.keyCache.shape()[3];
        const MultiArray* keyUpdate = outputs_.find("key_cache_updates");
        const MultiArray* valueUpdate = outputs_.find("value_cache_updates");
        if (keyUpdate && valueUpdate && position < maxSequence) {
            writeCache(inputs_.keyCache, *keyUpdate, position);
            writeCache(inputs_.valueCache, *valueUpdate, position);
        }
        if (position + 1 < maxSequence) {
            setAt(inputs_.decoderKeyPaddingMask, position + 1, 0);
            setAt(inputs_.kvCacheUpdateMask, position + 1, 1);
        }
        if (position < maxSequence) {
            setAt(inputs_.kvCacheUpdateMask, position, 0);
        }
    }

private:
    const modelruntime::Model& model_;
    DecodingInputs& inputs_;
    DecoderFeatures features_;
    modelruntime::PredictionOptions backings_;
    modelruntime::FeatureMap outputs_;
};

// The exported merged decoder: the first step of a window runs without a cache (zero-length
// pasts, use_cache_branch false) and makes the cross-attention keys and values from the
// encoder output; every later step feeds the self-attention cache of the previous one and
// those first cross-attention entries back, unchanged.
class MergedRunner final : public StepRunner {
public:
    MergedRunner(const modelruntime::Model& model, MergedDecoderCache& cache,
                 const MultiArray& encoderOutput, int layers, int heads, int headWidth)
        : model_(model),
          cache_(cache),
          encoderOutput_(encoderOutput),
          layers_(layers),
          heads_(heads),
          headWidth_(headWidth) {}

    WhisperResult<const MultiArray*> run(int token, int position) override {
        if (position != cache_.length) {
            return failure(WhisperError::Kind::decodingFailed,
                           "The decoder's cache holds " + std::to_string(cache_.length) +
                               " positions, the step is at " + std::to_string(position));
        }
        if (inputs_.size() == 0) {
            if (auto made = prepare(); !made.ok()) {
                return made.error();
            }
        }
        const bool withPast = cache_.length > 0;
        inputs_.find("input_ids")->dataAs<std::int64_t>()[0] = token;
        inputs_.find("use_cache_branch")->dataAs<std::uint8_t>()[0] = withPast ? 1 : 0;
        for (int i = 0; i < layers_; ++i) {
            for (int part = 0; part < 4; ++part) {
                const std::size_t slot = static_cast<std::size_t>(i) * 4 + part;
                inputs_.set(pastName(i, part), withPast ? cache_.past[slot] : empty_[slot]);
            }
        }
        auto outputs = model_.predict(inputs_);
        if (!outputs.ok()) {
            return runtimeError(outputs.error());
        }
        outputs_ = std::move(outputs).value();
        cache_.pending.assign(static_cast<std::size_t>(layers_) * 4, MultiArray());
        for (int i = 0; i < layers_; ++i) {
            for (int part = 0; part < 4; ++part) {
                const MultiArray* present = outputs_.find(presentName(i, part));
                if (!present) {
                    return failure(WhisperError::Kind::decodingFailed,
                                   "The decoder gave no output \"" + presentName(i, part) + "\"");
                }
                cache_.pending[static_cast<std::size_t>(i) * 4 + part] = *present;
            }
        }
        return outputs_.find("logits");
    }

    void keep(int position) override {
        if (cache_.past.empty()) {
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
        cache_.length = position + 1;
    }

private:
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
                if (!feature || !feature->elementType || feature->shape.size() != 4) {
                    return failure(WhisperError::Kind::modelsUnavailable,
                                   "The decoder has no input \"" + name + "\" of four axes");
                }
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

std::string languageCode(const WhisperTokenizerWrapper& tokenizer, int token) {
    std::string text = tokenizer.convertIdToToken(token).value_or("");
    const auto special = [](char c) { return c == '<' || c == '|' || c == '>'; };
    while (!text.empty() && special(text.front()))
        text.erase(text.begin());
    while (!text.empty() && special(text.back()))
        text.pop_back();
    return text;
}

}  // namespace

void DecodingInputs::reset(int prefilledCacheSize, int maxTokenContext) {
    cacheLength.dataAs<std::int32_t>()[0] = prefilledCacheSize;
    if (merged) {
        // Nothing is prefilled in this layout; a new window also needs new cross-attention
        // entries, so the cache starts empty.
        *merged = MergedDecoderCache{};
        return;
    }
    const long length = decoderKeyPaddingMask.shape().back();
    const long limit = std::min<long>(maxTokenContext, length);
    for (long i = 0; i < limit; ++i) {
        if (i <= prefilledCacheSize) {
            setAt(decoderKeyPaddingMask, i, 0);
            setAt(kvCacheUpdateMask, i, 1);
            if (i >= 1) {
                setAt(kvCacheUpdateMask, i - 1, 0);
            }
        } else {
            setAt(decoderKeyPaddingMask, i, kPaddingOff);
            setAt(kvCacheUpdateMask, i, 0);
        }
    }
}

float compressionRatio(const std::vector<int>& tokens) {
    std::vector<unsigned char> bytes(tokens.size() * 4);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(tokens[i]);
        for (int b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<unsigned char>(value >> (8 * b));
        }
    }
    z_stream stream{};
    // Negative window bits: raw DEFLATE (RFC 1951), no zlib header or checksum.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        corvane::Logging::debug("Compression error:", "deflateInit2 failed");
        return std::numeric_limits<float>::infinity();
    }
    std::vector<unsigned char> out(deflateBound(&stream, bytes.size()) + 16);
    stream.next_in = bytes.data();
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto compressed = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END || compressed == 0) {
        corvane::Logging::debug("Compression error:", status);
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(bytes.size()) / static_cast<float>(compressed);
}

void TextDecoder::useMergedLayout(int layers, int vocabularySize, int heads, int headWidth) {
    mergedLayers_ = layers;
    mergedVocabulary_ = vocabularySize;
    mergedHeads_ = heads;
    mergedHeadWidth_ = headWidth;
}

std::optional<int> TextDecoder::logitsSize() const {
    if (isMerged()) {
        return mergedVocabulary_;
    }
    return ModelUtilities::getModelOutputDimension(model().get(), "logits", 2);
}
std::optional<int> TextDecoder::kvCacheEmbedDim() const {
    return ModelUtilities::getModelInputDimension(model().get(), "key_cache", 1);
}
std::optional<int> TextDecoder::kvCacheMaxSequenceLength() const {
    return ModelUtilities::getModelInputDimension(model().get(), "key_cache", 3);
}
std::optional<int> TextDecoder::windowSize() const {
    return ModelUtilities::getModelInputDimension(model().get(), "encoder_output_embeds", 3);
}
std::optional<int> TextDecoder::embedSize() const {
    return ModelUtilities::getModelInputDimension(model().get(), "encoder_output_embeds", 1);
}
bool TextDecoder::supportsWordTimestamps() const {
    return model() && model()->description().output("alignment_heads_weights") != nullptr;
}

WhisperResult<DecodingInputs> TextDecoder::prepareDecoderInputs(
    const std::vector<int>& prompt) const {
    if (isMerged()) {
        DecodingInputs inputs;
        auto ids = makeArray({1}, ElementType::int32, 0);
        auto length = makeArray({1}, ElementType::int32, 0);
        if (!ids.ok() || !length.ok()) {
            return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                           "Unable to prepare the decoder inputs");
        }
        inputs.inputIds = *ids;
        inputs.cacheLength = *length;
        inputs.merged = std::make_shared<MergedDecoderCache>();
        inputs.initialPrompt = prompt;
        return inputs;
    }
    const auto embed = kvCacheEmbedDim();
    if (!embed) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to determine kvCacheEmbedDim");
    }
    const auto length = kvCacheMaxSequenceLength();
    if (!length) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to determine kvCacheMaxSequenceLength");
    }
    const auto window = windowSize();
    if (!window) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to determine encoderOutputDim");
    }
    const MultiArray::Shape cacheShape{1, *embed, 1, *length};
    DecodingInputs inputs;
    struct Made {
        MultiArray* target;
        MultiArray::Shape shape;
        ElementType type;
        double fill;
    };
    const Made arrays[] = {
        {&inputs.inputIds, {1}, ElementType::int32, 0},
        {&inputs.cacheLength, {1}, ElementType::int32, 0},
        {&inputs.keyCache, cacheShape, ElementType::float16, 0},
        {&inputs.valueCache, cacheShape, ElementType::float16, 0},
        {&inputs.alignmentWeights, {*length, *window}, ElementType::float16, 0},
        {&inputs.kvCacheUpdateMask, {1, *length}, ElementType::int32, 0},
        {&inputs.decoderKeyPaddingMask, {1, *length}, ElementType::float16, kPaddingOff},
        {&inputs.prefillKeyCache, cacheShape, ElementType::float16, 0},
        {&inputs.prefillValueCache, cacheShape, ElementType::float16, 0},
    };
    for (const Made& made : arrays) {
        auto array = makeArray(made.shape, made.type, made.fill);
        if (!array.ok()) {
            return array.error();
        }
        *made.target = std::move(array).value();
    }
    setAt(inputs.kvCacheUpdateMask, 0, 1);
    setAt(inputs.decoderKeyPaddingMask, 0, 0);
    inputs.initialPrompt = prompt;
    return inputs;
}

WhisperResult<void> TextDecoder::prefillDecoderInputs(
    DecodingInputs& inputs, const std::optional<DecodingOptions>& options) const {
    if (!tokenizer) {
        return failure(WhisperError::Kind::tokenizerUnavailable, "Tokenizer is unavailable");
    }
    if ((inputs.keyCache.isNull() && !inputs.merged) || inputs.cacheLength.isNull()) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to cast decoderInputs to DecodingInputs");
    }
    const SpecialTokens& special = tokenizer->specialTokens();
    std::vector<int> tokens{special.startOfTranscriptToken};
    int languageToken = special.englishToken;
    int taskToken = special.transcribeToken;
    if (options) {
        if (isModelMultilingual) {
            const std::string code = options->language.value_or("en");
            languageToken =
                tokenizer->convertTokenToId("<|" + code + "|>").value_or(special.englishToken);
            taskToken =
                options->task == DecodingTask::translate
                    ? tokenizer->convertTokenToId("<|translate|>").value_or(special.transcribeToken)
                    : tokenizer->convertTokenToId("<|transcribe|>")
                          .value_or(special.transcribeToken);
            tokens.push_back(languageToken);
            tokens.push_back(taskToken);
        }
        tokens.push_back(options->withoutTimestamps ? special.noTimestampsToken
                                                    : special.timeTokenBegin);
        if (options->promptTokens) {
            const auto& prompt = *options->promptTokens;
            const std::size_t keep = Constants::maxTokenContext / 2 - 1;
            const std::size_t from = prompt.size() > keep ? prompt.size() - keep : 0;
            std::vector<int> previous{special.startOfPreviousToken};
            for (std::size_t i = from; i < prompt.size(); ++i) {
                if (prompt[i] < special.specialTokenBegin) {
                    previous.push_back(prompt[i]);
                }
            }
            tokens.insert(tokens.begin(), previous.begin(), previous.end());
        }
        if (options->prefixTokens) {
            const auto& prefix = *options->prefixTokens;
            const std::size_t keep = Constants::maxTokenContext / 2;
            const std::size_t from = prefix.size() > keep ? prefix.size() - keep : 0;
            for (std::size_t i = from; i < prefix.size(); ++i) {
                if (prefix[i] < special.specialTokenBegin) {
                    tokens.push_back(prefix[i]);
                }
            }
        }
    }
    inputs.initialPrompt = tokens;

    if (options && options->usePrefillCache && prefillData && prefillData->model()) {
        auto task = MultiArray::create({1}, ElementType::int32);
        auto language = MultiArray::create({1}, ElementType::int32);
        if (!task.ok() || !language.ok()) {
            return failure(WhisperError::Kind::prefillFailed, "Unable to prefill cache");
        }
        task->dataAs<std::int32_t>()[0] = taskToken == special.transcribeToken ? 0 : 1;
        language->dataAs<std::int32_t>()[0] = languageToken;
        modelruntime::FeatureMap features;
        features.set("task", *task);
        features.set("language", *language);
        auto outputs = prefillData->model()->predict(features);
        const MultiArray* key = outputs.ok() ? outputs->find("key_cache_prefill") : nullptr;
        const MultiArray* value = outputs.ok() ? outputs->find("value_cache_prefill") : nullptr;
        if (!key || !value || key->shape().size() != 4 || value->shape() != key->shape() ||
            key->shape()[1] != inputs.keyCache.shape()[1]) {
            corvane::Logging::error("Unable to prefill cache");
        } else {
            inputs.prefillKeyCache = *key;
            inputs.prefillValueCache = *value;
            const long prefillLength = key->shape()[3];
            const long maxLength = inputs.keyCache.shape()[3];
            const auto sot =
                std::find(tokens.begin(), tokens.end(), special.startOfTranscriptToken);
            const long start = sot == tokens.end() ? 0 : static_cast<long>(sot - tokens.begin());
            const long embed = key->shape()[1];
            for (long e = 0; e < embed; ++e) {
                for (long p = 0; p < prefillLength && start + p < maxLength; ++p) {
                    inputs.keyCache.setValue({0, e, 0, start + p}, key->value({0, e, 0, p}));
                    inputs.valueCache.setValue({0, e, 0, start + p}, value->value({0, e, 0, p}));
                }
            }
            inputs.cacheLength.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(prefillLength);
            for (long j = 0; j <= prefillLength && j < maxLength; ++j) {
                setAt(inputs.kvCacheUpdateMask, j, 0);
                setAt(inputs.decoderKeyPaddingMask, j, 0);
            }
            if (prefillLength < maxLength) {
                setAt(inputs.kvCacheUpdateMask, prefillLength, 1);
            }
            return {};
        }
    }
    if (!inputs.kvCacheUpdateMask.isNull()) {
        setAt(inputs.kvCacheUpdateMask, 0, 1);
    }
    return {};
}

namespace {

struct MergedShape {
    int layers;
    int heads;
    int headWidth;
};

std::unique_ptr<StepRunner> makeRunner(const TextDecoder& decoder, DecodingInputs& inputs,
                                       const MultiArray& encoderOutput, MergedShape merged) {
    if (inputs.merged) {
        return std::make_unique<MergedRunner>(*decoder.model(), *inputs.merged, encoderOutput,
                                              merged.layers, merged.heads, merged.headWidth);
    }
    return std::make_unique<CacheMaskRunner>(*decoder.model(), inputs, encoderOutput,
                                             decoder.logitsSize());
}

}  // namespace

WhisperResult<DecodingResult> TextDecoder::decodeText(
    const MultiArray& encoderOutput, DecodingInputs& inputs, GreedyTokenSampler& sampler,
    const DecodingOptions& options, TranscriptionTimings* timings, std::stop_token stop) const {
    if (!tokenizer) {
        return failure(WhisperError::Kind::tokenizerUnavailable, "Tokenizer is unavailable");
    }
    if (!model()) {
        return failure(WhisperError::Kind::modelsUnavailable, "Models are unavailable");
    }
    const SpecialTokens& special = tokenizer->specialTokens();
    const int prefilledIndex = firstInt(inputs.cacheLength);
    const int initialPromptIndex = static_cast<int>(inputs.initialPrompt.size());
    std::vector<int> currentTokens = inputs.initialPrompt;
    int nextToken = currentTokens.empty() ? special.startOfTranscriptToken : currentTokens.back();
    std::vector<float> logProbs(currentTokens.size(), 0.0f);

    std::vector<std::shared_ptr<LogitsFilter>> filters;
    if (logitsFilters) {
        filters = *logitsFilters;
    }
    if (options.suppressBlank) {
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, prefilledIndex));
    }
    std::vector<int> suppressed;
    for (int token : options.supressTokens) {
        if (token < special.specialTokenBegin) {
            suppressed.push_back(token);
        }
    }
    if (!suppressed.empty()) {
        filters.push_back(std::make_shared<SuppressTokensFilter>(suppressed));
    }
    if (!options.withoutTimestamps) {
        std::optional<int> maxInitial;
        if (options.maxInitialTimestamp) {
            maxInitial = static_cast<int>(*options.maxInitialTimestamp / 0.02f);
        }
        filters.push_back(std::make_shared<TimestampRulesFilter>(special, initialPromptIndex,
                                                                 maxInitial, isModelMultilingual));
    }

    const int loopCount = std::min(options.sampleLength, Constants::maxTokenContext - 1);
    corvane::Logging::debug("Running main loop for a maximum of", loopCount,
                            "iterations, starting at index", prefilledIndex);
    const auto runner =
        makeRunner(*this, inputs, encoderOutput, {mergedLayers_, mergedHeads_, mergedHeadWidth_});
    std::vector<float> logits;
    bool isFirstTokenLogProbTooLow = false;
    const bool logging = corvane::Logging::shared().enabled(corvane::Logging::LogLevel::debug);
    for (int tokenIndex = prefilledIndex; tokenIndex < loopCount; ++tokenIndex) {
        if (stop.stop_requested()) {
            return WhisperError::cancellation();
        }
        if (tokenIndex < initialPromptIndex) {
            const int promptToken = inputs.initialPrompt[tokenIndex];
            if (tokenIndex == initialPromptIndex - 1 && promptToken >= special.timeTokenBegin &&
                nextToken >= special.timeTokenBegin) {
                if (logging) {
                    corvane::Logging::debug(
                        "Skipping prompt tokenIndex:", tokenIndex, ", token:", nextToken,
                        ", text:", DebugLog::userText(tokenizer->decode({nextToken})));
                }
            } else {
                nextToken = promptToken;
                if (logging) {
                    corvane::Logging::debug(
                        "Forcing prompt tokenIndex:", tokenIndex, ", token:", nextToken,
                        ", text:", DebugLog::userText(tokenizer->decode({nextToken})));
                }
            }
        }
        inputs.inputIds.dataAs<std::int32_t>()[0] = nextToken;
        inputs.cacheLength.dataAs<std::int32_t>()[0] = tokenIndex;

        const double predictStart = nowSeconds();
        auto step = runner->run(nextToken, tokenIndex);
        if (!step.ok()) {
            return step.error();
        }
        const MultiArray* logitsArray = *step;
        if (!logitsArray) {
            return failure(WhisperError::Kind::decodingLogitsFailed, "Unable to decode logits");
        }
        const double filterStart = nowSeconds();
        readLogits(*logitsArray, logits);
        for (const auto& filter : filters) {
            filter->filterLogits(logits, currentTokens);
        }
        const double sampleStart = nowSeconds();
        const auto choice = sampler.sample(logits);
        const double sampleEnd = nowSeconds();
        nextToken = choice.token;
        if (logging) {
            corvane::Logging::debug("Predicted next tokenIndex:", tokenIndex + 1,
                                    ", token:", nextToken,
                                    ", text:", DebugLog::userText(tokenizer->decode({nextToken})));
        }
        isFirstTokenLogProbTooLow = tokenIndex == prefilledIndex &&
                                    options.firstTokenLogProbThreshold &&
                                    choice.logProb < *options.firstTokenLogProbThreshold;
        if (timings) {
            timings->decodingPredictions += filterStart - predictStart;
            timings->decodingFiltering += sampleStart - filterStart;
            timings->decodingSampling += sampleEnd - sampleStart;
            timings->totalDecodingLoops += 1;
            if (tokenIndex == prefilledIndex) {
                timings->firstTokenTime = std::min(timings->firstTokenTime, sampleEnd);
            }
        }
        const bool completed = nextToken == sampler.eotToken();
        if (completed || currentTokens.size() > 222 || isFirstTokenLogProbTooLow) {
            break;
        }
        if (tokenIndex >= initialPromptIndex - 1) {
            currentTokens.push_back(nextToken);
            logProbs.push_back(choice.logProb);
        }
        const double cacheStart = nowSeconds();
        runner->keep(tokenIndex);
        if (timings) {
            timings->decodingKvCaching += nowSeconds() - cacheStart;
            timings->totalKVUpdateRuns += 1;
        }
    }

    const SamplingResult finalized =
        sampler.finalize(std::move(currentTokens), std::move(logProbs));
    const auto& tokens = finalized.tokens;
    const auto sot = std::find(tokens.begin(), tokens.end(), special.startOfTranscriptToken);
    const std::size_t begin =
        sot == tokens.end() ? 0 : static_cast<std::size_t>(sot - tokens.begin());
    std::size_t end = tokens.size();
    for (std::size_t i = begin; i < tokens.size(); ++i) {
        if (tokens[i] == special.endToken) {
            end = i + 1;
            break;
        }
    }
    DecodingResult result;
    result.tokens.assign(tokens.begin() + static_cast<long>(begin),
                         tokens.begin() + static_cast<long>(end));
    const std::vector<float> filteredLogProbs(finalized.logProbs.begin() + static_cast<long>(begin),
                                              finalized.logProbs.begin() + static_cast<long>(end));
    double sum = 0;
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
        sum += filteredLogProbs[i];
        result.tokenLogProbs.push_back({{result.tokens[i], filteredLogProbs[i]}});
    }
    result.avgLogProb = result.tokens.empty()
                            ? 0
                            : static_cast<float>(sum / static_cast<double>(result.tokens.size()));
    std::vector<int> textTokens;
    for (int token : result.tokens) {
        if (token < special.specialTokenBegin) {
            textTokens.push_back(token);
        }
    }
    result.compressionRatio = compressionRatio(textTokens);
    result.temperature = std::round(sampler.temperature() * 1000.0f) / 1000.0f;
    if (options.language) {
        result.language = *options.language;
    } else {
        result.language = "en";
        const auto& languages = tokenizer->allLanguageTokens();
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            if (languages.contains(result.tokens[i])) {
                result.language = languageCode(*tokenizer, result.tokens[i]);
                result.languageProbs[result.language] = filteredLogProbs[i];
                break;
            }
        }
        if (result.languageProbs.empty()) {
            result.languageProbs["en"] = 0;
        }
    }
    result.text = tokenizer->decode(result.tokens);
    corvane::Logging::debug("Completed window:", DebugLog::userText(result.text));
    result.noSpeechProb = 0;
    result.fallback =
        DecodingFallback::make(options, isFirstTokenLogProbTooLow, result.noSpeechProb,
                               result.compressionRatio, result.avgLogProb);
    return result;
}

WhisperResult<DecodingResult> TextDecoder::detectLanguage(const MultiArray& encoderOutput,
                                                          DecodingInputs& inputs,
                                                          GreedyTokenSampler& sampler,
                                                          const DecodingOptions&) const {
    if (!tokenizer) {
        return failure(WhisperError::Kind::tokenizerUnavailable, "Tokenizer is unavailable");
    }
    if (!model()) {
        return failure(WhisperError::Kind::modelsUnavailable, "Models are unavailable");
    }
    const SpecialTokens& special = tokenizer->specialTokens();
    // One step at position 0 with its own masks, length and cache, so that the task's stay
    // as they are; what this step would add to a cache is not kept.
    DecodingInputs probe = inputs;
    auto ids = makeArray({1}, ElementType::int32, 0);
    auto length = makeArray({1}, ElementType::int32, 0);
    if (!ids.ok() || !length.ok()) {
        return failure(WhisperError::Kind::decodingFailed, "Unable to prepare language detection");
    }
    probe.inputIds = *ids;
    probe.cacheLength = *length;
    if (probe.merged) {
        probe.merged = std::make_shared<MergedDecoderCache>();
    } else {
        auto padding =
            makeArray(inputs.decoderKeyPaddingMask.shape(), ElementType::float16, kPaddingOff);
        auto update = makeArray(inputs.kvCacheUpdateMask.shape(), ElementType::int32, 0);
        if (!padding.ok() || !update.ok()) {
            return failure(WhisperError::Kind::decodingFailed,
                           "Unable to prepare language detection");
        }
        probe.decoderKeyPaddingMask = *padding;
        probe.kvCacheUpdateMask = *update;
        setAt(probe.decoderKeyPaddingMask, 0, 0);
        setAt(probe.kvCacheUpdateMask, 0, 1);
    }
    const auto runner =
        makeRunner(*this, probe, encoderOutput, {mergedLayers_, mergedHeads_, mergedHeadWidth_});
    auto step = runner->run(special.startOfTranscriptToken, 0);
    if (!step.ok()) {
        return step.error();
    }
    const MultiArray* logitsArray = *step;
    if (!logitsArray) {
        return failure(WhisperError::Kind::decodingLogitsFailed, "Unable to decode logits");
    }
    std::vector<float> logits;
    readLogits(*logitsArray, logits);
    const std::vector<int> tokens{special.startOfTranscriptToken};
    LanguageLogitsFilter(tokenizer->allLanguageTokens(), 1).filterLogits(logits, tokens);
    const auto choice = sampler.sample(logits);
    DecodingResult result;
    result.tokens = {special.startOfTranscriptToken, choice.token};
    result.tokenLogProbs = {{{special.startOfTranscriptToken, 0.0f}},
                            {{choice.token, choice.logProb}}};
    result.language = languageCode(*tokenizer, choice.token);
    result.languageProbs[result.language] = choice.logProb;
    result.avgLogProb = choice.logProb;
    result.temperature = std::round(sampler.temperature() * 1000.0f) / 1000.0f;
    result.text = tokenizer->decode(result.tokens);
    return result;
}

}  // namespace sonabel
