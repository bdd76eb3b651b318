/*
 * Runs the decoder side of transcription. prepareDecoderInputs makes one-element id and position
 * arrays and an empty shared cache, and it refuses to run until useMergedLayout has set a layer
 * count. prefillDecoderInputs writes the forced start prompt into those inputs. decodeText then
 * steps one position at a time: it forces prompt tokens, filters the logits, samples, and stops on
 * an end rule, while the runner from makeRunner carries the model calls and the cache.
 * summarizeWindow turns the finished token list into the window's result, and detectLanguage runs
 * a single step on its own copy of the inputs.
 */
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
using decoderstep::makeArray;
using decoderstep::makeRunner;
using decoderstep::readLogits;
using modelruntime::ElementType;
using modelruntime::MultiArray;

// Writes the position where the next decodeText starts, which decodeText reads back as
// prefilledIndex.
void DecodingInputs::reset(int prefilledCacheSize, int) {
    cacheLength.dataAs<std::int32_t>()[0] = prefilledCacheSize;
    // A new window also needs new cross-attention entries, so the cache starts empty.
    *merged = MergedDecoderCache{};
}

// Stores the shape that decodeText and detectLanguage pass to makeRunner. A layer count above zero
// makes isMerged true, and the vocabulary size is what logitsSize reports.
void TextDecoder::useMergedLayout(int layers, int vocabularySize, int heads, int headWidth) {
    mergedLayers_ = layers;
    mergedVocabulary_ = vocabularySize;
    mergedHeads_ = heads;
    mergedHeadWidth_ = headWidth;
}

std::optional<int> TextDecoder::logitsSize() const {
    if (!isMerged()) {
        return std::nullopt;
    }
    return mergedVocabulary_;
}

WhisperResult<DecodingInputs> TextDecoder::prepareDecoderInputs(
    const std::vector<int>& prompt) const {
    if (!isMerged()) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to prepare the decoder inputs: the decoder's layout is not set");
    }
    DecodingInputs inputs;
    // Both arrays hold a single int32: the token fed to the next step and its position. decodeText
    // rewrites both before every step.
    auto ids = makeArray({1}, ElementType::int32, 0);
    auto length = makeArray({1}, ElementType::int32, 0);
    if (!ids.ok() || !length.ok()) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to prepare the decoder inputs");
    }
    inputs.inputIds = *ids;
    inputs.cacheLength = *length;
    // The new cache is held through shared_ptr, so copies of these inputs share it. detectLanguage
    // gives its copy a cache of its own.
    inputs.merged = std::make_shared<MergedDecoderCache>();
    // Kept as given; prefillDecoderInputs replaces it with the prompt it builds from the options.
    inputs.initialPrompt = prompt;
    return inputs;
}

WhisperResult<void> TextDecoder::prefillDecoderInputs(
    DecodingInputs& inputs, const std::optional<DecodingOptions>& options) const {
    if (!tokenizer) {
        return failure(WhisperError::Kind::tokenizerUnavailable, "Tokenizer is unavailable");
    }
    if (!inputs.merged || inputs.cacheLength.isNull()) {
        return failure(WhisperError::Kind::prepareDecoderInputsFailed,
                       "Unable to cast decoderInputs to DecodingInputs");
    }
    const SpecialTokens& special = tokenizer->specialTokens();
    // Without options the prompt is only the start-of-transcript token.
    std::vector<int> tokens{special.startOfTranscriptToken};
    int languageToken = special.englishToken;
    int taskToken = special.transcribeToken;
    if (options) {
        // Only a multilingual model gets language and task tokens. An unknown language code falls
        // back to English, and a task token missing from the vocabulary falls back to transcribe.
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
        // The last fixed token is no-timestamps when timestamps are off, and otherwise the first
        // time token.
        tokens.push_back(options->withoutTimestamps ? special.noTimestampsToken
                                                    : special.timeTokenBegin);
        if (options->promptTokens) {
            const auto& prompt = *options->promptTokens;
            // Only the last keep tokens of the previous text are looked at, where keep is half the
            // context minus one, leaving room for the start-of-previous marker. Special tokens
            // among them are dropped after the cut, so fewer than keep may remain.
            const std::size_t keep = Constants::maxTokenContext / 2 - 1;
            const std::size_t from = prompt.size() > keep ? prompt.size() - keep : 0;
            std::vector<int> previous{special.startOfPreviousToken};
            for (std::size_t i = from; i < prompt.size(); ++i) {
                if (prompt[i] < special.specialTokenBegin) {
                    previous.push_back(prompt[i]);
                }
            }
            // The previous text goes in front: startOfPrevious, the previous text,
            // startOfTranscript, then language, task and timestamp token.
            tokens.insert(tokens.begin(), previous.begin(), previous.end());
        }
        if (options->prefixTokens) {
            const auto& prefix = *options->prefixTokens;
            // The prefix is capped at half the context and goes after the fixed tokens. decodeText
            // then forces it like the rest of the prompt.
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
    // Every position below initialPromptIndex holds a prompt token that decodeText feeds in place
    // of the model's prediction.
    const int initialPromptIndex = static_cast<int>(inputs.initialPrompt.size());
    // The first prediction the prompt does not override: behind a forced prompt, the
    // predictions at the prompt's own positions are thrown away, so judging the window's
    // confidence by one of them would send a clear window into fallback for nothing.
    const int firstFreeIndex = std::max(prefilledIndex, initialPromptIndex - 1);
    // currentTokens starts as the whole prompt, each with log probability 0. Only predictions from
    // the last prompt position on are appended.
    std::vector<int> currentTokens = inputs.initialPrompt;
    // The token fed to the first step is the prompt's last one, or the start token when the prompt
    // is empty.
    int nextToken = currentTokens.empty() ? special.startOfTranscriptToken : currentTokens.back();
    std::vector<float> logProbs(currentTokens.size(), 0.0f);

    const std::vector<std::shared_ptr<LogitsFilter>> filters =
        windowFilters(logitsFilters.value_or(std::vector<std::shared_ptr<LogitsFilter>>{}), special,
                      options, prefilledIndex, initialPromptIndex, isModelMultilingual);

    // tokenIndex counts absolute positions, prompt included. So sampleLength bounds prompt and
    // output together, and the limit never goes past one below the context size.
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
        // Inside the prompt the sampled token is discarded and the prompt's token is fed instead,
        // with one exception at the last prompt position. There, if both the prompt's final token
        // and the prediction are time tokens, the prediction is fed. On the very first step
        // nextToken is the prompt's last token, so the two agree.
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
        // Rewritten in place so the arrays carry this step's token and position.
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
        // Filters edit the logits in place, in the order windowFilters returns them. They see
        // currentTokens, the prompt plus the predictions accepted so far.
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
        // Assigned on every step but true only at firstFreeIndex. A true value breaks the loop at
        // once, so after the loop it tells whether the window stopped on a weak first token.
        isFirstTokenLogProbTooLow = tokenIndex == firstFreeIndex &&
                                    options.firstTokenLogProbThreshold &&
                                    choice.logProb < *options.firstTokenLogProbThreshold;
        if (timings) {
            timings->decodingPredictions += filterStart - predictStart;
            timings->decodingFiltering += sampleStart - filterStart;
            timings->decodingSampling += sampleEnd - sampleStart;
            timings->totalDecodingLoops += 1;
            if (tokenIndex == firstFreeIndex) {
                // std::min only lowers firstTokenTime, so across windows it keeps the earliest
                // clock reading.
                timings->firstTokenTime = std::min(timings->firstTokenTime, sampleEnd);
            }
        }
        const bool completed = nextToken == sampler.eotToken();
        // The token that ends the loop is never appended. On end of text, finalize adds the end
        // token with log probability 0 instead. A first token below the threshold is dropped, and
        // the size check bounds how many tokens a window collects.
        if (completed || currentTokens.size() > 222 || isFirstTokenLogProbTooLow) {
            break;
        }
        // Predictions made at earlier prompt positions are overwritten by the next prompt token,
        // so recording starts at the last prompt position.
        if (tokenIndex >= initialPromptIndex - 1) {
            currentTokens.push_back(nextToken);
            logProbs.push_back(choice.logProb);
        }
        const double cacheStart = nowSeconds();
        // Reached only when decoding goes on, so the step that ends the window never gets this
        // call.
        runner->keep(tokenIndex);
        if (timings) {
            timings->decodingKvCaching += nowSeconds() - cacheStart;
            timings->totalKVUpdateRuns += 1;
        }
    }

    // finalize makes the list end with the end token before the window is summarized together with
    // the first-token verdict.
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
    // One step at position 0 with its own length and cache, so that the task's stay as they
    // are; what this step would add to a cache is not kept.
    DecodingInputs probe = inputs;
    auto ids = makeArray({1}, ElementType::int32, 0);
    auto length = makeArray({1}, ElementType::int32, 0);
    if (!ids.ok() || !length.ok()) {
        return failure(WhisperError::Kind::decodingFailed, "Unable to prepare language detection");
    }
    probe.inputIds = *ids;
    probe.cacheLength = *length;
    probe.merged = std::make_shared<MergedDecoderCache>();
    const auto runner =
        makeRunner(*this, probe, encoderOutput, {mergedLayers_, mergedHeads_, mergedHeadWidth_});
    // Position 0 fed only the start token, so the logits are for the token that follows it.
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
    // Every non-language token is suppressed before sampling, so the choice is a language token as
    // long as any language logit stays finite.
    LanguageLogitsFilter(tokenizer->allLanguageTokens(), 1).filterLogits(logits, tokens);
    const auto choice = sampler.sample(logits);
    DecodingResult result;
    result.tokens = {special.startOfTranscriptToken, choice.token};
    result.tokenLogProbs = {{{special.startOfTranscriptToken, 0.0f}},
                            {{choice.token, choice.logProb}}};
    result.language = languageCode(*tokenizer, choice.token);
    // Both languageProbs and avgLogProb hold the natural-log probability of this one token, not a
    // probability.
    result.languageProbs[result.language] = choice.logProb;
    result.avgLogProb = choice.logProb;
    // The sampler holds its temperature in half precision, and rounding to three decimals gives
    // back the usual value. For example, 0.2 is held as 0.199951171875; times 1000 that is 199.95,
    // which rounds to 200, giving 0.2.
    result.temperature = std::round(sampler.temperature() * 1000.0f) / 1000.0f;
    result.text = tokenizer->decode(result.tokens);
    return result;
}

}  // namespace sonabel
