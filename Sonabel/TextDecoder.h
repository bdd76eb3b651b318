#pragma once

// The Whisper text decoder loop: one call of the merged decoder per token position with its
// key-value cache, the forced start prompt (and optional previous-text prompt), the
// logits filters, sampling, the stop rules, and the summary of a window as a
// DecodingResult with its fallback verdict.
//
// One TextDecoder serves one transcription at a time; DecodingInputs belong to one
// transcription task and are reused across its windows.

#include "ModelRuntime/MultiArray.h"
#include "Sonabel/LogitsFilter.h"
#include "Sonabel/Models.h"
#include "Sonabel/TokenSampler.h"
#include "Sonabel/Tokenizer.h"
#include "Sonabel/WhisperMLModel.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace sonabel {

// The cache of an exported merged decoder for one transcription: per layer, the
// self-attention keys and values of the positions decoded so far and the cross-attention
// ones of the current window, which its first step makes.
struct MergedDecoderCache {
    // Per layer: decoder key, decoder value, encoder key, encoder value.
    std::vector<modelruntime::MultiArray> past;
    // What the last step gave, kept only when the loop goes on.
    std::vector<modelruntime::MultiArray> pending;
    int length = 0;
};

struct DecodingInputs {
    std::vector<int> initialPrompt;
    std::shared_ptr<MergedDecoderCache> merged;
    modelruntime::MultiArray inputIds;     // int32 [1]
    modelruntime::MultiArray cacheLength;  // int32 [1]

    // Back to the start of a window: the cache empty, the next step at
    // `prefilledCacheSize`.
    void reset(int prefilledCacheSize, int maxTokenContext);
};

// Bytes of the tokens as 32-bit little-endian integers divided by their raw-DEFLATE size;
// infinity when compression fails.
float compressionRatio(const std::vector<int>& tokens);

class TextDecoder : public WhisperMLModel {
public:
    std::shared_ptr<const WhisperTokenizerWrapper> tokenizer;
    bool isModelMultilingual = false;
    // When present, the first filters of every window.
    std::optional<std::vector<std::shared_ptr<LogitsFilter>>> logitsFilters;

    // The model's shape, which decoding needs: one merged decoder of `layers` layers taking
    // its cache as inputs and giving it back as outputs, token ids as int64; decoding always
    // starts at position 0. `heads` and `headWidth` size the empty cache of a first step
    // where the model leaves them open (0: the model's own sizes).
    void useMergedLayout(int layers, int vocabularySize, int heads = 0, int headWidth = 0);
    bool isMerged() const { return mergedLayers_ > 0; }

    // The vocabulary size; none before useMergedLayout().
    std::optional<int> logitsSize() const;

    WhisperResult<DecodingInputs> prepareDecoderInputs(const std::vector<int>& prompt) const;
    // Builds the start prompt from the options.
    WhisperResult<void> prefillDecoderInputs(DecodingInputs& inputs,
                                             const std::optional<DecodingOptions>& options) const;
    // Decodes one window of encoder output.
    WhisperResult<DecodingResult> decodeText(const modelruntime::MultiArray& encoderOutput,
                                             DecodingInputs& inputs, GreedyTokenSampler& sampler,
                                             const DecodingOptions& options,
                                             TranscriptionTimings* timings = nullptr,
                                             std::stop_token stop = {}) const;
    // The language of one window: a single decoder step after the start of transcript,
    // restricted to language tokens. Leaves the inputs' cache and masks as they were.
    WhisperResult<DecodingResult> detectLanguage(const modelruntime::MultiArray& encoderOutput,
                                                 DecodingInputs& inputs,
                                                 GreedyTokenSampler& sampler,
                                                 const DecodingOptions& options) const;

private:
    int mergedLayers_ = 0;
    int mergedVocabulary_ = 0;
    int mergedHeads_ = 0;
    int mergedHeadWidth_ = 0;
};

}  // namespace sonabel
