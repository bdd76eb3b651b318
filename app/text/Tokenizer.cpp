#include "text/Tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace Tokenizer {

bool isWordCharacter(char32_t c) {
    switch (c) {
        case U'-':
        case U'_':
        case U'\'':
        case U'\u2019':
            return true;
        default:
            break;
    }
    if (c >= U'0' && c <= U'9') {
        return true;
    }
    // Letters and marks: a general-category lookup in ICU's property trie, no set to build.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    // About two tokens per word of six Cyrillic letters: growing the vector costs more.
    tokens.reserve(text.size() / 6 + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    Token current;
    bool open = false;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence is one U+FFFD, like Unicode::repairUtf8 makes it.
        const bool valid = c >= 0;
        const TokenKind kind =
            valid && isWordCharacter(static_cast<char32_t>(c)) ? TokenKind::word : TokenKind::other;
        if (open && kind != current.kind) {
            tokens.push_back(std::move(current));
            current = Token{};
            open = false;
        }
        if (!open) {
            current.kind = kind;
            open = true;
        }
        if (valid) {
            current.text.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            current.text.append("\uFFFD");
        }
    }
    if (open) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

std::string join(const std::vector<Token>& tokens) {
    std::size_t size = 0;
    for (const Token& token : tokens) {
        size += token.text.size();
    }
    std::string out;
    out.reserve(size);
    for (const Token& token : tokens) {
        out += token.text;
    }
    return out;
}

}  // namespace Tokenizer
