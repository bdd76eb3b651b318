#include "Sonabel/TextDecoder.h"

#include "Common/DebugLog.h"
#include "CorvaneCore/Logging.h"
#include "Sonabel/DecoderSteps.h"
#include "Sonabel/WindowSummary.h"

#include <algorithm>
#include <memory>

namespace sonabel {

using decoderstep::failure;
using decoderstep::firstInt;
using decoderstep::kPaddingOff;
using decoderstep::makeArray;
using decoderstep::makeRunner;
using decoderstep::readLogits;
using decoderstep::setAt;
using modelruntime::ElementType;
using modelruntime::MultiArray;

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

    const std::vector<std::shared_ptr<LogitsFilter>> filters =
        windowFilters(logitsFilters.value_or(std::vector<std::shared_ptr<LogitsFilter>>{}), special,
                      options, prefilledIndex, initialPromptIndex, isModelMultilingual);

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
    return summarizeWindow(finalized, *tokenizer, options, sampler.temperature(),
                           isFirstTokenLogProbTooLow);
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
