/*
 * Computes a word-level edit script between two token lists from a longest-common-subsequence
 * table over case-folded keys. A common suffix is set aside as equal first. The middle is then
 * aligned through an (n+1)×(m+1) table, or, when n·m exceeds maxTableCells, emitted whole as
 * deletes followed by inserts. The walk back builds the ops in reverse. After reversal, each
 * adjacent insert/delete pair of two words is merged into one replace.
 */
#include "dictionary/DiffEngine.h"

#include "text/Unicode.h"

#include <algorithm>
#include <cstdint>

namespace DiffEngine {
namespace {

// Tokens reduced to what equality looks at, so the table fill compares plain strings.
std::vector<std::string> keys(const std::vector<Token>& tokens) {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const Token& t : tokens) {
        // The kind prefix keeps a word apart from a non-word with the same text: word "a" keys as
        // "wa", other "a" as "oa". So they never compare equal, which matches sameToken.
        out.push_back(t.kind == TokenKind::word ? "w" + Unicode::toLower(t.text) : "o" + t.text);
    }
    return out;
}

}  // namespace

bool sameToken(const Token& a, const Token& b) {
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == TokenKind::word) {
        return Unicode::toLower(a.text) == Unicode::toLower(b.text);
    }
    return a.text == b.text;
}

std::vector<DiffOp> diff(const std::vector<Token>& a, const std::vector<Token>& b) {
    std::vector<DiffOp> ops;
    // An empty side needs no table: each token of the other side is inserted or deleted in order.
    if (a.empty()) {
        for (const Token& t : b) {
            ops.push_back(DiffOp::insert(t));
        }
        return ops;
    }
    if (b.empty()) {
        for (const Token& t : a) {
            ops.push_back(DiffOp::del(t));
        }
        return ops;
    }

    const std::vector<std::string> ka = keys(a);
    const std::vector<std::string> kb = keys(b);

    // The walk back takes equal ends first, so a common suffix comes out as `equal` whatever
    // the table says; leaving it out of the table changes no result.
    std::size_t n = a.size();
    std::size_t m = b.size();
    std::vector<DiffOp> reversed;
    while (n > 0 && m > 0 && ka[n - 1] == kb[m - 1]) {
        reversed.push_back(DiffOp::equal(b[m - 1]));
        --n;
        --m;
    }

    // Example: 5000 tokens against 4000 after the common end gives 20,000,000 cells, above the
    // limit. So all 5000 are deleted and 4000 inserted. Setting n and m to 0 then leaves a 1×1
    // table and skips the walk.
    if (n > 0 && m > 0 && n * m > maxTableCells) {
        // Too large to align: the rest is deleted, then inserted (emitted here in reverse).
        for (std::size_t j = m; j > 0; --j) {
            reversed.push_back(DiffOp::insert(b[j - 1]));
        }
        for (std::size_t i = n; i > 0; --i) {
            reversed.push_back(DiffOp::del(a[i - 1]));
        }
        n = 0;
        m = 0;
    }

    const std::size_t width = m + 1;
    std::vector<std::uint32_t> table((n + 1) * width, 0);
    auto L = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            // L(i, j) is the LCS length of the first i keys of a and the first j of b; row 0 and
            // column 0 stay 0.
            L(i, j) =
                ka[i - 1] == kb[j - 1] ? L(i - 1, j - 1) + 1 : std::max(L(i - 1, j), L(i, j - 1));
        }
    }
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 && j > 0) {
        if (ka[i - 1] == kb[j - 1]) {
            reversed.push_back(DiffOp::equal(b[j - 1]));
            --i;
            --j;
        } else if (L(i - 1, j) >= L(i, j - 1)) {
            reversed.push_back(DiffOp::del(a[i - 1]));
            --i;
        } else {
            reversed.push_back(DiffOp::insert(b[j - 1]));
            --j;
        }
    }
    // At most one of these two loops runs, since the walk stops when i or j reaches 0. The
    // leftovers end up at the very start of the script after the reverse.
    for (; j > 0; --j) {
        reversed.push_back(DiffOp::insert(b[j - 1]));
    }
    for (; i > 0; --i) {
        reversed.push_back(DiffOp::del(a[i - 1]));
    }
    std::reverse(reversed.begin(), reversed.end());

    // Pairs are taken greedily from the left: delete a, insert b, insert c becomes replace(a, b)
    // then insert c. A pair involving a non-word token stays as two ops.
    for (std::size_t k = 0; k < reversed.size();) {
        const DiffOp& here = reversed[k];
        if (k + 1 < reversed.size()) {
            const DiffOp& next = reversed[k + 1];
            const bool pair =
                (here.kind == DiffOp::Kind::insert && next.kind == DiffOp::Kind::del) ||
                (here.kind == DiffOp::Kind::del && next.kind == DiffOp::Kind::insert);
            if (pair && here.token.kind == TokenKind::word && next.token.kind == TokenKind::word) {
                // Whichever order the pair came in, the old word is passed to replace first.
                const DiffOp& deleted = here.kind == DiffOp::Kind::del ? here : next;
                const DiffOp& inserted = here.kind == DiffOp::Kind::insert ? here : next;
                ops.push_back(DiffOp::replace(deleted.token, inserted.token));
                k += 2;
                continue;
            }
        }
        ops.push_back(here);
        ++k;
    }
    return ops;
}

}  // namespace DiffEngine
