/*
 * Condenses a sampler's finalized tokens into one window's decoding result. summarizeWindow keeps
 * the tokens from the start-of-transcript token through the first end token, averages their log
 * probabilities, measures how well the text tokens compress, takes the language from the options
 * or from the first language token, and passes the numbers to DecodingFallback for its verdict.
 * compressionRatio and languageCode are the helpers it calls.
 */
#include "Sonabel/WindowSummary.h"

#include "Common/DebugLog.h"
#include "CorvaneCore/Logging.h"
#include "Sonabel/TextDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonabel {

std::string languageCode(const WhisperTokenizerWrapper& tokenizer, int token) {
    std::string text = tokenizer.convertIdToToken(token).value_or("");
    // Only '<', '|' and '>' at the two ends are stripped; a token the tokenizer cannot convert
    // gives an empty code.
    const auto special = [](char c) { return c == '<' || c == '|' || c == '>'; };
    while (!text.empty() && special(text.front()))
        text.erase(text.begin());
    while (!text.empty() && special(text.back()))
        text.pop_back();
    return text;
}

float compressionRatio(const std::vector<int>& tokens) {
    // Each token becomes four bytes, lowest byte first, so three tokens give twelve input bytes
    // whatever their values.
    std::vector<unsigned char> bytes(tokens.size() * 4);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(tokens[i]);
        for (int b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<unsigned char>(value >> (8 * b));
        }
    }
    z_stream stream{};
    // Negative window bits: raw DEFLATE (RFC 1951), no zlib header or checksum.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        corvane::Logging::debug("Compression error:", "deflateInit2 failed");
        return std::numeric_limits<float>::infinity();
    }
    // deflateBound is the worst-case size for the whole input, so a single deflate call with
    // Z_FINISH has room to finish the stream; the 16 bytes add slack.
    std::vector<unsigned char> out(deflateBound(&stream, bytes.size()) + 16);
    stream.next_in = bytes.data();
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto compressed = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END || compressed == 0) {
        corvane::Logging::debug("Compression error:", status);
        return std::numeric_limits<float>::infinity();
    }
    // Input bytes over compressed bytes: 400 bytes deflated to 100 give 4.0, and repetitive token
    // runs compress better and raise the ratio.
    return static_cast<float>(bytes.size()) / static_cast<float>(compressed);
}

DecodingResult summarizeWindow(const SamplingResult& finalized,
                               const WhisperTokenizerWrapper& tokenizer,
                               const DecodingOptions& options, float temperature,
                               bool firstTokenTooUnlikely) {
    const SpecialTokens& special = tokenizer.specialTokens();
    const auto& tokens = finalized.tokens;
    const auto sot = std::find(tokens.begin(), tokens.end(), special.startOfTranscriptToken);
    const std::size_t begin =
        sot == tokens.end() ? 0 : static_cast<std::size_t>(sot - tokens.begin());
    std::size_t end = tokens.size();
    // The end token is searched for only from begin on and is kept in the span; with none, the
    // span runs to the last token.
    for (std::size_t i = begin; i < tokens.size(); ++i) {
        if (tokens[i] == special.endToken) {
            end = i + 1;
            break;
        }
    }
    DecodingResult result;
    result.tokens.assign(tokens.begin() + static_cast<long>(begin),
                         tokens.begin() + static_cast<long>(end));
    // logProbs is read at the same indexes as tokens, so it has to be at least as long as the
    // span's end.
    const std::vector<float> filteredLogProbs(finalized.logProbs.begin() + static_cast<long>(begin),
                                              finalized.logProbs.begin() + static_cast<long>(end));
    double sum = 0;
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
        sum += filteredLogProbs[i];
        result.tokenLogProbs.push_back({{result.tokens[i], filteredLogProbs[i]}});
    }
    // An empty span averages to 0 instead of dividing by zero.
    result.avgLogProb = result.tokens.empty()
                            ? 0
                            : static_cast<float>(sum / static_cast<double>(result.tokens.size()));
    std::vector<int> textTokens;
    for (int token : result.tokens) {
        // Only ids below specialTokenBegin count as text for the compression measure.
        if (token < special.specialTokenBegin) {
            textTokens.push_back(token);
        }
    }
    result.compressionRatio = compressionRatio(textTokens);
    // Rounded to three decimals, so 0.20000001 is stored as 0.2.
    result.temperature = std::round(temperature * 1000.0f) / 1000.0f;
    if (options.language) {
        result.language = *options.language;
    } else {
        // With no language in the options, the first language token in the span names it and its
        // log probability is recorded; with none found, the result keeps "en" with a log
        // probability of 0.
        result.language = "en";
        const auto& languages = tokenizer.allLanguageTokens();
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            if (languages.contains(result.tokens[i])) {
                result.language = languageCode(tokenizer, result.tokens[i]);
                result.languageProbs[result.language] = filteredLogProbs[i];
                break;
            }
        }
        if (result.languageProbs.empty()) {
            result.languageProbs["en"] = 0;
        }
    }
    result.text = tokenizer.decode(result.tokens);
    corvane::Logging::debug("Completed window:", DebugLog::userText(result.text));
    // The no-speech probability is always 0 here and goes to the fallback verdict as such.
    result.noSpeechProb = 0;
    result.fallback = DecodingFallback::make(options, firstTokenTooUnlikely, result.noSpeechProb,
                                             result.compressionRatio, result.avgLogProb);
    return result;
}

}  // namespace sonabel
