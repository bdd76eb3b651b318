/*
 * Turns one window's decoding result into transcription segments and the sample position where the
 * next window starts. A silent window yields no segments and advances by its full size. Otherwise
 * the tokens are split at each pair of consecutive timestamps, and each slice becomes a segment
 * timed by its first and last timestamp plus the window's offset. The seek then moves to the last
 * pair's timestamp. Without any pair, the whole token list forms one segment.
 */
#include "Sonabel/SegmentSeeker.h"

namespace sonabel {

namespace {

TranscriptionSegment makeSegment(const DecodingResult& result, const std::vector<int>& tokens,
                                 const std::vector<std::map<int, float>>& logProbs, int id,
                                 int seek, float start, float end, const DecodingOptions& options,
                                 int specialToken, const WhisperTokenizerWrapper& tokenizer) {
    TranscriptionSegment segment;
    segment.id = id;
    segment.seek = seek;
    segment.start = start;
    segment.end = end;
    std::vector<int> textTokens;
    for (int token : tokens) {
        // With skipSpecialTokens, ids at or above specialToken are left out of the decoded text
        // only; segment.tokens still keeps every token.
        if (!options.skipSpecialTokens || token < specialToken) {
            textTokens.push_back(token);
        }
    }
    segment.text = tokenizer.decode(textTokens);
    segment.tokens = tokens;
    segment.tokenLogProbs = logProbs;
    segment.temperature = result.temperature;
    segment.avgLogprob = result.avgLogProb;
    segment.compressionRatio = result.compressionRatio;
    segment.noSpeechProb = result.noSpeechProb;
    return segment;
}

}  // namespace

std::pair<int, std::optional<std::vector<TranscriptionSegment>>>
SegmentSeeker::findSeekPointAndSegments(const DecodingResult& result,
                                        const DecodingOptions& options, int allSegmentsCount,
                                        int currentSeek, int segmentSize, int sampleRate,
                                        int timeToken, int specialToken,
                                        const WhisperTokenizerWrapper& tokenizer) const {
    if (options.noSpeechThreshold) {
        // A window counts as silent only if noSpeechProb exceeds its threshold and, when a
        // log-prob threshold is set, the average log probability does not exceed it.
        bool silent = result.noSpeechProb > *options.noSpeechThreshold;
        if (options.logProbThreshold && result.avgLogProb > *options.logProbThreshold) {
            silent = false;
        }
        if (silent) {
            return {currentSeek + segmentSize, std::nullopt};
        }
    }
    const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    const auto& tokens = result.tokens;
    std::vector<std::size_t> pairEnds;  // index after each pair of consecutive timestamps
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i - 1] >= timeToken && tokens[i] >= timeToken) {
            // Records the index of the second timestamp, so each slice ends with the first
            // timestamp of the pair and the second opens the next slice.
            pairEnds.push_back(i);
        }
    }
    std::vector<TranscriptionSegment> segments;
    if (!pairEnds.empty()) {
        // Segments between consecutive timestamp pairs; the next window starts at the last
        // timestamp unless the window ended on a lone one.
        std::size_t last = 0;
        const auto seconds = [&](int token) {
            return static_cast<float>(token - timeToken) * 0.02f;
        };
        // Example with Tn = timeToken + n: tokens [T0, x, T5, T5, y, T9] give pairEnds {3}. The
        // slice [T0, x, T5] runs from offset + 0 s to offset + 0.10 s, and the trailing y, T9
        // forms no segment.
        for (std::size_t end : pairEnds) {
            std::vector<int> slice(tokens.begin() + static_cast<long>(last),
                                   tokens.begin() + static_cast<long>(end));
            // Expects tokenLogProbs to have at least as many entries as tokens.
            std::vector<std::map<int, float>> probs(
                result.tokenLogProbs.begin() + static_cast<long>(last),
                result.tokenLogProbs.begin() + static_cast<long>(end));
            if (!slice.empty()) {
                float start = timeOffset;
                float stop = timeOffset;
                for (int token : slice) {
                    if (token >= timeToken) {
                        start = timeOffset + seconds(token);
                        break;
                    }
                }
                for (auto it = slice.rbegin(); it != slice.rend(); ++it) {
                    if (*it >= timeToken) {
                        stop = timeOffset + seconds(*it);
                        break;
                    }
                }
                segments.push_back(makeSegment(
                    result, slice, probs, allSegmentsCount + static_cast<int>(segments.size()),
                    currentSeek, start, stop, options, specialToken, tokenizer));
            }
            last = end;
        }
        // A window that ends on text followed by one timestamp moves the next window a full
        // segmentSize later.
        const bool singleTimestampEnding = tokens.size() >= 2 &&
                                           tokens[tokens.size() - 2] < timeToken &&
                                           tokens.back() >= timeToken;
        int seek = currentSeek + segmentSize;
        if (!singleTimestampEnding) {
            const int lastTimestamp = tokens[pairEnds.back() - 1] - timeToken;
            // Each timestamp step is 20 ms, which is sampleRate / 50 samples: if the last pair
            // starts at T250, a 16000 Hz rate moves the seek by 80000 samples, or 5 s.
            seek = currentSeek + lastTimestamp * sampleRate / 50;
        }
        return {seek, segments};
    }
    float duration = static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        // Only a timestamp above timeToken itself sets the duration; otherwise the segment spans
        // the whole window, segmentSize / sampleRate seconds.
        if (*it > timeToken) {
            duration = static_cast<float>(*it - timeToken) * 0.02f;
            break;
        }
    }
    segments.push_back(makeSegment(result, tokens, result.tokenLogProbs, allSegmentsCount,
                                   currentSeek, timeOffset, timeOffset + duration, options,
                                   specialToken, tokenizer));
    return {currentSeek + segmentSize, segments};
}

}  // namespace sonabel
