#pragma once

// The summary of one decoded window: the tokens between the start of transcript and the end
// token, their log probabilities and average, the text, the language, the compression ratio
// and the fallback verdict.
//
// Internal to the Sonabel library. Pure; any thread.

#include "Sonabel/Models.h"
#include "Sonabel/TokenSampler.h"
#include "Sonabel/Tokenizer.h"

#include <string>

namespace sonabel {

// "ru" for <|ru|>: the language code of a language token.
std::string languageCode(const WhisperTokenizerWrapper& tokenizer, int token);

// The window's result from the sampler's finalized tokens. `temperature` is the sampler's;
// `firstTokenTooUnlikely` says the first sampled token fell below its threshold.
DecodingResult summarizeWindow(const SamplingResult& finalized,
                               const WhisperTokenizerWrapper& tokenizer,
                               const DecodingOptions& options, float temperature,
                               bool firstTokenTooUnlikely);

}  // namespace sonabel
