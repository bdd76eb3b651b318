/*
 * Runs one transcription over a buffer of samples. The decoder inputs are prepared once with the
 * start-of-transcript token and an optional prefill. Then, for each seek clip, windows are walked
 * forward: each is padded, turned into mel features and encoder output, and decoded through
 * decodeWithFallback. The segment seeker cuts the decoded window into segments and picks the next
 * seek position. The same inputs are reset to the prefilled cache length after every window and
 * every fallback attempt, so decodeWithFallback expects inputs that run has already prepared.
 */
#include "Sonabel/TranscribeTask.h"

#include "Common/DebugLog.h"
#include "CorvaneCore/Logging.h"
#include "ModelRuntime/MultiArray.h"
#include "Sonabel/AudioProcessor.h"

#include <algorithm>
#include <sstream>

namespace sonabel {

// With these values decodeWithFallback tries six temperatures, 0, 0.2, 0.4, 0.6, 0.8 and 1.0, each
// rounded to half precision.
DecodingOptions TranscribeTask::defaultOptions() {
    DecodingOptions options;
    options.temperature = 0;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = Constants::maxTokenContext;
    options.topK = 5;
    options.windowClipTime = 1.0f;
    options.clipTimestamps.clear();
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    options.concurrentWorkerCount = 16;
    options.chunkingStrategy = ChunkingStrategy::none;
    return options;
}

WhisperResult<DecodingResult> TranscribeTask::decodeWithFallback(
    const modelruntime::MultiArray& encoderOutput, DecodingInputs& inputs,
    const DecodingOptions& options, std::optional<std::string>& detectedLanguage,
    std::stop_token stop) {
    // The list holds temperatureFallbackCount + 1 values, t0 + i * increment. The inputs and every
    // sum pass through half precision. A negative count leaves the list empty, so no attempt runs
    // and the call ends with decodingFailed.
    std::vector<float> temperatures;
    const float t0 = modelruntime::halfToFloat(modelruntime::floatToHalf(options.temperature));
    const float increment = modelruntime::halfToFloat(
        modelruntime::floatToHalf(options.temperatureIncrementOnFallback));
    for (int i = 0; i <= options.temperatureFallbackCount; ++i) {
        temperatures.push_back(modelruntime::halfToFloat(
            modelruntime::floatToHalf(t0 + static_cast<float>(i) * increment)));
    }
    if (corvane::Logging::shared().enabled(corvane::Logging::LogLevel::debug)) {
        std::ostringstream list;
        list << "[";
        for (std::size_t i = 0; i < temperatures.size(); ++i) {
            list << (i ? ", " : "") << temperatures[i];
        }
        list << "]";
        corvane::Logging::debug("Decoding with temperatures", list.str());
    }
    // The cache length right after prefilling is kept so that a fallback attempt can reset the
    // inputs to the prompt and decode the same window again.
    const int prefilledCacheSize = inputs.cacheLength.dataAs<std::int32_t>()[0];
    std::optional<DecodingResult> result;
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        if (stop.stop_requested()) {
            return WhisperError::cancellation();
        }
        const float temperature = temperatures[i];
        corvane::Logging::info("Decoding Temperature:", temperature);
        std::optional<std::uint32_t> seed;
        // Each attempt adds its index to the seed, so attempts differ from one another but a run
        // with the same seed repeats.
        if (options.samplingSeed) {
            seed = *options.samplingSeed + static_cast<std::uint32_t>(i);
        }
        GreedyTokenSampler sampler(temperature, tokenizer_->specialTokens().endToken, options.topK,
                                   seed);
        DecodingOptions windowOptions = options;
        // Detection runs on every attempt of every window while the model is multilingual and no
        // language is given. Its result overwrites the out-parameter, and with prefill the prompt
        // is rebuilt for the detected language.
        if (textDecoder_.isModelMultilingual && !options.language && options.detectsLanguage()) {
            auto language = textDecoder_.detectLanguage(encoderOutput, inputs, sampler, options);
            if (!language.ok()) {
                return language.error();
            }
            windowOptions.language = language->language;
            detectedLanguage = language->language;
            if (options.usePrefillPrompt) {
                auto prefilled = textDecoder_.prefillDecoderInputs(inputs, windowOptions);
                if (!prefilled.ok()) {
                    return prefilled.error();
                }
                if (corvane::Logging::shared().enabled(corvane::Logging::LogLevel::debug)) {
                    std::string texts;
                    for (int token : inputs.initialPrompt) {
                        texts += tokenizer_->decode({token});
                    }
                    corvane::Logging::debug("Prefill prompt updated to:",
                                            DebugLog::userText(texts));
                }
            }
        }
        const double start = nowSeconds();
        auto decoded =
            textDecoder_.decodeText(encoderOutput, inputs, sampler, windowOptions, &timings_, stop);
        if (!decoded.ok()) {
            return decoded.error();
        }
        // A language reported by the decoder is taken only when none is known yet, so the first
        // one found sticks unless detection above replaces it.
        if (!detectedLanguage) {
            detectedLanguage = decoded->language;
        }
        result = std::move(decoded).value();
        // A result that asks for fallback is still kept, so when the last temperature also asks
        // for fallback, that result is returned rather than an error.
        if (result->fallback && result->fallback->needsFallback) {
            timings_.totalDecodingFallbacks += 1;
            timings_.decodingFallback += nowSeconds() - start;
            // Resetting to the prefilled cache length lets the next temperature start over from
            // the prompt instead of after the rejected tokens.
            inputs.reset(prefilledCacheSize, windowOptions.sampleLength);
            corvane::Logging::info("Fallback #" + std::to_string(i + 1) + " (" +
                                   result->fallback->fallbackReason + ")");
            continue;
        }
        break;
    }
    if (!result) {
        return WhisperError::make(WhisperError::Kind::decodingFailed, "Unable to decode text");
    }
    return std::move(*result);
}

WhisperResult<TranscriptionResult> TranscribeTask::run(std::span<const float> audio,
                                                       std::optional<DecodingOptions> givenOptions,
                                                       std::stop_token stop) {
    const double start = nowSeconds();
    // timings_ comes from the constructor; taking the minimum keeps an earlier pipelineStart, so
    // fullPipeline measures from the earliest start.
    timings_.pipelineStart = std::min(timings_.pipelineStart, start);
    DecodingOptions options = givenOptions ? *givenOptions : defaultOptions();
    options.verbose = corvane::Logging::shared().logLevel() != corvane::Logging::LogLevel::none;
    if (!tokenizer_) {
        return WhisperError::make(WhisperError::Kind::tokenizerUnavailable,
                                  "Tokenizer is unavailable");
    }
    const int sampleRate = Constants::sampleRate;
    const int total = static_cast<int>(audio.size());
    // Example: 480000 samples at 16000 per second with a first clip timestamp of 5 give 30 − 5 =
    // 25 seconds.
    timings_.inputAudioSeconds =
        static_cast<double>(total) / sampleRate -
        (options.clipTimestamps.empty() ? 0.0 : options.clipTimestamps.front());

    double stepStart = nowSeconds();
    auto prepared =
        textDecoder_.prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    if (!prepared.ok()) {
        return prepared.error();
    }
    DecodingInputs inputs = std::move(prepared).value();
    timings_.decodingInit = nowSeconds() - stepStart;
    // Stays 0 without prefill, so every window then resets the inputs to a cache length of 0.
    int prefilledCacheSize = 0;
    if (options.usePrefillPrompt) {
        stepStart = nowSeconds();
        auto prefilled = textDecoder_.prefillDecoderInputs(inputs, options);
        if (!prefilled.ok()) {
            return prefilled.error();
        }
        prefilledCacheSize = inputs.cacheLength.dataAs<std::int32_t>()[0];
        timings_.prefill = nowSeconds() - stepStart;
    }

    const int windowSamples = featureExtractor_.windowSamples();
    // With the default windowClipTime of 1.0 this is one second of samples. The loop below stops
    // once fewer than that remain before the clip end, so a shorter tail is never decoded.
    const int windowPadding =
        static_cast<int>(options.windowClipTime * static_cast<float>(sampleRate));
    const SpecialTokens& special = tokenizer_->specialTokens();
    std::vector<TranscriptionSegment> allSegments;
    std::vector<int> allTokens;
    std::optional<std::string> detectedLanguage;
    const double loopStart = nowSeconds();
    for (const auto& [clipStart, clipEnd] : options.prepareSeekClips(total)) {
        int seek = clipStart;
        while (seek < clipEnd - windowPadding) {
            if (stop.stop_requested()) {
                return WhisperError::cancellation();
            }
            // This is how much of the window is real audio. With a window of 480000 samples, seek
            // at 960000 and 1100000 samples ending the clip, it is 140000; padOrTrim fills out the
            // rest of the window.
            const int segmentSize = std::min({windowSamples, total - seek, clipEnd - seek});
            stepStart = nowSeconds();
            auto samples = AudioProcessor::padOrTrim(audio, seek, windowSamples);
            if (!samples) {
                return WhisperError::make(WhisperError::Kind::transcriptionFailed,
                                          "Audio samples are missing");
            }
            timings_.audioProcessing += nowSeconds() - stepStart;
            timings_.totalAudioProcessingRuns += 1;

            stepStart = nowSeconds();
            auto mel = featureExtractor_.logMelSpectrogram(*samples, stop);
            if (!mel.ok()) {
                return mel.error();
            }
            if (mel->isNull()) {
                return WhisperError::make(WhisperError::Kind::transcriptionFailed,
                                          "Mel output is empty");
            }
            timings_.logmels += nowSeconds() - stepStart;
            timings_.totalLogmelRuns += 1;

            stepStart = nowSeconds();
            auto encoded = audioEncoder_.encodeFeatures(*mel, stop);
            if (!encoded.ok()) {
                return encoded.error();
            }
            if (encoded->isNull()) {
                return WhisperError::make(WhisperError::Kind::transcriptionFailed,
                                          "Encoder output is empty");
            }
            timings_.encoding += nowSeconds() - stepStart;
            timings_.totalEncodingRuns += 1;

            auto decoded = decodeWithFallback(*encoded, inputs, options, detectedLanguage, stop);
            if (!decoded.ok()) {
                return decoded.error();
            }
            timings_.totalDecodingWindows += 1;

            stepStart = nowSeconds();
            auto [nextSeek, segments] = segmentSeeker_.findSeekPointAndSegments(
                *decoded, options, static_cast<int>(allSegments.size()), seek, segmentSize,
                sampleRate, special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
            // The seek never moves back, and with maxWindowSeek set it never moves more than that
            // many samples per window.
            nextSeek = std::max(nextSeek, seek);
            if (options.maxWindowSeek) {
                nextSeek = std::min(nextSeek, seek + *options.maxWindowSeek);
            }
            if (segments) {
                for (auto& segment : *segments) {
                    allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
                    allSegments.push_back(std::move(segment));
                }
            }
            timings_.decodingWindowing += nowSeconds() - stepStart;
            // A window that did not move the seek position would be decoded forever.
            seek = nextSeek > seek ? nextSeek : seek + std::max(1, segmentSize);
            // Each window starts again from the same prompt and cache length, not from the
            // previous window's output.
            inputs.reset(prefilledCacheSize, options.sampleLength);
        }
    }
    timings_.decodingLoop = nowSeconds() - loopStart;
    timings_.fullPipeline = nowSeconds() - timings_.pipelineStart;

    TranscriptionResult result;
    std::vector<int> textTokens;
    for (int token : allTokens) {
        // Ids from specialTokenBegin up, such as timestamps and control tokens, are left out of
        // the text, while the segments still hold all their tokens.
        if (token < special.specialTokenBegin) {
            textTokens.push_back(token);
        }
    }
    std::string text = tokenizer_->decode(textTokens);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Only spaces and tabs are stripped from the ends, so a space before the first word goes but
    // newlines stay.
    while (!text.empty() && blank(text.front()))
        text.erase(text.begin());
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    result.text = std::move(text);
    result.segments = std::move(allSegments);
    // When no language was detected or reported, the result says "en".
    result.language = detectedLanguage.value_or("en");
    result.timings = timings_;
    return result;
}

}  // namespace sonabel
