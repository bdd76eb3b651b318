/*
 * Derives learning signals from one dictation by diffing token lists. The user's edit is the diff
 * of the applied tokens against the final tokens. Confirmations are read from the diff of raw
 * against final tokens, kept only at final positions that the user's edit marks as new. Rejections
 * come from the replacements in that same user edit, each matched case-insensitively against the
 * right sides of the automatic substitutions. Nothing is kept between calls.
 */
#include "dictionary/CorrectionLearner.h"

#include "dictionary/DiffEngine.h"
#include "text/Tokenizer.h"
#include "text/Unicode.h"

#include <optional>
#include <set>

namespace CorrectionLearner {
namespace {

// Positions in the second list of the tokens that a diff marks as new (inserted, or the new
// side of a replacement).
std::set<std::size_t> newPositions(const std::vector<DiffOp>& ops) {
    std::set<std::size_t> out;
    // `j` walks the second list. Equal, insert and replace each consume one token there; a
    // deletion consumes only a first-list token. For example, ops equal, del, insert give the
    // inserted token position 1.
    std::size_t j = 0;
    for (const DiffOp& op : ops) {
        switch (op.kind) {
            case DiffOp::Kind::equal:
                ++j;
                break;
            case DiffOp::Kind::insert:
            case DiffOp::Kind::replace:
                out.insert(j);
                ++j;
                break;
            case DiffOp::Kind::del:
                break;
        }
    }
    return out;
}

}  // namespace

LearningSignals extract(const std::string& raw, const std::string& applied,
                        const std::string& final,
                        const std::vector<CorrectionTriple>& autoApplied) {
    const std::vector<Token> rawTokens = Tokenizer::tokenize(raw);
    const std::vector<Token> appliedTokens = Tokenizer::tokenize(applied);
    const std::vector<Token> finalTokens = Tokenizer::tokenize(final);

    LearningSignals signals;
    const std::vector<DiffOp> userEdit = DiffEngine::diff(appliedTokens, finalTokens);
    const std::set<std::size_t> changedByUser = newPositions(userEdit);

    // With no user change, no confirmation can pass the position test, so the second diff is
    // skipped.
    if (!changedByUser.empty()) {
        std::size_t p = 0;  // position in the raw tokens
        std::size_t j = 0;  // position in the final tokens
        // `p` and `j` advance the same way as in newPositions. Because of that, `j` indexes the
        // same final tokens as `changedByUser`.
        for (const DiffOp& op : DiffEngine::diff(rawTokens, finalTokens)) {
            // A case-only difference is skipped, since it teaches nothing. An empty side on either
            // token cannot make an entry.
            if (op.kind == DiffOp::Kind::replace && changedByUser.count(j) != 0 &&
                !op.token.text.empty() && !op.newToken.text.empty() &&
                Unicode::toLower(op.token.text) != Unicode::toLower(op.newToken.text)) {
                std::optional<std::string> context;
                // Steps back from the replaced raw token to the nearest earlier word token,
                // passing over tokens of any other kind. At the start of the text the context
                // stays empty.
                for (std::size_t k = p; k > 0; --k) {
                    if (rawTokens[k - 1].kind == TokenKind::word) {
                        context = Unicode::toLower(rawTokens[k - 1].text);
                        break;
                    }
                }
                signals.confirmations.push_back(
                    {Unicode::toLower(op.token.text), op.newToken.text, context});
            }
            if (op.kind != DiffOp::Kind::insert) {
                ++p;
            }
            if (op.kind != DiffOp::Kind::del) {
                ++j;
            }
        }
    }

    // Only the first matching triple is reported for each replaced token. If several replaced
    // tokens match the same triple, it is reported once for each of them.
    for (const DiffOp& op : userEdit) {
        if (op.kind != DiffOp::Kind::replace) {
            continue;
        }
        const std::string oldLower = Unicode::toLower(op.token.text);
        for (const CorrectionTriple& t : autoApplied) {
            if (Unicode::toLower(t.right) == oldLower) {
                signals.rejections.push_back(t);
                break;
            }
        }
    }
    return signals;
}

}  // namespace CorrectionLearner
