#include "dictionary/CorrectionApplier.h"

#include "text/Tokenizer.h"
#include "text/Unicode.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace {

// One user-perceived character.
using Grapheme = std::u16string;

class GraphemeSplitter {
public:
    GraphemeSplitter() {
        UErrorCode status = U_ZERO_ERROR;
        it_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            it_.reset();
        }
    }

    std::vector<Grapheme> split(const std::string& text) {
        const icu::UnicodeString u = Unicode::toUtf16(text);
        std::vector<Grapheme> out;
        auto piece = [&](int32_t from, int32_t to) {
            out.emplace_back(reinterpret_cast<const char16_t*>(u.getBuffer()) + from,
                             static_cast<std::size_t>(to - from));
        };
        if (!it_) {
            // Without break data, code points: never worse than refusing to compare.
            for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
                piece(i, u.moveIndex32(i, 1));
            }
            return out;
        }
        it_->setText(u);
        int32_t from = it_->first();
        for (int32_t to = it_->next(); to != icu::BreakIterator::DONE; to = it_->next()) {
            piece(from, to);
            from = to;
        }
        return out;
    }

private:
    std::unique_ptr<icu::BreakIterator> it_;
};

// Levenshtein distance, or any value above `limit` as soon as it is sure to exceed it.
std::size_t boundedDistance(const std::vector<Grapheme>& a, const std::vector<Grapheme>& b,
                            std::size_t limit) {
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t rowMin = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            rowMin = std::min(rowMin, current[j]);
        }
        if (rowMin > limit) {
            return limit + 1;
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

struct PreparedEntry {
    const CorrectionEntry* entry;
    std::vector<std::string> wrongWords;
    std::vector<Grapheme> normalizedWrong;
};

std::string joinedWithSpaces(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += w;
    }
    return out;
}

}  // namespace

CorrectionApplier::CorrectionApplier(CorrectionStore& store,
                                     std::function<ApplierSettings()> settings)
    : store_(store), settings_(std::move(settings)) {}

ApplyResult CorrectionApplier::apply(const std::string& text) {
    return apply(text, store_.allOrdered(), settings_ ? settings_() : ApplierSettings{});
}

std::string CorrectionApplier::normalize(std::string_view text) {
    icu::UnicodeString u = Unicode::toUtf16(Unicode::toLower(text));
    u.findAndReplace(u"ё", u"е");
    while (u.indexOf(u"  ") >= 0) {
        u.findAndReplace(u"  ", u" ");
    }
    const icu::UnicodeString trimmed =
        Unicode::trimmed(u, [](UChar32 c) { return c == u' ' || c == u'\t'; });
    return Unicode::toUtf8(trimmed);
}

ApplyResult CorrectionApplier::apply(const std::string& text,
                                     const std::vector<CorrectionEntry>& entries,
                                     const ApplierSettings& settings) {
    if (entries.empty()) {
        return {text, {}};
    }
    GraphemeSplitter graphemes;

    std::vector<PreparedEntry> prepared;
    for (const CorrectionEntry& e : entries) {
        if (!isActive(e, settings.minConfirmedToApply)) {
            continue;
        }
        PreparedEntry p{&e, {}, {}};
        for (const Token& t : Tokenizer::tokenize(e.wrong)) {
            if (t.kind == TokenKind::word) {
                p.wrongWords.push_back(Unicode::toLower(t.text));
            }
        }
        if (p.wrongWords.empty()) {
            continue;
        }
        p.normalizedWrong = graphemes.split(normalize(joinedWithSpaces(p.wrongWords)));
        prepared.push_back(std::move(p));
    }
    std::stable_sort(
        prepared.begin(), prepared.end(), [](const PreparedEntry& a, const PreparedEntry& b) {
            if (a.wrongWords.size() != b.wrongWords.size()) {
                return a.wrongWords.size() > b.wrongWords.size();
            }
            // Wide arithmetic: counts from an imported file may be anywhere in the 64-bit range.
            const __int128 scoreA =
                static_cast<__int128>(a.entry->confirmedCount) - a.entry->rejectedCount;
            const __int128 scoreB =
                static_cast<__int128>(b.entry->confirmedCount) - b.entry->rejectedCount;
            return scoreA > scoreB;
        });

    const std::vector<Token> tokens = Tokenizer::tokenize(text);
    // Word tokens: their positions in `tokens` and their lower-cased texts.
    std::vector<std::size_t> wordAt;
    std::vector<std::string> lowerWord;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::word) {
            wordAt.push_back(i);
            lowerWord.push_back(Unicode::toLower(tokens[i].text));
        }
    }

    // A threshold that is no number, negative or above 1 is taken at the nearest sane value.
    const double threshold =
        std::isnan(settings.fuzzyThreshold) ? 0.0 : std::clamp(settings.fuzzyThreshold, 0.0, 1.0);

    ApplyResult result;
    std::vector<Token> out;
    std::size_t p = 0;
    std::size_t word = 0;  // index into wordAt of the first word at or after p
    while (p < tokens.size()) {
        if (tokens[p].kind != TokenKind::word) {
            out.push_back(tokens[p]);
            ++p;
            continue;
        }
        const std::size_t wordsLeft = wordAt.size() - word;

        const PreparedEntry* match = nullptr;
        bool fuzzy = false;
        for (const PreparedEntry& e : prepared) {
            const std::size_t n = e.wrongWords.size();
            if (n > wordsLeft) {
                continue;
            }
            bool same = true;
            for (std::size_t m = 0; m < n && same; ++m) {
                same = lowerWord[word + m] == e.wrongWords[m];
            }
            if (same) {
                match = &e;
                break;
            }
        }
        if (!match && settings.fuzzyMatching) {
            // Candidates depend only on the word count, so each is built once per position.
            std::map<std::size_t, std::vector<Grapheme>> candidates;
            for (const PreparedEntry& e : prepared) {
                const std::size_t n = e.wrongWords.size();
                if (n > wordsLeft) {
                    continue;
                }
                auto [slot, made] = candidates.try_emplace(n);
                if (made) {
                    std::vector<std::string> collected;
                    for (std::size_t m = 0; m < n; ++m) {
                        collected.push_back(tokens[wordAt[word + m]].text);
                    }
                    slot->second = graphemes.split(normalize(joinedWithSpaces(collected)));
                }
                const std::vector<Grapheme>& candidate = slot->second;
                const std::vector<Grapheme>& target = e.normalizedWrong;
                if (candidate.size() < 4 || target.size() < 4) {
                    continue;
                }
                const std::size_t longer = std::max(candidate.size(), target.size());
                // Halves round away from zero: 0.25 × 10 = 2.5 allows 3.
                const auto maxDistance =
                    static_cast<std::size_t>(std::round(threshold * static_cast<double>(longer)));
                const std::size_t lengthGap = longer - std::min(candidate.size(), target.size());
                if (lengthGap > maxDistance) {
                    continue;
                }
                if (boundedDistance(target, candidate, maxDistance) <= maxDistance) {
                    match = &e;
                    fuzzy = true;
                    break;
                }
            }
        }
        if (!match) {
            out.push_back(tokens[p]);
            ++p;
            ++word;
            continue;
        }
        const std::size_t n = match->wrongWords.size();
        result.substitutions.push_back(AppliedSubstitution{
            .wrong = Unicode::toLower(match->entry->wrong),
            .right = match->entry->right,
            .context = match->entry->contextBefore,
            .positionInOutput = static_cast<std::int64_t>(out.size()),
            .fuzzy = fuzzy,
        });
        out.push_back(Token{TokenKind::word, match->entry->right});
        p = wordAt[word + n - 1] + 1;
        word += n;
    }
    result.text = Tokenizer::join(out);
    return result;
}
