/*
 * Splits long audio into overlapping chunks, recognises them in parallel and joins their token
 * streams into one result. plan fixes the chunk layout from the window size, mel context and
 * overlap. recogniseMissing runs the chunks not already known on the caller's recogniser plus
 * clones sharing its loaded models, each chunk from a fresh decoder state. process then merges the
 * per-chunk tokens in index order through mergeChunks, sorts them by frame and hands parallel
 * arrays to the manager to build the result. Tokens carry global encoder frames, so the seam merge
 * compares neighbouring chunks on one timeline.
 */
#include "Tessaro/ChunkProcessor.h"

#include "Common/Guarded.h"
#include "ModelRuntime/EngineLog.h"
#include "Tessaro/AsrManager.h"
#include "Tessaro/OrderedJobs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace tessaro {

namespace {

// Function-local static, built on first use and shared by every caller.
const modelruntime::EngineLogger& logger() {
    static const modelruntime::EngineLogger instance("Tessaro", "ChunkProcessor");
    return instance;
}

// Every length in plan is floored to a multiple of kFrame, so chunk starts and ends fall on whole
// encoder frames.
constexpr int kFrame = AsrManager::kSamplesPerFrame;
constexpr double kFrameSeconds = AsrManager::kSecondsPerFrame;

// At a seam a token spans exactly one frame: it starts at its frame times the frame length and
// ends one frame later, whatever its duration field says.
double startOf(const ChunkToken& t) {
    return t.timestamp * kFrameSeconds;
}
double endOf(const ChunkToken& t) {
    return t.timestamp * kFrameSeconds + kFrameSeconds;
}

// Fallback seam. Left tokens starting before cutTime and right tokens starting at or after it are
// kept, so each stretch of the overlap comes from one side only.
std::vector<ChunkToken> cutMerge(const std::vector<ChunkToken>& left,
                                 const std::vector<ChunkToken>& right, double cutTime) {
    std::vector<ChunkToken> merged;
    for (const ChunkToken& t : left) {
        if (startOf(t) < cutTime) {
            merged.push_back(t);
        }
    }
    for (const ChunkToken& t : right) {
        if (startOf(t) >= cutTime) {
            merged.push_back(t);
        }
    }
    return merged;
}

// `pairs` are (left index, right index), increasing on both sides.
std::vector<ChunkToken> mergeByPairs(
    const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
    const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
    // Reads front and back, so `pairs` must be nonempty, which the caller checks. Left tokens
    // before the first matched pair are copied as they stand.
    std::vector<ChunkToken> merged(left.begin(),
                                   left.begin() + static_cast<std::ptrdiff_t>(pairs.front().first));
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        merged.push_back(left[pairs[p].first]);
        if (p + 1 < pairs.size()) {
            // Between consecutive pairs, the unmatched tokens of the side with more of them are
            // kept, with left winning a tie. For example, pairs (3,0) and (6,2) give leftGap 2 and
            // rightGap 1, so left tokens 4 and 5 are used.
            const std::size_t leftGap = pairs[p + 1].first - pairs[p].first - 1;
            const std::size_t rightGap = pairs[p + 1].second - pairs[p].second - 1;
            if (leftGap >= rightGap) {
                merged.insert(merged.end(),
                              left.begin() + static_cast<std::ptrdiff_t>(pairs[p].first + 1),
                              left.begin() + static_cast<std::ptrdiff_t>(pairs[p + 1].first));
            } else {
                merged.insert(merged.end(),
                              right.begin() + static_cast<std::ptrdiff_t>(pairs[p].second + 1),
                              right.begin() + static_cast<std::ptrdiff_t>(pairs[p + 1].second));
            }
        }
    }
    // After the last pair the rest comes from the right stream, which covers the later audio.
    merged.insert(merged.end(),
                  right.begin() + static_cast<std::ptrdiff_t>(pairs.back().second + 1),
                  right.end());
    return merged;
}

}  // namespace

ChunkProcessor::ChunkProcessor(const std::vector<float>& samples, double overlapSeconds,
                               int melContextSamples)
    : samples_(samples), overlapSeconds_(overlapSeconds), melContextSamples_(melContextSamples) {}

std::vector<ChunkProcessor::Chunk> ChunkProcessor::plan(const ASRConfig& config) const {
    return plan(samples_.size(), config, overlapSeconds_, melContextSamples_);
}

std::vector<ChunkProcessor::Chunk> ChunkProcessor::plan(std::size_t total, const ASRConfig& config,
                                                        double overlapSeconds,
                                                        int melContextSamples) {
    const int window = AsrManager::kWindowSamples;
    const int context = config.melChunkContext ? melContextSamples : 0;
    // The chunk's own audio is the window minus 160 samples and the context, at least one frame,
    // floored to whole frames.
    const int chunkLength = std::max(window - 160 - context, kFrame) / kFrame * kFrame;
    // Overlap is capped at half a chunk and floored to frames. With overlapSeconds 2.0 at 16000 Hz
    // the uncapped value is 32000 samples.
    const int overlap =
        std::min(chunkLength / 2, static_cast<int>(overlapSeconds * config.sampleRate)) / kFrame *
        kFrame;
    // Stride is at least one frame, so the loop always advances. An empty input yields no chunks.
    const int stride = std::max(chunkLength - overlap, kFrame) / kFrame * kFrame;

    std::vector<Chunk> chunks;
    for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(stride)) {
        Chunk chunk;
        chunk.start = start;
        chunk.end = std::min(start + static_cast<std::size_t>(chunkLength), total);
        // The first chunk has nothing before it to read. Every later chunk reads `context` samples
        // before its start.
        chunk.context = chunks.empty() ? 0 : static_cast<std::size_t>(context);
        // The first chunk whose full length reaches the end is last and may be shorter. Every
        // earlier chunk ends at start + chunkLength regardless of total, which keeps a non-last
        // chunk identical in the plan of any longer input.
        chunk.isLast = start + static_cast<std::size_t>(chunkLength) >= total;
        chunks.push_back(chunk);
        if (chunk.isLast) {
            break;
        }
    }
    return chunks;
}

namespace {

// The recognisers the chunks run on: the caller's own and, where its models are loaded,
// clones sharing them, up to the configured concurrency.
struct Recognisers {
    std::vector<std::unique_ptr<AsrManager>> clones;
    std::vector<AsrManager*> all;

    // all[0] is always the caller's recogniser. Clones are made only when it has loaded models to
    // share, so without them one recogniser does all the work whatever the configured concurrency.
    explicit Recognisers(AsrManager& manager) : all{&manager} {
        const ASRConfig& config = manager.config();
        const int poolSize = std::max(1, config.parallelChunkConcurrency);
        if (manager.loadedModels()) {
            for (int i = 1; i < poolSize; ++i) {
                clones.push_back(std::make_unique<AsrManager>(config, manager.loadedModels()));
                all.push_back(clones.back().get());
            }
        }
        logger().info("ChunkProcessor using worker pool of size " + std::to_string(poolSize));
    }
};

// The chunks' token streams joined at their seams, in time order.
std::vector<ChunkToken> mergeInOrder(ChunkTokens results, double overlapSeconds) {
    std::vector<ChunkToken> merged;
    bool first = true;
    // ChunkTokens is an ordered map, so chunks merge in plan order, each against everything
    // accumulated so far. Chunks with no tokens are skipped rather than treated as seams.
    for (auto& [index, tokens] : results) {
        if (tokens.empty()) {
            continue;
        }
        merged =
            first ? std::move(tokens) : ChunkProcessor::mergeChunks(merged, tokens, overlapSeconds);
        first = false;
    }
    // The stable sort orders tokens by frame and keeps the merge order of tokens that share a
    // frame.
    std::stable_sort(merged.begin(), merged.end(), [](const ChunkToken& a, const ChunkToken& b) {
        return a.timestamp < b.timestamp;
    });
    return merged;
}

}  // namespace

ASRResultOr<ChunkTokens> ChunkProcessor::recogniseMissing(
    AsrManager& manager, const std::function<void(double)>& progress,
    std::optional<Language> language, std::stop_token stop, const ChunkTokens& known) const {
    Recognisers recognisers(manager);
    const std::vector<Chunk> chunks = plan(manager.config());
    const std::size_t total = samples_.size();
    // Only chunks absent from `known` go to workers; the known ones are filled in afterwards.
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!known.contains(i)) {
            missing.push_back(i);
        }
    }
    const auto runChunk = [&](std::size_t index, std::size_t worker,
                              std::stop_token token) -> ASRResultOr<std::vector<ChunkToken>> {
        // Chunks may run on threads of their own, whose top no exception may reach.
        return common::guarded(
            [&]() -> ASRResultOr<std::vector<ChunkToken>> {
                return recogniseChunk(*recognisers.all[worker], chunks[index], language, token);
            },
            [](const std::string& what) -> ASRResultOr<std::vector<ChunkToken>> {
                // An exception's text becomes a processingFailed error for that chunk.
                return ASRError::processingFailed(what);
            });
    };
    const auto reportStart = [&](std::size_t index) {
        // Reports the started chunk's end over the input length, so chunks ending at 40% and 80%
        // report 0.4 and 0.8. A chunk that ends at the very end reports nothing.
        if (progress && chunks[index].end < total) {
            progress(std::clamp(static_cast<double>(chunks[index].end) / static_cast<double>(total),
                                0.0, 1.0));
        }
    };
    auto recognised = OrderedJobs<std::vector<ChunkToken>, ASRError>::run(
        missing, recognisers.all.size(), runChunk, reportStart, stop);
    if (!recognised) {
        return recognised.error();
    }
    ChunkTokens results = std::move(recognised).value();
    // Known entries take their plan slot, and entries indexed past the end of this plan are
    // dropped.
    for (const auto& [index, tokens] : known) {
        if (index < chunks.size()) {
            results[index] = tokens;
        }
    }
    return results;
}

ASRResultOr<ASRResult> ChunkProcessor::process(AsrManager& manager,
                                               std::chrono::steady_clock::time_point startTime,
                                               const std::function<void(double)>& progress,
                                               std::optional<Language> language,
                                               std::stop_token stop,
                                               const ChunkTokens& known) const {
    auto results = recogniseMissing(manager, progress, language, stop, known);
    if (!results) {
        return results.error();
    }
    // A stop that arrives after every chunk has finished still returns cancelled rather than a
    // result.
    if (stop.stop_requested()) {
        return ASRError::cancelled();
    }
    const std::vector<ChunkToken> merged =
        mergeInOrder(std::move(results).value(), overlapSeconds_);
    std::vector<int> ids;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    for (const ChunkToken& t : merged) {
        ids.push_back(t.token);
        timestamps.push_back(t.timestamp);
        confidences.push_back(t.confidence);
        durations.push_back(t.duration);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    // Duration is the whole input in seconds: 480000 samples at 16000 Hz give 30 s.
    return manager.makeResult(ids, timestamps, confidences, durations,
                              static_cast<double>(samples_.size()) / manager.config().sampleRate,
                              elapsed);
}

ASRResultOr<std::vector<ChunkToken>> ChunkProcessor::recogniseChunk(
    const AsrManager& recogniser, const Chunk& chunk, std::optional<Language> language,
    std::stop_token stop) const {
    // A fresh state per chunk keeps its tokens independent of which worker ran it and what that
    // worker decoded before.
    auto state = TdtDecoderState::create(recogniser.decoderLayerCount());
    if (!state) {
        return state.error();
    }
    state->reset();
    // The read starts `context` samples before the chunk's own audio. For the first chunk context
    // is 0, so from equals start.
    const std::size_t from = chunk.start - chunk.context;
    const std::size_t count = chunk.end - from;
    const auto context = static_cast<int>(chunk.context);
    AsrManager::WindowRequest request;
    request.samples = samples_.data() + from;
    request.count = count;
    request.originalLength = static_cast<int>(count);
    // Counts frames of the chunk's own audio, rounded up: ten frames plus one sample counts as
    // eleven.
    request.actualAudioFrames = (static_cast<int>(count) - context + kFrame - 1) / kFrame;
    request.contextFrameAdjustment = context / kFrame;
    request.isLastChunk = chunk.isLast;
    // Frame 0 of the chunk's encoder output is its context frame, which lies before the
    // chunk's own start: timestamps count from there so that they are true global frames
    // and both sides of a seam stamp the same token with the same frame.
    request.globalFrameOffset = static_cast<int>(from / kFrame);
    request.language = language;
    auto window = recogniser.executeMLInference(request, *state, stop);
    if (!window) {
        return window.error();
    }
    const TdtHypothesis& h = window->hypothesis;
    if (h.ySequence.empty()) {
        return std::vector<ChunkToken>{};
    }
    // Missing durations are padded with 0, but timestamps and confidences are not padded, and any
    // remaining length mismatch fails the chunk.
    std::vector<int> durations = h.tokenDurations;
    if (durations.size() < h.ySequence.size()) {
        durations.resize(h.ySequence.size(), 0);
    }
    if (h.timestamps.size() != h.ySequence.size() ||
        h.tokenConfidences.size() != h.ySequence.size() || durations.size() != h.ySequence.size()) {
        return ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    std::vector<ChunkToken> tokens;
    tokens.reserve(h.ySequence.size());
    for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
        tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durations[i]});
    }
    return tokens;
}

std::vector<ChunkToken> ChunkProcessor::mergeChunks(const std::vector<ChunkToken>& left,
                                                    const std::vector<ChunkToken>& right,
                                                    double overlapSeconds) {
    // An empty side returns the other side unchanged.
    if (left.empty()) {
        return right;
    }
    if (right.empty()) {
        return left;
    }
    const double leftEnd = endOf(left.back());
    const double rightStart = startOf(right.front());
    // When the streams do not overlap in time they are simply concatenated.
    if (leftEnd <= rightStart) {
        std::vector<ChunkToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    // Only tokens near the seam are candidates: left tokens ending within overlapSeconds before
    // right's first start, and right tokens starting within overlapSeconds after left's last end.
    std::vector<std::size_t> leftWindow;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (endOf(left[i]) > rightStart - overlapSeconds) {
            leftWindow.push_back(i);
        }
    }
    std::vector<std::size_t> rightWindow;
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (startOf(right[j]) < leftEnd + overlapSeconds) {
            rightWindow.push_back(j);
        }
    }
    // cutTime is the midpoint between left's last end and right's first start, which here overlap.
    const double cutTime = (leftEnd + rightStart) / 2;
    if (leftWindow.size() <= 1 || rightWindow.size() <= 1) {
        return cutMerge(left, right, cutTime);
    }

    // Two candidates match when they share an id and start less than half the overlap apart, which
    // is under 1.0 s for a 2.0 s overlap.
    const double tolerance = overlapSeconds * 0.5;
    auto matches = [&](std::size_t a, std::size_t b) {
        const ChunkToken& l = left[leftWindow[a]];
        const ChunkToken& r = right[rightWindow[b]];
        return l.token == r.token && std::fabs(startOf(l) - startOf(r)) < tolerance;
    };
    const std::size_t L = leftWindow.size();
    const std::size_t R = rightWindow.size();

    std::size_t bestLength = 0;
    std::size_t bestLeft = 0;
    std::size_t bestRight = 0;
    // Finds the longest run of consecutive matches by trying every pair of starting points. The
    // strict > keeps the earliest run on ties.
    for (std::size_t j = 0; j < L; ++j) {
        for (std::size_t m = 0; m < R; ++m) {
            std::size_t k = 0;
            while (j + k < L && m + k < R && matches(j + k, m + k)) {
                ++k;
            }
            if (k > bestLength) {
                bestLength = k;
                bestLeft = j;
                bestRight = m;
            }
        }
    }

    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // A run is trusted on its own when it covers at least half the left candidates, or one when
    // there are fewer than four; nine left candidates need a run of four.
    const std::size_t required = L < 4 ? 1 : L / 2;
    if (bestLength >= required) {
        for (std::size_t k = 0; k < bestLength; ++k) {
            pairs.emplace_back(leftWindow[bestLeft + k], rightWindow[bestRight + k]);
        }
    } else {
        // Otherwise the longest common subsequence of the two candidate lists is used, which
        // allows gaps where the chunks decoded differently.
        std::vector<std::vector<std::size_t>> table(L + 1, std::vector<std::size_t>(R + 1, 0));
        for (std::size_t a = 1; a <= L; ++a) {
            for (std::size_t b = 1; b <= R; ++b) {
                table[a][b] = matches(a - 1, b - 1) ? table[a - 1][b - 1] + 1
                                                    : std::max(table[a - 1][b], table[a][b - 1]);
            }
        }
        std::size_t a = L;
        std::size_t b = R;
        // Backtracks from the table's corner, stepping back on the right side when the scores are
        // equal. Pairs come out last first, hence the reverse.
        while (a > 0 && b > 0) {
            if (matches(a - 1, b - 1)) {
                pairs.emplace_back(leftWindow[a - 1], rightWindow[b - 1]);
                --a;
                --b;
            } else if (table[a - 1][b] > table[a][b - 1]) {
                --a;
            } else {
                --b;
            }
        }
        std::reverse(pairs.begin(), pairs.end());
    }
    // With no match at all, the midpoint cut is used.
    if (pairs.empty()) {
        return cutMerge(left, right, cutTime);
    }
    return mergeByPairs(left, right, pairs);
}

}  // namespace tessaro
