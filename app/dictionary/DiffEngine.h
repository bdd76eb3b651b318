#pragma once

// Word-level diff of two token lists: the edit operations that turn the first list into the
// second, from a longest common subsequence in which words compare without regard to case
// and other tokens exactly. An inserted and a deleted word next to each other become one
// `replace`. Pure; callable from any thread.

#include "text/Tokenizer.h"

#include <cstddef>
#include <vector>

struct DiffOp {
    enum class Kind { equal, insert, del, replace };

    Kind kind = Kind::equal;
    Token token;     // equal: the second list's token; insert: new; delete: old; replace: old
    Token newToken;  // replace only: the new word

    static DiffOp equal(Token t) { return {Kind::equal, std::move(t), {}}; }
    static DiffOp insert(Token t) { return {Kind::insert, std::move(t), {}}; }
    static DiffOp del(Token t) { return {Kind::del, std::move(t), {}}; }
    static DiffOp replace(Token oldToken, Token newToken) {
        return {Kind::replace, std::move(oldToken), std::move(newToken)};
    }

    bool operator==(const DiffOp&) const = default;
};

namespace DiffEngine {

// Above this many table cells (the product of the two lengths once their common end is set
// aside) the middle is reported as deleted and then inserted instead of being aligned word
// by word; the table would otherwise take hundreds of megabytes.
inline constexpr std::size_t maxTableCells = 16'000'000;

std::vector<DiffOp> diff(const std::vector<Token>& a, const std::vector<Token>& b);

// Token equality of the diff: same kind, and for words the same text after lower-casing.
bool sameToken(const Token& a, const Token& b);

}  // namespace DiffEngine
