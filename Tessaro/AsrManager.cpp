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

const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("com.ruskade", "ASR");
    return instance;
}

constexpr std::size_t kCacheCapacity = 100;
constexpr std::string_view kWordMark = "\u2581";

std::string replaceWordMarks(std::string text) {
    for (std::size_t at = text.find(kWordMark); at != std::string::npos;
         at = text.find(kWordMark, at + 1)) {
        text.replace(at, kWordMark.size(), " ");
    }
    return text;
}

bool isBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string joinedSorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        out += out.empty() ? name : ", " + name;
    }
    return out;
}

}  // namespace

// ---- MLArrayCache ----

MLArrayCache& MLArrayCache::shared() {
    static MLArrayCache instance;
    return instance;
}

modelruntime::RuntimeResult<MultiArray> MLArrayCache::take(const MultiArray::Shape& shape,
                                                           ElementType type) {
    {
        std::lock_guard lock(mutex_);
        auto found = arrays_.find({shape, type});
        if (found != arrays_.end() && !found->second.empty()) {
            MultiArray array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

void MLArrayCache::giveBack(MultiArray array) {
    if (array.isNull()) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto& kept = arrays_[{array.shape(), array.elementType()}];
    if (kept.size() < kCacheCapacity / arrays_.size()) {
        kept.push_back(std::move(array));
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    arrays_.clear();
}

std::size_t MLArrayCache::size() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [key, kept] : arrays_) {
        total += kept.size();
    }
    return total;
}

// ---- AsrManager ----

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)) {
    config_.parallelChunkConcurrency = std::max(1, config_.parallelChunkConcurrency);
    if (models) {
        install(std::move(*models));
    }
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    std::lock_guard lock(mutex_);
    return std::make_unique<AsrManager>(config_, asrModels_);
}

void AsrManager::install(AsrModels models) {
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = models.vocabulary;
    // The decoder's blank and hidden size follow the loaded generation.
    config_.tdtConfig.blankId = blankId(models.version);
    config_.encoderHiddenSize = encoderHiddenSize(models.version);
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

bool AsrManager::isAvailable() const {
    if (!decoderModel_ || !jointModel_ || !preprocessorModel_) {
        return false;
    }
    if (!asrModels_ || !asrModels_->usesSplitFrontend()) {
        return true;
    }
    return encoderModel_ != nullptr;
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    MLArrayCache::shared().clear();
    logger().info("AsrManager resources cleaned up");
}

void AsrManager::reset() {
    MLArrayCache::shared().clear();
}

void AsrManager::setProgressHandler(std::function<void(double)> handler) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(handler);
}

void AsrManager::reportProgress(double value) const {
    if (progress_) {
        progress_(std::clamp(value, 0.0, 1.0));
    }
}

int AsrManager::decoderLayerCount() const {
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    return asrModels_ ? std::optional(asrModels_->version) : std::nullopt;
}

ASRResultOr<ASRResult> AsrManager::transcribe(const std::vector<float>& samples,
                                              TdtDecoderState& decoderState,
                                              std::optional<Language> language,
                                              std::stop_token stop) {
    std::lock_guard lock(mutex_);
    const bool longInput = samples.size() > static_cast<std::size_t>(kWindowSamples);
    if (longInput) {
        reportProgress(0.0);
    }
    auto result = transcribeWithState(samples, decoderState, language, stop);
    if (result && longInput) {
        reportProgress(1.0);
    }
    return result;
}

ASRResultOr<ASRResult> AsrManager::transcribeWithState(const std::vector<float>& samples,
                                                       TdtDecoderState& decoderState,
                                                       std::optional<Language> language,
                                                       std::stop_token stop) {
    if (!isAvailable()) {
        return ASRError::notInitialized();
    }
    const auto minimum = static_cast<std::size_t>(config_.sampleRate * 0.3);
    if (samples.size() < minimum) {
        return ASRError::invalidAudioData();
    }
    const auto start = std::chrono::steady_clock::now();
    if (samples.size() > static_cast<std::size_t>(kWindowSamples)) {
        ChunkProcessor chunks(samples, 2.0, kSamplesPerFrame);
        return chunks.process(
            *this, start, [this](double value) { reportProgress(value); }, language, stop);
    }

    const auto count = static_cast<int>(samples.size());
    const int aligned = (count + kSamplesPerFrame - 1) / kSamplesPerFrame * kSamplesPerFrame;
    const int originalLength = aligned <= kWindowSamples ? aligned : count;
    WindowRequest request;
    request.samples = samples.data();
    request.count = samples.size();
    request.originalLength = originalLength;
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
    if (!preprocessorModel_) {
        return ASRError::notInitialized();
    }
    if (request.count > static_cast<std::size_t>(kWindowSamples)) {
        return ASRError::processingFailed("Window holds more than " +
                                          std::to_string(kWindowSamples) + " samples");
    }
    MLArrayCache& cache = MLArrayCache::shared();
    auto audio = cache.take({1, kWindowSamples}, ElementType::float32);
    if (!audio) {
        return ASRError::processingFailed("Failed to allocate audio input: " +
                                          audio.error().description());
    }
    // The array goes back to the cache however this call ends.
    struct GiveBack {
        MultiArray array;
        ~GiveBack() { MLArrayCache::shared().giveBack(std::move(array)); }
    } audioHolder{std::move(audio).value()};
    const MultiArray& audioArray = audioHolder.array;
    float* audioData = audioArray.dataAs<float>();
    std::copy_n(request.samples, request.count, audioData);
    std::fill(audioData + request.count, audioData + kWindowSamples, 0.0f);

    auto length = MultiArray::create({1}, ElementType::int32);
    if (!length) {
        return ASRError::processingFailed("Failed to allocate audio length");
    }
    length->setValueAt(0, request.originalLength.value_or(kWindowSamples));
    const FeatureMap preprocessorInputs{{"audio_signal", audioArray}, {"audio_length", *length}};

    if (stop.stop_requested()) {
        return ASRError::cancelled();
    }
    auto preprocessed = preprocessorModel_->predict(preprocessorInputs);
    if (!preprocessed) {
        return ASRError::modelRuntime(preprocessed.error());
    }

    FeatureMap encoded;
    const bool split = !asrModels_ || asrModels_->usesSplitFrontend();
    if (split) {
        if (!encoderModel_) {
            return ASRError::notInitialized();
        }
        FeatureMap encoderInputs;
        for (const std::string& name : encoderModel_->description().inputNames()) {
            if (const MultiArray* value = preprocessed->find(name)) {
                encoderInputs.set(name, *value);
            } else if (const MultiArray* fallback = preprocessorInputs.find(name)) {
                encoderInputs.set(name, *fallback);
            } else {
                return ASRError::processingFailed(
                    "Missing required encoder input: " + name +
                    ". Available inputs: " + joinedSorted(preprocessed->featureNames()) +
                    ", fallback inputs: " + joinedSorted(preprocessorInputs.featureNames()));
            }
        }
        if (stop.stop_requested()) {
            return ASRError::cancelled();
        }
        auto output = encoderModel_->predict(encoderInputs);
        if (!output) {
            return ASRError::modelRuntime(output.error());
        }
        encoded = std::move(output).value();
    } else {
        encoded = std::move(preprocessed).value();
    }

    const MultiArray* encoderOutput = encoded.find("encoder");
    if (!encoderOutput) {
        return ASRError::processingFailed("Invalid encoder output");
    }
    auto reportedLength = encoderSequenceLength(encoded.find("encoder_length"));
    if (!reportedLength) {
        return reportedLength.error();
    }
    const int sequenceLength = *reportedLength;
    const int basis = request.originalLength.value_or(kWindowSamples);
    const int actualFrames =
        request.actualAudioFrames.value_or((basis + kSamplesPerFrame - 1) / kSamplesPerFrame);

    if (asrModels_ && isCtcOnly(asrModels_->version)) {
        return ASRError::processingFailed(
            "CTC-only model .ctcZhCn does not support TDT decoding. Use CtcZhCnManager instead.");
    }
    TdtWindow window;
    window.encoderOutput = *encoderOutput;
    window.encoderSequenceLength = sequenceLength;
    window.actualAudioFrames = actualFrames;
    window.contextFrameAdjustment = request.contextFrameAdjustment;
    window.isLastChunk = request.isLastChunk;
    window.globalFrameOffset = request.globalFrameOffset;
    window.language = request.language;
    window.vocabulary = &vocabulary_;
    const TdtDecoderV3 decoder(config_);
    auto hypothesis =
        decoder.decodeWithTimings(window, *decoderModel_, *jointModel_, decoderState, stop);
    if (!hypothesis) {
        return hypothesis.error();
    }
    return WindowResult{std::move(hypothesis).value(), sequenceLength};
}

ASRResultOr<int> AsrManager::encoderSequenceLength(const MultiArray* encoderLength) {
    if (!encoderLength || encoderLength->count() < 1) {
        return ASRError::processingFailed("Invalid encoder output length");
    }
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
        auto found = vocabulary_.find(id);
        if (found != vocabulary_.end() && !found->second.empty()) {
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
    if (ids.empty() || timestamps.size() != ids.size() || confidences.size() != ids.size()) {
        return {};
    }
    const bool haveDurations = !durations.empty();
    std::vector<std::size_t> order(ids.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return timestamps[a] < timestamps[b]; });

    std::vector<TokenTiming> timings;
    timings.reserve(ids.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const double start = timestamps[i] * kSecondsPerFrame;
        const int duration = haveDurations && i < durations.size() ? durations[i] : 0;
        double end = 0;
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
        timings.push_back({replaceWordMarks(std::move(piece)), ids[i], start, end, confidences[i]});
    }
    return timings;
}

float AsrManager::calculateConfidence(std::size_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) {
    if (isEmpty) {
        return 0.1f;
    }
    if (tokenConfidences.empty() || tokenConfidences.size() != tokenCount) {
        logger().warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    double sum = 0;
    for (float c : tokenConfidences) {
        sum += c;
    }
    const double mean = sum / static_cast<double>(tokenConfidences.size());
    return static_cast<float>(std::clamp(mean, 0.1, 1.0));
}

}  // namespace tessaro
