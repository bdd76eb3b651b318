#pragma once

// One transcription: audio in windows of at most one model window, each padded, turned
// into mel features and encoder output, decoded with temperature fallback and cut into
// segments; the seek position moves on window by window.

#include "Sonabel/FeatureExtractor.h"
#include "Sonabel/SegmentSeeker.h"
#include "Sonabel/TextDecoder.h"

#include <span>
#include <stop_token>

namespace sonabel {

class TranscribeTask {
public:
    TranscribeTask(TranscriptionTimings timings, const FeatureExtractor& featureExtractor,
                   const AudioEncoder& audioEncoder, const TextDecoder& textDecoder,
                   const SegmentSeeker& segmentSeeker,
                   std::shared_ptr<const WhisperTokenizerWrapper> tokenizer)
        : timings_(timings),
          featureExtractor_(featureExtractor),
          audioEncoder_(audioEncoder),
          textDecoder_(textDecoder),
          segmentSeeker_(segmentSeeker),
          tokenizer_(std::move(tokenizer)) {}

    // Without options the task's own defaults apply (see the .cpp). `verbose` is replaced
    // by whether the engine log is on.
    WhisperResult<TranscriptionResult> run(std::span<const float> audio,
                                           std::optional<DecodingOptions> options,
                                           std::stop_token stop = {});

    // Decodes one window at the temperatures of the options, falling back while the result
    // asks for it; returns the last result.
    WhisperResult<DecodingResult> decodeWithFallback(const modelruntime::MultiArray& encoderOutput,
                                                     DecodingInputs& inputs,
                                                     const DecodingOptions& options,
                                                     std::optional<std::string>& detectedLanguage,
                                                     std::stop_token stop);

    const TranscriptionTimings& timings() const { return timings_; }

    static DecodingOptions defaultOptions();

private:
    TranscriptionTimings timings_;
    const FeatureExtractor& featureExtractor_;
    const AudioEncoder& audioEncoder_;
    const TextDecoder& textDecoder_;
    const SegmentSeeker& segmentSeeker_;
    std::shared_ptr<const WhisperTokenizerWrapper> tokenizer_;
};

}  // namespace sonabel
