#pragma once

// Turns one decoded window into segments and decides where the next window starts.

#include "Sonabel/Models.h"
#include "Sonabel/Tokenizer.h"

#include <optional>
#include <utility>
#include <vector>

namespace sonabel {

class SegmentSeeker {
public:
    virtual ~SegmentSeeker() = default;
    // The next seek position and the window's segments; no segments for a window judged
    // silent.
    virtual std::pair<int, std::optional<std::vector<TranscriptionSegment>>>
    findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                             int allSegmentsCount, int currentSeek, int segmentSize, int sampleRate,
                             int timeToken, int specialToken,
                             const WhisperTokenizerWrapper& tokenizer) const;
};

}  // namespace sonabel
