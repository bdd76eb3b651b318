/*
 * Runs speech recognition through three models in turn: a preprocessor that turns waveforms into
 * features, an encoder, and a joint decoder driven by TdtDecoderV3. A recording up to one window
 * goes through executeMLInference once; a longer one goes to ChunkProcessor, which can take over
 * chunk tokens recognised earlier and kept in HeldChunks while the recording grew. Token ids
 * become text, timings and a confidence through the vocabulary. The loading, clearing and
 * transcribing entry points take mutex_, so one manager runs one transcription at a time;
 * makeWorkerClone gives a separate manager for work beside it.
 */
#include "Tessaro/AsrManager.h"

#include "ModelRuntime/EngineLog.h"
#include "Tessaro/ChunkProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace tessaro {

using modelruntime::ElementType;
using modelruntime::FeatureMap;
using modelruntime::MultiArray;

namespace {

// Built on first use; a function-local static is initialised once even with concurrent callers.
const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("Tessaro", "AsrManager");
    return instance;
}

// U+2581 as three UTF-8 bytes; each occurrence becomes one space.
constexpr std::string_view kWordMark = "\u2581";

std::string replaceWordMarks(std::string text) {
    for (std::size_t at = text.find(kWordMark); at != std::string::npos;
         at = text.find(kWordMark, at + 1)) {
        text.replace(at, kWordMark.size(), " ");
    }
    return text;
}

// "<|endoftext|>" and its kind steer the model; they are never words.
bool isControlToken(std::string_view piece) {
    // At least four bytes are needed so "<|" and "|>" cannot overlap: "<|>" is not a control
    // token, "<||>" is.
    return piece.size() >= 4 && piece.substr(0, 2) == "<|" &&
           piece.substr(piece.size() - 2) == "|>";
}

bool isBlankText(const std::string& text) {
    // True also for an empty string.
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string joinedSorted(std::vector<std::string> names) {
    // Sorting keeps the feature list in error messages in a fixed order: {"b", "a"} gives "a, b".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        out += out.empty() ? name : ", " + name;
    }
    return out;
}

}  // namespace

// ---- AsrManager ----

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)) {
    // A configured concurrency of 0 or below becomes 1.
    config_.parallelChunkConcurrency = std::max(1, config_.parallelChunkConcurrency);
    if (models) {
        install(std::move(*models));
    }
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    // The lock keeps the copied config and models from being read halfway through an install or
    // cleanup; the clone gets no progress handler.
    std::lock_guard lock(mutex_);
    return std::make_unique<AsrManager>(config_, asrModels_);
}

// Callers hold mutex_, except the constructor, when no other caller can see the manager yet.
void AsrManager::install(AsrModels models) {
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderJointModel_ = models.decoderJoint;
    vocabulary_ = models.vocabulary;
    // The decoder's blank and hidden size follow the loaded generation.
    config_.tdtConfig.blankId = blankId(models.version);
    config_.encoderHiddenSize = encoderHiddenSize(models.version);
    // Moved last because the lines above still read models.
    asrModels_ = std::move(models);
}

ASRResultOr<void> AsrManager::loadModels(AsrModels models) {
    logger().info("Loading AsrManager with provided models");
    {
        std::lock_guard lock(mutex_);
        install(std::move(models));
    }
    logger().info("AsrManager loaded successfully with provided models");
    return {};
}

// Not locked itself; the transcribe paths call it while holding mutex_.
bool AsrManager::isAvailable() const {
    return asrModels_ && preprocessorModel_ && encoderModel_ && decoderJointModel_;
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // The vocabulary and decoder settings stay as installed; isAvailable turns false because
        // the models are gone.
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderJointModel_.reset();
    }
    logger().info("AsrManager resources cleaned up");
}

void AsrManager::setProgressHandler(std::function<void(double)> handler) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(handler);
}

// Values are clamped before they reach the handler, so 1.2 arrives as 1.0; the handler runs while
// mutex_ is held.
void AsrManager::reportProgress(double value) const {
    if (progress_) {
        progress_(std::clamp(value, 0.0, 1.0));
    }
}

int AsrManager::decoderLayerCount() const {
    // Without models, 2 is used as the layer count.
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    return asrModels_ ? std::optional(asrModels_->version) : std::nullopt;
}

ASRResultOr<ASRResult> AsrManager::transcribe(const std::vector<float>& samples,
                                              TdtDecoderState& decoderState,
                                              std::optional<Language> language,
                                              std::stop_token stop) {
    return transcribeReporting(samples, decoderState, language, stop, nullptr);
}

ASRResultOr<ASRResult> AsrManager::transcribe(const std::vector<float>& samples,
                                              TdtDecoderState& decoderState, HeldChunks& held,
                                              std::optional<Language> language,
                                              std::stop_token stop) {
    return transcribeReporting(samples, decoderState, language, stop, &held);
}

ASRResultOr<ASRResult> AsrManager::transcribeReporting(const std::vector<float>& samples,
                                                       TdtDecoderState& decoderState,
                                                       std::optional<Language> language,
                                                       std::stop_token stop, HeldChunks* held) {
    std::lock_guard lock(mutex_);
    // Progress 0 and 1 are reported only for input longer than one window, where chunking runs,
    // and 1 only on success.
    const bool longInput = samples.size() > static_cast<std::size_t>(kWindowSamples);
    if (longInput) {
        reportProgress(0.0);
    }
    auto result = transcribeWithState(samples, decoderState, language, stop, held);
    if (result && longInput) {
        reportProgress(1.0);
    }
    return result;
}

// Recognises each chunk before the last one that held does not have yet and returns the end sample
// of the last chunk passed, so a caller learns how much of the growing recording is settled; held
// gains entries by chunk index and entries already there are not recognised again.
ASRResultOr<std::size_t> AsrManager::recogniseSettledChunks(const std::vector<float>& samplesSoFar,
                                                            HeldChunks& held,
                                                            std::optional<Language> language,
                                                            std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (!isAvailable()) {
        return ASRError::notInitialized();
    }
    // Up to one window the whole recording may still be recognised in one pass, whose text
    // no chunk gives.
    if (samplesSoFar.size() <= static_cast<std::size_t>(kWindowSamples)) {
        return std::size_t{0};
    }
    // The plan is rebuilt from all samples so far on each call; transcribeWithState later checks
    // that a held chunk still matches the plan and the samples before using its tokens.
    const ChunkProcessor processor(samplesSoFar, kChunkOverlapSeconds, kSamplesPerFrame);
    const std::vector<ChunkProcessor::Chunk> chunks = processor.plan(config_);
    std::size_t settled = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const ChunkProcessor::Chunk& chunk = chunks[i];
        // The last chunk grows with the recording, and whether it is the last decides how
        // its end is decoded.
        if (chunk.isLast) {
            break;
        }
        // Held chunks are skipped here without comparing their audio.
        if (!held.chunks.contains(i)) {
            if (stop.stop_requested()) {
                return ASRError::cancelled();
            }
            auto tokens = processor.recogniseChunk(*this, chunk, language, stop);
            if (!tokens) {
                return tokens.error();
            }
            // The stored audio runs from the start of the chunk's context to its end, the same
            // range the reuse check in transcribeWithState compares.
            const auto from = static_cast<std::ptrdiff_t>(chunk.start - chunk.context);
            held.chunks[i] = {
                chunk,
                std::vector<float>(samplesSoFar.begin() + from,
                                   samplesSoFar.begin() + static_cast<std::ptrdiff_t>(chunk.end)),
                std::move(tokens).value()};
        }
        // With chunks ending at 160000, 300000 and a last one, the result is 300000; a recording
        // whose only chunk is the last gives 0.
        settled = chunk.end;
    }
    return settled;
}

ASRResultOr<void> AsrManager::warmUp() {
    std::lock_guard lock(mutex_);
    auto state = TdtDecoderState::create(decoderLayerCount());
    if (!state) {
        return state.error();
    }
    // One second of silence, sampleRate zeros, runs through all three models with a fresh decoder
    // state and a stop token that is never requested; the hypothesis is discarded.
    const std::vector<float> silence(static_cast<std::size_t>(config_.sampleRate), 0.0f);
    WindowRequest request;
    request.samples = silence.data();
    request.count = silence.size();
    auto window = executeMLInference(request, *state, {});
    if (!window) {
        return window.error();
    }
    return {};
}

ASRResultOr<ASRResult> AsrManager::transcribeWithState(const std::vector<float>& samples,
                                                       TdtDecoderState& decoderState,
                                                       std::optional<Language> language,
                                                       std::stop_token stop, HeldChunks* held) {
    if (held) {
        // Cleared first so a call that fails or does not chunk reports 0 reused chunks.
        held->reused = 0;
    }
    if (!isAvailable()) {
        return ASRError::notInitialized();
    }
    // Input under 0.3 s is refused, for example under 4800 samples at 16 kHz.
    const auto minimum = static_cast<std::size_t>(config_.sampleRate * 0.3);
    if (samples.size() < minimum) {
        return ASRError::invalidAudioData();
    }
    const auto start = std::chrono::steady_clock::now();
    // Only input longer than one window is chunked; exactly one window still runs as a single
    // pass.
    if (samples.size() > static_cast<std::size_t>(kWindowSamples)) {
        ChunkProcessor chunks(samples, kChunkOverlapSeconds, kSamplesPerFrame);
        ChunkTokens known;
        if (held) {
            const std::vector<ChunkProcessor::Chunk> plan = chunks.plan(config_);
            for (const auto& [index, settled] : held->chunks) {
                const ChunkProcessor::Chunk& chunk = settled.chunk;
                // Only the very chunk on the very samples: anything else is recognised again.
                if (index < plan.size() && plan[index] == chunk &&
                    std::equal(
                        settled.audio.begin(), settled.audio.end(),
                        samples.begin() + static_cast<std::ptrdiff_t>(chunk.start - chunk.context),
                        samples.begin() + static_cast<std::ptrdiff_t>(chunk.end))) {
                    known[index] = settled.tokens;
                }
            }
            // The number of chunks whose tokens were taken over, for the caller to read.
            held->reused = known.size();
        }
        // decoderState is not passed to the chunked path.
        return chunks.process(
            *this, start, [this](double value) { reportProgress(value); }, language, stop, known);
    }

    WindowRequest request;
    request.samples = samples.data();
    request.count = samples.size();
    // The whole buffer counts as valid audio here.
    request.originalLength = static_cast<int>(samples.size());
    request.language = language;
    auto window = executeMLInference(request, decoderState, stop);
    if (!window) {
        return window.error();
    }
    const TdtHypothesis& h = window->hypothesis;
    return makeResult(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations,
                      static_cast<double>(samples.size()) / config_.sampleRate,
                      secondsSince(start));
}

ASRResult AsrManager::makeResult(const std::vector<int>& ids, const std::vector<int>& timestamps,
                                 const std::vector<float>& confidences,
                                 const std::vector<int>& durations, double durationSeconds,
                                 double processingSeconds) const {
    ASRResult result;
    result.text = convertTokensToText(ids);
    result.tokenTimings = createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence = calculateConfidence(ids.size(), isBlankText(result.text), confidences);
    result.duration = durationSeconds;
    result.processingTime = processingSeconds;
    return result;
}

ASRResultOr<AsrManager::WindowResult> AsrManager::executeMLInference(const WindowRequest& request,
                                                                     TdtDecoderState& decoderState,
                                                                     std::stop_token stop) const {
    // warmUp reaches this without checking isAvailable, so the models are checked again here.
    if (!preprocessorModel_ || !encoderModel_ || !decoderJointModel_ || !asrModels_) {
        return ASRError::notInitialized();
    }
    // A request of 0 samples or more than kWindowSamples is refused before anything is allocated.
    if (request.count > static_cast<std::size_t>(kWindowSamples) || request.count < 1) {
        return ASRError::processingFailed("A window holds 1 to " + std::to_string(kWindowSamples) +
                                          " samples, not " + std::to_string(request.count));
    }
    const AsrModels& set = *asrModels_;
    // The audio at its own length: the models take any length, so a short dictation costs
    // only its own encoder work.
    auto audio =
        MultiArray::create({1, static_cast<std::int64_t>(request.count)}, ElementType::float32);
    auto length = MultiArray::create({1}, ElementType::int64);
    if (!audio || !length) {
        return ASRError::processingFailed("Failed to allocate audio input");
    }
    std::copy_n(request.samples, request.count, audio->dataAs<float>());
    // The preprocessor is told originalLength when it is set, so samples past it in the buffer are
    // not counted as valid.
    const int validSamples = request.originalLength.value_or(static_cast<int>(request.count));
    length->setValueAt(0, validSamples);
    FeatureMap preprocessorInputs;
    // Names go through the set's feature tables, which give each model's own tensor name for these
    // keys.
    preprocessorInputs.set(std::string(set.preprocessorFeatures.input("waveforms")), *audio);
    preprocessorInputs.set(std::string(set.preprocessorFeatures.input("waveforms_lens")), *length);

    // Stop is checked only between model runs, not while one runs.
    if (stop.stop_requested()) {
        return ASRError::cancelled();
    }
    auto preprocessed = preprocessorModel_->predict(preprocessorInputs);
    if (!preprocessed) {
        return ASRError::modelRuntime(preprocessed.error());
    }

    FeatureMap encoderInputs;
    // Each encoder input is paired with the preprocessor output that feeds it: features feed
    // audio_signal and features_lens feed length.
    const std::pair<const char*, const char*> feeds[] = {{"audio_signal", "features"},
                                                         {"length", "features_lens"}};
    for (const auto& [need, source] : feeds) {
        const std::string name(set.preprocessorFeatures.output(source));
        const MultiArray* value = preprocessed->find(name);
        if (!value) {
            return ASRError::processingFailed(
                "Missing required encoder input: " + std::string(need) +
                ". Available inputs: " + joinedSorted(preprocessed->featureNames()));
        }
        encoderInputs.set(std::string(set.encoderFeatures.input(need)), *value);
    }
    if (stop.stop_requested()) {
        return ASRError::cancelled();
    }
    auto encoded = encoderModel_->predict(encoderInputs);
    if (!encoded) {
        return ASRError::modelRuntime(encoded.error());
    }

    const MultiArray* encoderOutput = encoded->find(set.encoderFeatures.output("outputs"));
    if (!encoderOutput) {
        return ASRError::processingFailed("Invalid encoder output");
    }
    auto reportedLength =
        encoderSequenceLength(encoded->find(set.encoderFeatures.output("encoded_lengths")));
    if (!reportedLength) {
        return reportedLength.error();
    }
    const int sequenceLength = *reportedLength;
    // Without an explicit frame count, valid samples are rounded up to whole frames: at 160
    // samples per frame, 16001 samples give 101 frames.
    const int actualFrames = request.actualAudioFrames.value_or(
        (validSamples + kSamplesPerFrame - 1) / kSamplesPerFrame);

    TdtWindow window;
    window.encoderOutput = *encoderOutput;
    window.encoderSequenceLength = sequenceLength;
    window.actualAudioFrames = actualFrames;
    window.contextFrameAdjustment = request.contextFrameAdjustment;
    window.isLastChunk = request.isLastChunk;
    window.globalFrameOffset = request.globalFrameOffset;
    window.language = request.language;
    window.vocabulary = &vocabulary_;
    // A decoder is built per window from the current config, so the blank id and hidden size set
    // by install apply.
    const TdtDecoderV3 decoder(config_);
    auto hypothesis = decoder.decodeWithTimings(window, *decoderJointModel_,
                                                set.decoderJointFeatures, decoderState, stop);
    if (!hypothesis) {
        return hypothesis.error();
    }
    const auto& shape = encoderOutput->shape();
    // The third dimension of a rank-3 encoder output; any other shape gives 0.
    const auto encodedFrames = static_cast<int>(shape.size() == 3 ? shape[2] : 0);
    return WindowResult{std::move(hypothesis).value(), sequenceLength, encodedFrames};
}

ASRResultOr<int> AsrManager::encoderSequenceLength(const MultiArray* encoderLength) {
    if (!encoderLength || encoderLength->count() < 1) {
        return ASRError::processingFailed("Invalid encoder output length");
    }
    // NaN, infinite and out-of-int-range lengths are rejected before the cast, and a fractional
    // length is truncated: 99.7 gives 99.
    const double value = encoderLength->valueAt(0);
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return ASRError::processingFailed("Invalid encoder output length");
    }
    return static_cast<int>(value);
}

std::string AsrManager::convertTokensToText(const std::vector<int>& ids) const {
    if (ids.empty()) {
        return "";
    }
    std::string joined;
    for (int id : ids) {
        // Ids missing from the vocabulary and empty pieces are dropped here, while
        // createTokenTimings names an unknown id "token_" plus its number.
        auto found = vocabulary_.find(id);
        if (found != vocabulary_.end() && !found->second.empty() &&
            !isControlToken(found->second)) {
            joined += found->second;
        }
    }
    joined = replaceWordMarks(std::move(joined));
    const auto first = joined.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = joined.find_last_not_of(" \t");
    return joined.substr(first, last - first + 1);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& ids,
                                                        const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& durations) const {
    // Timings need one timestamp and one confidence per id; any mismatch gives no timings at all,
    // while durations may be missing or shorter.
    if (ids.empty() || timestamps.size() != ids.size() || confidences.size() != ids.size()) {
        return {};
    }
    const bool haveDurations = !durations.empty();
    std::vector<std::size_t> order(ids.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Tokens are emitted in timestamp order; stable_sort keeps tokens with equal timestamps in
    // their decoded order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return timestamps[a] < timestamps[b]; });

    std::vector<TokenTiming> timings;
    timings.reserve(ids.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const double start = timestamps[i] * kSecondsPerFrame;
        // A token past the end of a shorter durations list counts as duration 0.
        const int duration = haveDurations && i < durations.size() ? durations[i] : 0;
        double end = 0;
        // With a positive duration, the end is start plus that many frames, at least one;
        // otherwise the token lasts one frame or until the next token starts, whichever is later,
        // so timestamps 10 and 14 end the first token at frame 14.
        if (haveDurations && duration > 0) {
            end = start + std::max(duration * kSecondsPerFrame, kSecondsPerFrame);
        } else {
            end = start + kSecondsPerFrame;
            if (k + 1 < order.size()) {
                end = std::max(end, timestamps[order[k + 1]] * kSecondsPerFrame);
            }
        }
        end = std::max(end, start + 0.001);
        auto found = vocabulary_.find(ids[i]);
        std::string piece =
            found != vocabulary_.end() ? found->second : "token_" + std::to_string(ids[i]);
        // Control tokens are not filtered here as they are in convertTokensToText, so timings can
        // list pieces the text leaves out.
        timings.push_back({replaceWordMarks(std::move(piece)), ids[i], start, end, confidences[i]});
    }
    return timings;
}

float AsrManager::calculateConfidence(std::size_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) {
    // Blank text scores 0.1 whatever the token confidences are.
    if (isEmpty) {
        return 0.1f;
    }
    // A missing list, or one whose length differs from the token count, gives 0.5 with a warning.
    if (tokenConfidences.empty() || tokenConfidences.size() != tokenCount) {
        logger().warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    double sum = 0;
    for (float c : tokenConfidences) {
        sum += c;
    }
    const double mean = sum / static_cast<double>(tokenConfidences.size());
    // The mean is clamped to [0.1, 1.0]: confidences 0.02 and 0.1 average 0.06 and report 0.1.
    return static_cast<float>(std::clamp(mean, 0.1, 1.0));
}

}  // namespace tessaro
