/*
 * Loads a byte-level BPE tokenizer from a tokenizer.json, encodes and decodes with it, and wraps
 * it with Whisper's special token ids. fromJSON checks and loads the vocabulary, the ranked
 * merges, the added tokens sorted longest first, and the post-processor's template tokens. encode
 * cuts the text at added tokens, splits each ordinary stretch with the pre-tokenizer pattern, maps
 * every byte to its alphabet text and merges by rank in bpe. decode reverses the byte mapping and
 * gathers bytes across tokens before repairing UTF-8. The wrapper resolves special ids by name
 * with fixed fallbacks, and its second constructor lets an export config override them.
 */
#include "Sonabel/Tokenizer.h"

#include "Sonabel/ExportConfig.h"
#include "Sonabel/Models.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sonabel {

namespace {

using Json = nlohmann::json;

// The byte-level alphabet: every byte has a printable stand-in, so that BPE tokens are
// ordinary text. Printable Latin-1 bytes stand for themselves; the rest are moved to code
// points from 256 up.
struct ByteAlphabet {
    // byteToText gives the alphabet text of each byte value, and codePointToByte inverts it for
    // decode.
    std::array<std::string, 256> byteToText;
    std::unordered_map<char32_t, unsigned char> codePointToByte;

    // 188 bytes count as printable and keep their own code point. The other 68 take code points
    // from 256 upward in byte order: byte 0 gets 256, and the space, 0x20, is the 33rd
    // non-printable byte and gets 288.
    ByteAlphabet() {
        std::vector<int> printable;
        for (int b = '!'; b <= '~'; ++b)
            printable.push_back(b);
        for (int b = 0xA1; b <= 0xAC; ++b)
            printable.push_back(b);
        for (int b = 0xAE; b <= 0xFF; ++b)
            printable.push_back(b);
        std::array<char32_t, 256> codePoint{};
        std::vector<bool> isPrintable(256, false);
        for (int b : printable) {
            codePoint[b] = static_cast<char32_t>(b);
            isPrintable[b] = true;
        }
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            if (!isPrintable[b]) {
                codePoint[b] = next++;
            }
        }
        for (int b = 0; b < 256; ++b) {
            byteToText[b] = utf8(codePoint[b]);
            codePointToByte[codePoint[b]] = static_cast<unsigned char>(b);
        }
    }

    // All the alphabet's code points stay below 0x800, at most 323, so each takes one or two bytes
    // here.
    static std::string utf8(char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    }
};

const ByteAlphabet& alphabet() {
    // Built once on first use; initialization of a function-local static is thread-safe in C++11
    // and later.
    static const ByteAlphabet instance;
    return instance;
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or returns
// none (advancing one byte) on an invalid sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        // Every failure advances exactly one byte, so the caller resumes at the next byte.
        ++i;
        return std::nullopt;
    }
    if (i + length > text.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        value = (value << 6) | (c & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below the two-byte minimum of 0x80, so it is invalid.
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += length;
    return value;
}

// Valid UTF-8 of `bytes`, each invalid sequence replaced by U+FFFD.
std::string lossyUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    // A broken sequence costs one byte per try, so each bad byte, including a stray continuation
    // byte, becomes its own U+FFFD.
    while (i < bytes.size()) {
        const std::size_t start = i;
        if (nextCodePoint(bytes, i)) {
            out.append(bytes, start, i - start);
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

// The GPT-2 split: contractions, an optional space before a run of letters, digits or
// other symbols, and runs of whitespace (leaving one space for a following word).
const icu::RegexPattern& splitPattern() {
    static std::once_flag once;
    static std::unique_ptr<icu::RegexPattern> pattern;
    // Compiled under call_once, so concurrent first callers share one pattern.
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern.reset(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"),
            parseError, status));
    });
    return *pattern;
}

}  // namespace

WhisperResult<std::shared_ptr<const BPETokenizer>> BPETokenizer::fromJSON(std::string_view text) {
    // The file comes from the network: every field is checked for its type before it is
    // read, so that a malformed file is one clear error and never an exception.
    const auto fail = [](const std::string& why) {
        return WhisperError::make(WhisperError::Kind::tokenizerUnavailable,
                                  "Tokenizer is unavailable: " + why);
    };
    const auto member = [](const Json& object, const char* key) -> const Json* {
        if (!object.is_object()) {
            return nullptr;
        }
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
    const auto textOf = [&](const Json& object, const char* key) -> std::optional<std::string> {
        const Json* value = member(object, key);
        if (!value || !value->is_string()) {
            return std::nullopt;
        }
        return value->get<std::string>();
    };
    // An id must be an integer from 0 to INT_MAX; a negative or wider value is refused rather than
    // wrapped.
    const auto id = [](const Json& value) -> std::optional<int> {
        if (!value.is_number_integer()) {
            return std::nullopt;
        }
        const auto wide = value.get<std::int64_t>();
        if (wide < 0 || wide > INT_MAX) {
            return std::nullopt;
        }
        return static_cast<int>(wide);
    };
    // Parsing with exceptions off returns a discarded value on malformed JSON instead of throwing.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return fail("tokenizer.json is not a JSON object");
    }
    const Json* model = member(json, "model");
    const Json* vocab = model ? member(*model, "vocab") : nullptr;
    if (!model || textOf(*model, "type") != "BPE" || !vocab || !vocab->is_object()) {
        return fail("tokenizer.json has no BPE model");
    }
    auto tokenizer = std::make_shared<BPETokenizer>();
    for (const auto& [piece, value] : vocab->items()) {
        const auto tokenId = id(value);
        if (!tokenId) {
            return fail("vocabulary entry without an integer id");
        }
        tokenizer->vocab_[piece] = *tokenId;
        // When two pieces share an id, idToToken_ keeps the last one seen.
        tokenizer->idToToken_[*tokenId] = piece;
    }
    // Merges are optional, and a merge's rank is its position in the list, lower merging first.
    // The string form already reads "left right", and the pair form is joined with one space into
    // the same key. emplace keeps the first rank of a repeated pair.
    if (const Json* merges = member(*model, "merges"); merges && merges->is_array()) {
        int rank = 0;
        for (const Json& merge : *merges) {
            std::string key;
            if (merge.is_string()) {
                key = merge.get<std::string>();
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() &&
                       merge[1].is_string()) {
                key = merge[0].get<std::string>() + " " + merge[1].get<std::string>();
            } else {
                return fail("merge entry of an unknown form");
            }
            tokenizer->mergeRanks_.emplace(std::move(key), rank++);
        }
    }
    if (const Json* added = member(json, "added_tokens"); added && added->is_array()) {
        for (const Json& entry : *added) {
            const Json* idValue = member(entry, "id");
            const auto content = textOf(entry, "content");
            const auto tokenId = idValue ? id(*idValue) : std::nullopt;
            if (!tokenId || !content) {
                return fail("added token without an integer id and a text content");
            }
            const Json* special = member(entry, "special");
            if (special && !special->is_boolean()) {
                return fail("added token \"" + *content +
                            "\" with a \"special\" that is not "
                            "true or false");
            }
            // special is false when the field is absent.
            AddedToken token{*tokenId, *content, special && special->get<bool>()};
            // An added token overrides any vocabulary entry with the same id or the same text.
            tokenizer->idToToken_[token.id] = token.content;
            tokenizer->vocab_[token.content] = token.id;
            tokenizer->added_.push_back(std::move(token));
        }
        // Sorted longest content first, stable among equal lengths, so encode's first match at a
        // position is the longest one.
        std::stable_sort(tokenizer->added_.begin(), tokenizer->added_.end(),
                         [](const AddedToken& a, const AddedToken& b) {
                             return a.content.size() > b.content.size();
                         });
        // Built after the sort because it stores positions in the sorted added_.
        for (std::size_t i = 0; i < tokenizer->added_.size(); ++i) {
            tokenizer->addedById_[tokenizer->added_[i].id] = i;
        }
    }
    if (const Json* pre = member(json, "pre_tokenizer"); pre && pre->is_object()) {
        const Json* prefix = member(*pre, "add_prefix_space");
        // When the pre_tokenizer object is present, only a boolean true turns the prefix space on.
        tokenizer->addPrefixSpace_ = prefix && prefix->is_boolean() && prefix->get<bool>();
    }
    const Json* post = member(json, "post_processor");
    const Json* single = post ? member(*post, "single") : nullptr;
    if (post && textOf(*post, "type") == "TemplateProcessing" && single && single->is_array()) {
        const Json* specials = member(*post, "special_tokens");
        // SpecialToken pieces before the first Sequence go to the prefix, and those after it go to
        // the suffix. For example, [SpecialToken A, Sequence, SpecialToken B] puts A's ids first
        // and B's ids last in every encode.
        bool afterSequence = false;
        for (const Json& piece : *single) {
            if (member(piece, "Sequence")) {
                afterSequence = true;
                continue;
            }
            const Json* special = member(piece, "SpecialToken");
            if (!special) {
                continue;
            }
            const auto name = textOf(*special, "id");
            if (!name) {
                return fail("post-processor names a special token without an id");
            }
            std::vector<int> ids;
            // Ids come from special_tokens when it names the token, otherwise from the vocabulary
            // entry of the same name. A name found in neither adds nothing.
            const Json* entry = specials ? member(*specials, name->c_str()) : nullptr;
            if (entry) {
                const Json* list = member(*entry, "ids");
                if (!list || !list->is_array()) {
                    return fail("post-processor token \"" + *name + "\" has no list of ids");
                }
                for (const Json& value : *list) {
                    const auto tokenId = id(value);
                    if (!tokenId) {
                        return fail("post-processor token \"" + *name +
                                    "\" has an id that is "
                                    "not an integer");
                    }
                    ids.push_back(*tokenId);
                }
            } else if (auto found = tokenizer->vocab_.find(*name);
                       found != tokenizer->vocab_.end()) {
                ids.push_back(found->second);
            }
            auto& target = afterSequence ? tokenizer->templateSuffix_ : tokenizer->templatePrefix_;
            target.insert(target.end(), ids.begin(), ids.end());
        }
    }
    return std::shared_ptr<const BPETokenizer>(std::move(tokenizer));
}

WhisperResult<std::shared_ptr<const BPETokenizer>> BPETokenizer::fromFolder(
    const std::filesystem::path& folder) {
    // Read whole in binary mode so the parser receives the file's bytes unchanged.
    std::ifstream in(folder / "tokenizer.json", std::ios::binary);
    if (!in) {
        return WhisperError::make(
            WhisperError::Kind::tokenizerUnavailable,
            "Tokenizer is unavailable: no tokenizer.json in " + folder.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    return fromJSON(text.str());
}

std::vector<int> BPETokenizer::encode(std::string_view text) const {
    std::vector<int> out = templatePrefix_;
    std::size_t start = 0;
    std::size_t i = 0;
    // At each position the added tokens are tried longest first. Ordinary text before a match is
    // encoded on its own, so no BPE merge crosses an added token. Without a match the scan moves
    // one byte.
    while (i < text.size()) {
        const AddedToken* hit = nullptr;
        for (const AddedToken& token : added_) {
            // An empty content would match at every position without advancing, so it is skipped.
            if (!token.content.empty() &&
                text.compare(i, token.content.size(), token.content) == 0) {
                hit = &token;
                break;
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        encodeOrdinary(text.substr(start, i - start), out);
        out.push_back(hit->id);
        i += hit->content.size();
        start = i;
    }
    encodeOrdinary(text.substr(start), out);
    out.insert(out.end(), templateSuffix_.begin(), templateSuffix_.end());
    return out;
}

void BPETokenizer::encodeOrdinary(std::string_view text, std::vector<int>& out) const {
    if (text.empty()) {
        return;
    }
    std::string input(text);
    // The prefix space is added to each ordinary stretch separately, including stretches between
    // added tokens.
    if (addPrefixSpace_ && input.front() != ' ') {
        input.insert(input.begin(), ' ');
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(input);
    std::unique_ptr<icu::RegexMatcher> matcher(splitPattern().matcher(unicode, status));
    // If ICU cannot make a matcher, this stretch produces no tokens.
    if (U_FAILURE(status)) {
        return;
    }
    const auto& bytes = alphabet().byteToText;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string piece;
        // Each match goes back to UTF-8, and each of its bytes is replaced by its alphabet text,
        // so " a" becomes the text for 0x20 followed by "a".
        matcher->group(status).toUTF8String(piece);
        std::string word;
        for (unsigned char c : piece) {
            word += bytes[c];
        }
        bpe(word, out);
    }
}

void BPETokenizer::bpe(const std::string& word, std::vector<int>& out) const {
    std::vector<std::string> parts;
    // The word is alphabet text, so it is valid UTF-8 and each part starts as one whole code
    // point.
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t start = i;
        nextCodePoint(word, i);
        parts.push_back(word.substr(start, i - start));
    }
    // Each round finds the adjacent pair with the lowest rank and merges every non-overlapping
    // occurrence of it, left to right. With "l o" ranked below "lo w", l o w l o becomes lo w lo,
    // then low lo. The loop stops when no adjacent pair has a rank.
    while (parts.size() > 1) {
        int bestRank = INT_MAX;
        std::size_t best = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto found = mergeRanks_.find(parts[i] + " " + parts[i + 1]);
            if (found != mergeRanks_.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        if (bestRank == INT_MAX) {
            break;
        }
        // Copies, not references, because the loop below moves elements out of parts.
        const std::string left = parts[best];
        const std::string right = parts[best + 1];
        std::vector<std::string> merged;
        merged.reserve(parts.size());
        for (std::size_t i = 0; i < parts.size();) {
            if (i + 1 < parts.size() && parts[i] == left && parts[i + 1] == right) {
                merged.push_back(left + right);
                i += 2;
            } else {
                merged.push_back(std::move(parts[i]));
                ++i;
            }
        }
        parts = std::move(merged);
    }
    // Parts missing from the vocabulary are dropped without a token.
    for (const std::string& part : parts) {
        if (auto found = vocab_.find(part); found != vocab_.end()) {
            out.push_back(found->second);
        }
    }
}

std::string BPETokenizer::decode(const std::vector<int>& tokens) const {
    std::string text;
    std::string bytes;
    const auto& toByte = alphabet().codePointToByte;
    // Bytes are gathered across tokens and repaired only at an added token or at the end, so a
    // character whose bytes are split over two tokens comes out whole.
    const auto flush = [&] {
        text += lossyUtf8(bytes);
        bytes.clear();
    };
    for (int id : tokens) {
        auto found = idToToken_.find(id);
        // Unknown ids are skipped silently.
        if (found == idToToken_.end()) {
            continue;
        }
        // Added tokens are written as their own text, not through the byte alphabet.
        if (addedById_.contains(id)) {
            flush();
            text += found->second;
            continue;
        }
        const std::string& piece = found->second;
        for (std::size_t i = 0; i < piece.size();) {
            const std::size_t start = i;
            const auto codePoint = nextCodePoint(piece, i);
            auto byte = codePoint ? toByte.find(*codePoint) : toByte.end();
            if (byte != toByte.end()) {
                bytes += static_cast<char>(byte->second);
            } else {
                bytes.append(piece, start, i - start);
            }
        }
    }
    flush();
    return text;
}

std::optional<int> BPETokenizer::convertTokenToId(std::string_view token) const {
    auto found = vocab_.find(std::string(token));
    if (found == vocab_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> BPETokenizer::convertIdToToken(int id) const {
    auto found = idToToken_.find(id);
    if (found == idToToken_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool BPETokenizer::isSpecial(int id) const {
    // Only added tokens flagged special count; plain vocabulary ids never do.
    auto found = addedById_.find(id);
    return found != addedById_.end() && added_[found->second].special;
}

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const BPETokenizer> tokenizer)
    : tokenizer_(std::move(tokenizer)) {
    // Each id is looked up by its text, and the fixed number is used only when the vocabulary
    // lacks that text.
    const auto lookup = [this](std::string_view text, int fallback) {
        return tokenizer_->convertTokenToId(text).value_or(fallback);
    };
    SpecialTokens& s = specialTokens_;
    s.endToken = lookup("<|endoftext|>", 50257);
    s.englishToken = lookup("<|en|>", 50259);
    s.noSpeechToken = lookup("<|nospeech|>", 50362);
    s.noTimestampsToken = lookup("<|notimestamps|>", 50363);
    // The special range begins at the end-of-text id; prefillDecoderInputs keeps only prompt ids
    // below it as text.
    s.specialTokenBegin = lookup("<|endoftext|>", 50257);
    s.startOfPreviousToken = lookup("<|startofprev|>", 50361);
    s.startOfTranscriptToken = lookup("<|startoftranscript|>", 50258);
    s.timeTokenBegin = lookup("<|0.00|>", 50364);
    s.transcribeToken = lookup("<|transcribe|>", 50359);
    s.translateToken = lookup("<|translate|>", 50358);
    s.whitespaceToken = lookup(" ", 220);
    // Only language tokens with ids above the end-of-text id enter the set.
    for (const auto& [name, code] : Constants::languages()) {
        if (auto id = tokenizer_->convertTokenToId("<|" + code + "|>");
            id && *id > s.specialTokenBegin) {
            allLanguageTokens_.insert(*id);
        }
    }
}

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const BPETokenizer> tokenizer,
                                                 const ExportConfig& config)
    : WhisperTokenizerWrapper(std::move(tokenizer)) {
    // Config values replace the ids found by name; the rest keep the lookups made by the delegated
    // constructor.
    SpecialTokens& s = specialTokens_;
    s.startOfTranscriptToken = config.decoderStartToken;
    s.endToken = config.endToken;
    s.specialTokenBegin = config.endToken;
    s.noTimestampsToken = config.noTimestampsToken;
    // Only when the vocabulary has no first time token is it placed right after no-timestamps, so
    // for example 50363 gives 50364.
    if (!tokenizer_->convertTokenToId("<|0.00|>")) {
        s.timeTokenBegin = config.noTimestampsToken + 1;
    }
    if (config.startOfPreviousToken) {
        s.startOfPreviousToken = *config.startOfPreviousToken;
    }
    if (auto task = config.taskTokens.find("transcribe"); task != config.taskTokens.end()) {
        s.transcribeToken = task->second;
    }
    if (auto task = config.taskTokens.find("translate"); task != config.taskTokens.end()) {
        s.translateToken = task->second;
    }
    if (auto english = config.languageTokens.find("<|en|>");
        english != config.languageTokens.end()) {
        s.englishToken = english->second;
    }
    // These ids are added to the set the delegated constructor already filled using its own
    // special start, so the result is the union of both.
    for (const auto& [name, id] : config.languageTokens) {
        if (id > s.specialTokenBegin) {
            allLanguageTokens_.insert(id);
        }
    }
}

}  // namespace sonabel
