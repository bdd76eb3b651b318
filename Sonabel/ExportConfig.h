#pragma once

// The configuration files of a Whisper model in the layout of the public ONNX exports:
// "config.json" (sizes), "generation_config.json" (special token ids and suppress lists)
// and "preprocessor_config.json" (the feature parameters), read from the repository root.
//
// These files come from the network: every field taken is checked for its type, and a file
// that is missing, not JSON, or has a field of the wrong type gives one modelsUnavailable
// error naming the file and the field. Nothing here throws. Any thread.

#include "Sonabel/WhisperError.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonabel {

// The file names of one precision of an export: "onnx/encoder_model" + suffix + ".onnx" and
// "onnx/decoder_model_merged" + suffix + ".onnx"; the suffix is "" for full precision,
// "_fp16", "_quantized", "_q4", ...
std::string exportEncoderFile(std::string_view suffix);
std::string exportDecoderFile(std::string_view suffix);
// Every precision suffix the exports publish, full precision first: what a loader tries
// when it is told no preference.
const std::vector<std::string>& allExportSuffixes();

struct ExportConfig {
    // config.json
    int modelWidth = 0;  // d_model
    int vocabularySize = 0;
    int melCount = 0;  // num_mel_bins (the preprocessor's feature_size must agree)
    int decoderLayers = 0;
    int decoderHeads = 0;  // decoder_attention_heads; 0 when the file does not say
    // generation_config.json
    int decoderStartToken = 0;
    int endToken = 0;
    int noTimestampsToken = 0;
    std::optional<int> startOfPreviousToken;
    std::map<std::string, int> languageTokens;  // "<|ru|>" -> id
    std::map<std::string, int> taskTokens;      // "transcribe" -> id
    std::vector<int> suppressTokens;
    std::vector<int> beginSuppressTokens;
    bool multilingual = true;

    // Parses the three files' contents; `name` of each error is the file name.
    static WhisperResult<ExportConfig> parse(std::string_view config,
                                             std::string_view generationConfig,
                                             std::string_view preprocessorConfig);
    static WhisperResult<ExportConfig> read(const std::filesystem::path& folder);
};

}  // namespace sonabel
