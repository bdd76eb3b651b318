#include "dictionary/CorrectionApplier.h"

#include "text/Tokenizer.h"
#include "text/Unicode.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace {

// Characters (grapheme clusters) as small numbers, so that comparing two is one integer test:
// a cluster of one code point is that code point; longer clusters get numbers above the
// Unicode range, the same number for the same cluster within one apply().
using Character = std::uint32_t;
using Characters = std::vector<Character>;

class CharacterSplitter {
public:
    CharacterSplitter() {
        UErrorCode status = U_ZERO_ERROR;
        it_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            it_.reset();
        }
    }

    Characters split(const std::string& text) {
        const icu::UnicodeString u = Unicode::toUtf16(text);
        Characters out;
        auto piece = [&](int32_t from, int32_t to) {
            if (u.moveIndex32(from, 1) == to) {
                out.push_back(static_cast<Character>(u.char32At(from)));
                return;
            }
            std::u16string cluster(reinterpret_cast<const char16_t*>(u.getBuffer()) + from,
                                   static_cast<std::size_t>(to - from));
            auto [it, added] = clusters_.try_emplace(
                std::move(cluster), 0x110000 + static_cast<Character>(clusters_.size()));
            out.push_back(it->second);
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
    std::unordered_map<std::u16string, Character> clusters_;
};

// Levenshtein distance, or limit + 1 as soon as it is sure to exceed `limit`. Only cells
// within `limit` of the diagonal can lead to a distance within the limit, so only those are
// filled. The two rows are scratch space kept between calls.
struct DistanceRows {
    std::vector<std::size_t> previous;
    std::vector<std::size_t> current;
};

std::size_t boundedDistance(const Characters& a, const Characters& b, std::size_t limit,
                            DistanceRows& rows) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    const std::size_t over = limit + 1;
    if ((n > m ? n - m : m - n) > limit) {
        return over;
    }
    std::vector<std::size_t>& prev = rows.previous;
    std::vector<std::size_t>& cur = rows.current;
    prev.assign(m + 1, over);
    cur.assign(m + 1, over);
    for (std::size_t j = 0; j <= std::min(m, limit); ++j) {
        prev[j] = j;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t from = i > limit ? i - limit : 1;
        const std::size_t to = std::min(m, i + limit);
        cur[from - 1] = from == 1 && i <= limit ? i : over;
        std::size_t rowMin = cur[from - 1];
        for (std::size_t j = from; j <= to; ++j) {
            const std::size_t substitution = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitution, over});
            rowMin = std::min(rowMin, cur[j]);
        }
        if (to < m) {
            cur[to + 1] = over;
        }
        if (rowMin > limit) {
            return over;
        }
        std::swap(prev, cur);
    }
    return std::min(prev[m], over);
}

struct PreparedEntry {
    const CorrectionEntry* entry;
    std::vector<std::string> wrongWords;
    Characters normalizedWrong;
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
    CharacterSplitter characters;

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
        p.normalizedWrong = characters.split(normalize(joinedWithSpaces(p.wrongWords)));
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

    // The exact pass looks only at entries whose first word is the word at hand, earliest in
    // the sorted order first.
    std::unordered_map<std::string, std::vector<const PreparedEntry*>> byFirstWord;
    for (const PreparedEntry& e : prepared) {
        byFirstWord[e.wrongWords.front()].push_back(&e);
    }
    DistanceRows rows;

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
        if (auto found = byFirstWord.find(lowerWord[word]); found != byFirstWord.end()) {
            for (const PreparedEntry* e : found->second) {
                const std::size_t n = e->wrongWords.size();
                if (n > wordsLeft) {
                    continue;
                }
                bool same = true;
                for (std::size_t m = 1; m < n && same; ++m) {
                    same = lowerWord[word + m] == e->wrongWords[m];
                }
                if (same) {
                    match = e;
                    break;
                }
            }
        }
        if (!match && settings.fuzzyMatching) {
            // Candidates depend only on the word count, so each is built once per position.
            std::map<std::size_t, Characters> candidates;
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
                    slot->second = characters.split(normalize(joinedWithSpaces(collected)));
                }
                const Characters& candidate = slot->second;
                const Characters& target = e.normalizedWrong;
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
                if (boundedDistance(target, candidate, maxDistance, rows) <= maxDistance) {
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
