/*
 * Finds where word-list phrases can start by walking a trie keyed by case-folded code points. The
 * constructor builds the trie and a bitset of every code unit that can begin a phrase in any case.
 * candidates scans the text one code unit at a time: the bitset filters first, then the caller's
 * boundary test runs, then phraseAt walks the trie.
 */
#include "text/PhraseIndex.h"

#include "text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

bool isRegexSpace(UChar32 c) {
    if (c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r') {
        return true;
    }
    return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

namespace {

UChar32 folded(UChar32 c) {
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

}  // namespace

PhraseIndex::PhraseIndex(const std::vector<std::string>& phrases)
    : root_(std::make_unique<Node>()) {
    for (const std::string& phrase : phrases) {
        const icu::UnicodeString u = Unicode::toUtf16(phrase);
        Node* node = root_.get();
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
            // A phrase's space becomes the U+0020 edge, which phraseAt follows over any run of
            // regex whitespace rather than matching it literally.
            const UChar32 key = u.char32At(i) == u' ' ? U' ' : folded(u.char32At(i));
            std::unique_ptr<Node>& child = node->next[key];
            if (!child) {
                child = std::make_unique<Node>();
            }
            node = child.get();
        }
        node->phraseEnds = true;
    }
    // Every code point whose folding starts a phrase (the case closure of the first letters).
    for (const auto& [key, child] : root_->next) {
        icu::UnicodeSet closure(key, key);
        closure.closeOver(USET_CASE_INSENSITIVE);
        for (int32_t r = 0; r < closure.getRangeCount(); ++r) {
            for (UChar32 c = closure.getRangeStart(r); c <= closure.getRangeEnd(r); ++c) {
                // closeOver can add code points whose own folding is a different key; only those
                // that fold back to this trie key are marked.
                if (folded(c) != key) {
                    continue;
                }
                if (c < 0x10000) {
                    firstUnits_.set(static_cast<std::size_t>(c));
                } else {
                    // Supplementary code points are not tracked one by one: this flag lets every
                    // lead surrogate through the first filter.
                    firstBeyondBmp_ = true;
                }
            }
        }
    }
}

bool PhraseIndex::phraseAt(const icu::UnicodeString& text, int32_t start) const {
    const Node* node = root_.get();
    int32_t i = start;
    // Stops at the first node that ends a phrase, so a phrase that is a prefix of a longer one is
    // enough; an empty phrase makes every position match.
    while (!node->phraseEnds) {
        if (i >= text.length()) {
            return false;
        }
        const UChar32 c = text.char32At(i);
        if (isRegexSpace(c)) {
            const auto space = node->next.find(U' ');
            if (space == node->next.end()) {
                return false;
            }
            // The whole whitespace run is consumed at once, so the next step always sees a
            // non-space character.
            while (i < text.length() && isRegexSpace(text.char32At(i))) {
                i = text.moveIndex32(i, 1);
            }
            node = space->second.get();
            continue;
        }
        const auto step = node->next.find(folded(c));
        if (step == node->next.end()) {
            return false;
        }
        node = step->second.get();
        i = text.moveIndex32(i, 1);
    }
    return true;
}

std::vector<int32_t> PhraseIndex::candidates(
    const icu::UnicodeString& text,
    const std::function<bool(const icu::UnicodeString&, int32_t)>& boundary) const {
    std::vector<int32_t> found;
    const char16_t* units = text.getBuffer();
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = units[i];
        const bool maybe = U16_IS_LEAD(unit) ? firstBeyondBmp_ : firstUnits_.test(unit);
        // Trail units are skipped, so every reported position starts a code point; for «Ха», «Х»
        // passes the bitset because it folds to «х».
        if (maybe && !U16_IS_TRAIL(unit) && boundary(text, i) && phraseAt(text, i)) {
            found.push_back(i);
        }
    }
    return found;
}
