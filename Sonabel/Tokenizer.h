#pragma once

// The Whisper tokenizer: a byte-level BPE tokenizer read from the model hub's
// "tokenizer.json" (vocabulary, merges, added tokens, ByteLevel pre-tokenizer and the
// template post-processor), and the engine's wrapper that knows the special tokens.
//
// A tokenizer is immutable once built; encode and decode may run on several threads.

#include "Sonabel/WhisperError.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonabel {

class BPETokenizer {
public:
    // Parses the contents of a "tokenizer.json". Fails (tokenizerUnavailable) on a file
    // that is not JSON or has no BPE model.
    static WhisperResult<std::shared_ptr<const BPETokenizer>> fromJSON(std::string_view json);
    // Reads "tokenizer.json" from `folder`.
    static WhisperResult<std::shared_ptr<const BPETokenizer>> fromFolder(
        const std::filesystem::path& folder);

    // Token ids of `text` (UTF-8), with what the post-processor adds around them.
    std::vector<int> encode(std::string_view text) const;
    // The text of the ids; added tokens appear as their content. Byte sequences that are
    // not valid UTF-8 (a token list cut inside a character) become U+FFFD.
    std::string decode(const std::vector<int>& tokens) const;
    std::optional<int> convertTokenToId(std::string_view token) const;
    std::optional<std::string> convertIdToToken(int id) const;
    // Whether `id` is an added token marked special.
    bool isSpecial(int id) const;

private:
    struct AddedToken {
        int id = 0;
        std::string content;
        bool special = false;
    };

    void encodeOrdinary(std::string_view text, std::vector<int>& out) const;
    void bpe(const std::string& word, std::vector<int>& out) const;

    std::unordered_map<std::string, int> vocab_;
    std::unordered_map<int, std::string> idToToken_;
    std::unordered_map<std::string, int> mergeRanks_;  // "left right" -> rank
    std::vector<AddedToken> added_;                    // longest content first
    std::unordered_map<int, std::size_t> addedById_;
    bool addPrefixSpace_ = false;
    std::vector<int> templatePrefix_;
    std::vector<int> templateSuffix_;
};

// The special tokens, looked up by text; the usual Whisper id where the vocabulary lacks
// the text.
struct SpecialTokens {
    int endToken = 50257;
    int englishToken = 50259;
    int noSpeechToken = 50362;
    int noTimestampsToken = 50363;
    int specialTokenBegin = 50257;
    int startOfPreviousToken = 50361;
    int startOfTranscriptToken = 50258;
    int timeTokenBegin = 50364;
    int transcribeToken = 50359;
    int translateToken = 50358;
    int whitespaceToken = 220;
};

struct ExportConfig;

class WhisperTokenizerWrapper {
public:
    explicit WhisperTokenizerWrapper(std::shared_ptr<const BPETokenizer> tokenizer);
    // The ids that the model's generation configuration names (start of transcript, end,
    // no timestamps, previous text, tasks, languages) take the place of the looked-up or
    // usual ones; the timestamps begin right after "no timestamps".
    WhisperTokenizerWrapper(std::shared_ptr<const BPETokenizer> tokenizer,
                            const ExportConfig& config);

    std::vector<int> encode(std::string_view text) const { return tokenizer_->encode(text); }
    std::string decode(const std::vector<int>& tokens) const { return tokenizer_->decode(tokens); }
    std::optional<int> convertTokenToId(std::string_view token) const {
        return tokenizer_->convertTokenToId(token);
    }
    std::optional<std::string> convertIdToToken(int id) const {
        return tokenizer_->convertIdToToken(id);
    }

    const SpecialTokens& specialTokens() const { return specialTokens_; }
    const std::set<int>& allLanguageTokens() const { return allLanguageTokens_; }

private:
    std::shared_ptr<const BPETokenizer> tokenizer_;
    SpecialTokens specialTokens_;
    std::set<int> allLanguageTokens_;
};

}  // namespace sonabel
