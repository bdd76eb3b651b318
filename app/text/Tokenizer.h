#pragma once

// The lossless word split that every word-level step works on: a text becomes alternating
// runs of word characters and of everything else, so that words can be replaced or compared
// while spaces and punctuation stay exactly as they were.
//
// Word characters are Unicode letters and marks, the digits 0-9, "-", "_", "'" and "’".
// Classification is per code point: a letter and its combining marks stay in one word; an
// emoji or a punctuation sign is never part of one.
//
// Pure functions, callable from any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class TokenKind { word, other };

struct Token {
    TokenKind kind = TokenKind::other;
    std::string text;  // never empty in tokenize()'s output

    bool operator==(const Token&) const = default;
};

template <>
struct std::hash<Token> {
    std::size_t operator()(const Token& token) const noexcept {
        const std::size_t h = std::hash<std::string>{}(token.text);
        return h ^
               (static_cast<std::size_t>(token.kind) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

namespace Tokenizer {

// Splits `text` into tokens; consecutive tokens always differ in kind, and
// join(tokenize(text)) == text for any valid UTF-8. Ill-formed bytes become U+FFFD (in
// an `other` token) first, so the join then equals Unicode::repairUtf8(text).
std::vector<Token> tokenize(std::string_view text);

// The texts of the tokens, concatenated.
std::string join(const std::vector<Token>& tokens);

// Whether the code point counts as a word character.
bool isWordCharacter(char32_t c);

}  // namespace Tokenizer
