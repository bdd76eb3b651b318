/*
 * Turns the three JSON configuration files of an exported Whisper model into an ExportConfig, and
 * builds the ONNX file names of each precision. read() loads the files from a folder and hands
 * their text to parse(). parse() turns each text into a JSON object and pulls its fields through a
 * Fields reader that records only the first problem. After each file, a recorded problem ends
 * parsing with a modelsUnavailable error naming that file. The files are handled in a fixed order,
 * because the preprocessor step checks feature_size against the melCount taken from config.json.
 */
#include "Sonabel/ExportConfig.h"

#include "Sonabel/LogMelSpectrogram.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>

namespace sonabel {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Every parse problem becomes a modelsUnavailable error, and its message names the file so the
// user can see which download is bad.
WhisperError malformed(std::string_view file, const std::string& why) {
    return WhisperError::make(WhisperError::Kind::modelsUnavailable,
                              "The model's " + std::string(file) + " is unusable: " + why);
}

WhisperResult<Json> parseObject(std::string_view file, std::string_view text) {
    // Passing false turns exceptions off, so text that is not JSON gives a discarded value instead
    // of throwing.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        return malformed(file, "it is not JSON");
    }
    if (!json.is_object()) {
        return malformed(file, "it is not a JSON object");
    }
    return json;
}

// An integer that fits an int (token ids, sizes); JSON's 51865.0 is not one.
std::optional<int> asInt(const Json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    // The value is read as 64 bits and then checked against int's range, so 3000000000 gives
    // nullopt rather than a wrapped number.
    const auto wide = value.get<std::int64_t>();
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(wide);
}

// Reads fields of one file, remembering the first problem.
class Fields {
public:
    // Keeps a view of the file name and a reference to the JSON, so both must outlive the reader;
    // in parse() both come from the same block.
    Fields(std::string_view file, const Json& json) : file_(file), json_(json) {}

    // An absent or null key gives nullopt, and counts as an error only when required. A present
    // value that is not an integer, or is below `minimum`, is always an error; for example,
    // d_model of 0 against a minimum of 1 fails.
    std::optional<int> integer(const char* key, bool required, int minimum = 0) {
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) {
            if (required) {
                fail(std::string("\"") + key + "\" is missing");
            }
            return std::nullopt;
        }
        const auto value = asInt(*found);
        if (!value || *value < minimum) {
            fail(std::string("\"") + key + "\" is not an integer of at least " +
                 std::to_string(minimum));
            return std::nullopt;
        }
        return value;
    }

    // An absent or null key gives an empty list with no error. One item that is not a non-negative
    // int drops the whole list, returning it empty, and records the error.
    std::vector<int> integers(const char* key) {
        std::vector<int> out;
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) {
            return out;
        }
        if (!found->is_array()) {
            fail(std::string("\"") + key + "\" is not a list");
            return out;
        }
        for (const Json& item : *found) {
            const auto value = asInt(item);
            if (!value || *value < 0) {
                fail(std::string("\"") + key + "\" holds something that is not a token id");
                return {};
            }
            out.push_back(*value);
        }
        return out;
    }

    // Follows the same rules as integers(): absent or null gives an empty map, and one bad id
    // empties the map and records an error. Names are map keys, so duplicate names cannot be kept.
    std::map<std::string, int> table(const char* key) {
        std::map<std::string, int> out;
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) {
            return out;
        }
        if (!found->is_object()) {
            fail(std::string("\"") + key + "\" is not an object");
            return out;
        }
        for (const auto& [name, id] : found->items()) {
            const auto value = asInt(id);
            if (!value || *value < 0) {
                fail(std::string("\"") + key + "\" maps \"" + name +
                     "\" to something that is "
                     "not a token id");
                return {};
            }
            out.emplace(name, *value);
        }
        return out;
    }

    // An absent or null key gives nullopt so the caller can choose a default, while a non-boolean
    // value is an error.
    std::optional<bool> flag(const char* key) {
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) {
            return std::nullopt;
        }
        if (!found->is_boolean()) {
            fail(std::string("\"") + key + "\" is not true or false");
            return std::nullopt;
        }
        return found->get<bool>();
    }

    // Only the first failure is kept, so the error names the earliest bad field in the order the
    // fields were read.
    void fail(const std::string& why) {
        if (!error_) {
            error_ = malformed(file_, why);
        }
    }
    const std::optional<WhisperError>& error() const { return error_; }

private:
    std::string_view file_;
    const Json& json_;
    std::optional<WhisperError> error_;
};

// Opens in binary mode so the bytes reach the JSON parser unchanged; gives nullopt when the file
// cannot be opened.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string exportEncoderFile(std::string_view suffix) {
    return "onnx/encoder_model" + std::string(suffix) + ".onnx";
}

std::string exportDecoderFile(std::string_view suffix) {
    return "onnx/decoder_model_merged" + std::string(suffix) + ".onnx";
}

// The static list is built once, on the first call, and the same reference is returned after that.
const std::vector<std::string>& allExportSuffixes() {
    static const std::vector<std::string> suffixes{"",       "_fp16", "_quantized", "_int8",
                                                   "_uint8", "_q4",   "_q4f16",     "_bnb4"};
    return suffixes;
}

WhisperResult<ExportConfig> ExportConfig::parse(std::string_view configText,
                                                std::string_view generationText,
                                                std::string_view preprocessorText) {
    ExportConfig out;
    {
        auto json = parseObject("config.json", configText);
        if (!json.ok()) {
            return json.error();
        }
        Fields fields("config.json", *json);
        // value_or(0) lets reading go on after a failure, so every field is tried. The error check
        // below returns before any of these zeros is used.
        out.modelWidth = fields.integer("d_model", true, 1).value_or(0);
        out.vocabularySize = fields.integer("vocab_size", true, 1).value_or(0);
        // num_mel_bins is optional, and 0 means unknown. The preprocessor's feature_size then
        // supplies the count.
        out.melCount = fields.integer("num_mel_bins", false, 1).value_or(0);
        out.decoderLayers = fields.integer("decoder_layers", true, 1).value_or(0);
        // decoder_attention_heads may be absent, and then stays 0.
        out.decoderHeads = fields.integer("decoder_attention_heads", false, 1).value_or(0);
        if (fields.error()) {
            return *fields.error();
        }
    }
    {
        auto json = parseObject("generation_config.json", generationText);
        if (!json.ok()) {
            return json.error();
        }
        Fields fields("generation_config.json", *json);
        // The three special tokens are required; the minimum of 0 rejects negative ids.
        out.decoderStartToken = fields.integer("decoder_start_token_id", true).value_or(0);
        out.endToken = fields.integer("eos_token_id", true).value_or(0);
        out.noTimestampsToken = fields.integer("no_timestamps_token_id", true).value_or(0);
        out.startOfPreviousToken = fields.integer("prev_sot_token_id", false);
        out.languageTokens = fields.table("lang_to_id");
        out.taskTokens = fields.table("task_to_id");
        out.suppressTokens = fields.integers("suppress_tokens");
        out.beginSuppressTokens = fields.integers("begin_suppress_tokens");
        // When is_multilingual is absent, a non-empty language table marks the model multilingual,
        // and an empty one marks it not.
        out.multilingual = fields.flag("is_multilingual").value_or(!out.languageTokens.empty());
        if (fields.error()) {
            return *fields.error();
        }
    }
    {
        auto json = parseObject("preprocessor_config.json", preprocessorText);
        if (!json.ok()) {
            return json.error();
        }
        Fields fields("preprocessor_config.json", *json);
        // feature_size is required; a missing one records an error, and its value becomes melCount
        // at the end.
        const auto featureSize = fields.integer("feature_size", true, 1);
        // The features are computed here for Whisper's own parameters only; a model asking
        // for others would get features it was not trained on.
        const struct {
            const char* key;
            int expected;
        } fixed[] = {{"sampling_rate", LogMelSpectrogram::kSampleRate},
                     {"n_fft", LogMelSpectrogram::kFftLength},
                     {"hop_length", LogMelSpectrogram::kHopLength},
                     {"n_samples", LogMelSpectrogram::kWindowSamples},
                     {"nb_max_frames", LogMelSpectrogram::kFrames}};
        for (const auto& [key, expected] : fixed) {
            // Each of these keys is optional: an absent key is accepted, and only a present value
            // that differs from the constant fails.
            const auto value = fields.integer(key, false);
            if (value && *value != expected) {
                fields.fail(std::string("\"") + key + "\" is " + std::to_string(*value) +
                            ", features are made for " + std::to_string(expected) + " only");
            }
        }
        // The cross-check runs only when config.json gave num_mel_bins; for example, 80 there and
        // 128 here fails.
        if (featureSize && out.melCount != 0 && *featureSize != out.melCount) {
            fields.fail("\"feature_size\" (" + std::to_string(*featureSize) +
                        ") differs from num_mel_bins of config.json (" +
                        std::to_string(out.melCount) + ")");
        }
        if (fields.error()) {
            return *fields.error();
        }
        // featureSize has a value here: had it been missing, the recorded error would have
        // returned above.
        out.melCount = *featureSize;
    }
    return out;
}

WhisperResult<ExportConfig> ExportConfig::read(const fs::path& folder) {
    // All three texts are read before any parsing. The first unreadable file ends the call with an
    // error that gives its full path.
    std::string texts[3];
    const char* names[] = {"config.json", "generation_config.json", "preprocessor_config.json"};
    for (int i = 0; i < 3; ++i) {
        auto text = readText(folder / names[i]);
        if (!text) {
            return WhisperError::make(WhisperError::Kind::modelsUnavailable,
                                      "Model file not found at " + (folder / names[i]).string());
        }
        texts[i] = std::move(*text);
    }
    return parse(texts[0], texts[1], texts[2]);
}

}  // namespace sonabel
