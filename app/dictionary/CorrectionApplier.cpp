#include "dictionary/CorrectionApplier.h"

#include "text/Tokenizer.h"
#include "text/Unicode.h"

#include <unicode/brkiter.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Characters (grapheme clusters) as small numbers, so that comparing two is one integer test:
// a cluster of one code point is that code point; longer clusters get numbers above the
// Unicode range, the same number for the same cluster for as long as the preparations that
// used it are kept.
using Character = std::uint32_t;
using Characters = std::vector<Character>;

// Two adjacent characters as one key, for the shared-pair filter of the fuzzy pass.
using Pair = std::uint64_t;

Pair pairOf(Character a, Character b) {
    return (static_cast<Pair>(a) << 32) | b;
}

// The distinct adjacent pairs of a text with how often each occurs, sorted by pair.
std::vector<std::pair<Pair, std::uint32_t>> pairCounts(const Characters& text) {
    std::vector<Pair> all;
    for (std::size_t i = 1; i < text.size(); ++i) {
        all.push_back(pairOf(text[i - 1], text[i]));
    }
    std::sort(all.begin(), all.end());
    std::vector<std::pair<Pair, std::uint32_t>> out;
    for (Pair p : all) {
        if (!out.empty() && out.back().first == p) {
            ++out.back().second;
        } else {
            out.emplace_back(p, 1);
        }
    }
    return out;
}

// Everything matching needs from an entry's `wrong` text. It depends on that text alone, so it
// is kept across calls: a large dictionary is not tokenised and split again for every dictation.
struct PreparedWrong {
    std::vector<std::string> words;  // lower-cased word tokens; never empty
    std::string exactKey;            // `words` joined with '\0', which no word contains
    Characters normalized;           // normalised `words` joined with single spaces
    std::vector<std::pair<Pair, std::uint32_t>> pairs;  // of `normalized`
    // For each distinct character of `normalized`, the bits of the places it holds there; only
    // when it is short enough for one 64-bit word.
    std::vector<std::pair<Character, std::uint64_t>> places;
};

std::string exactKeyOf(const std::vector<std::string>& words, std::size_t from, std::size_t n) {
    std::string key;
    for (std::size_t i = from; i < from + n; ++i) {
        if (i > from) {
            key += '\0';
        }
        key += words[i];
    }
    return key;
}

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

// The kept preparations and the numbers of the long clusters they use. When either grows
// past its bound a fresh one replaces it; a call keeps the one it started with, so its numbers
// stay consistent to the end.
class Preparations {
public:
    static std::shared_ptr<Preparations> current() {
        static std::mutex mutex;
        static std::shared_ptr<Preparations> kept;
        const std::lock_guard lock(mutex);
        if (!kept || kept->full()) {
            kept = std::make_shared<Preparations>();
        }
        return kept;
    }

    // The preparation of each text, in order; nullptr for a text without any word.
    std::vector<std::shared_ptr<const PreparedWrong>> prepare(
        const std::vector<const std::string*>& wrongs, icu::BreakIterator* clusters) {
        std::vector<std::shared_ptr<const PreparedWrong>> out(wrongs.size());
        std::vector<std::size_t> missing;
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < wrongs.size(); ++i) {
                if (auto found = byWrong_.find(*wrongs[i]); found != byWrong_.end()) {
                    out[i] = found->second;
                } else {
                    missing.push_back(i);
                }
            }
        }
        std::vector<std::pair<std::size_t, std::shared_ptr<const PreparedWrong>>> made;
        for (std::size_t i : missing) {
            made.emplace_back(i, make(*wrongs[i], clusters));
            out[i] = made.back().second;
        }
        const std::lock_guard lock(mutex_);
        for (auto& [i, p] : made) {
            byWrong_.try_emplace(*wrongs[i], std::move(p));
        }
        return out;
    }

    Characters split(const std::string& text, icu::BreakIterator* clusters) {
        const icu::UnicodeString u = Unicode::toUtf16(text);
        Characters out;
        auto piece = [&](int32_t from, int32_t to) {
            if (u.moveIndex32(from, 1) == to) {
                out.push_back(static_cast<Character>(u.char32At(from)));
                return;
            }
            std::u16string cluster(reinterpret_cast<const char16_t*>(u.getBuffer()) + from,
                                   static_cast<std::size_t>(to - from));
            const std::lock_guard lock(mutex_);
            auto [it, added] = clusters_.try_emplace(
                std::move(cluster), 0x110000 + static_cast<Character>(clusters_.size()));
            out.push_back(it->second);
        };
        if (!clusters) {
            // Without break data, code points: never worse than refusing to compare.
            for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
                piece(i, u.moveIndex32(i, 1));
            }
            return out;
        }
        clusters->setText(u);
        int32_t from = clusters->first();
        for (int32_t to = clusters->next(); to != icu::BreakIterator::DONE; to = clusters->next()) {
            piece(from, to);
            from = to;
        }
        return out;
    }

private:
    bool full() {
        const std::lock_guard lock(mutex_);
        // Far more than any dictionary holds; the bound only stops a long-lived process with an
        // ever-changing dictionary from growing without end.
        constexpr std::size_t bound = 200'000;
        return byWrong_.size() > bound || clusters_.size() > bound;
    }

    std::shared_ptr<const PreparedWrong> make(const std::string& wrong,
                                              icu::BreakIterator* clusters) {
        auto p = std::make_shared<PreparedWrong>();
        for (const Token& t : Tokenizer::tokenize(wrong)) {
            if (t.kind == TokenKind::word) {
                p->words.push_back(Unicode::toLower(t.text));
            }
        }
        if (p->words.empty()) {
            return nullptr;
        }
        p->exactKey = exactKeyOf(p->words, 0, p->words.size());
        p->normalized = split(CorrectionApplier::normalize(joinedWithSpaces(p->words)), clusters);
        p->pairs = pairCounts(p->normalized);
        if (p->normalized.size() <= 64) {
            for (std::size_t i = 0; i < p->normalized.size(); ++i) {
                auto slot = std::find_if(p->places.begin(), p->places.end(), [&](const auto& e) {
                    return e.first == p->normalized[i];
                });
                if (slot == p->places.end()) {
                    p->places.emplace_back(p->normalized[i], 0);
                    slot = std::prev(p->places.end());
                }
                slot->second |= std::uint64_t{1} << i;
            }
        }
        return p;
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PreparedWrong>> byWrong_;
    std::unordered_map<std::u16string, Character> clusters_;
};

// Levenshtein distance between a prepared text of at most 64 characters and `text`, one
// machine word per column (the bit-vector method for edit distance).
std::size_t bitParallelDistance(const PreparedWrong& pattern, const Characters& text) {
    const std::size_t m = pattern.normalized.size();
    const std::uint64_t last = std::uint64_t{1} << (m - 1);
    std::uint64_t positive = ~std::uint64_t{0};  // vertical differences of +1
    std::uint64_t negative = 0;                  // vertical differences of -1
    std::size_t score = m;
    for (Character c : text) {
        std::uint64_t equal = 0;
        for (const auto& [character, bits] : pattern.places) {
            if (character == c) {
                equal = bits;
                break;
            }
        }
        const std::uint64_t xv = equal | negative;
        const std::uint64_t xh = (((equal & positive) + positive) ^ positive) | equal;
        std::uint64_t hp = negative | ~(xh | positive);
        std::uint64_t hn = positive & xh;
        if (hp & last) {
            ++score;
        } else if (hn & last) {
            --score;
        }
        // The first row grows by one per text character, so a +1 enters at the bottom.
        hp = (hp << 1) | 1;
        hn <<= 1;
        positive = hn | ~(xv | hp);
        negative = hp & xv;
    }
    return score;
}

// Levenshtein distance, or limit + 1 as soon as it is sure to exceed `limit`, for texts too
// long for one machine word. Only cells within `limit` of the diagonal can lead to a distance
// within the limit, so only those are filled.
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
    std::shared_ptr<const PreparedWrong> wrong;
};

// The entries of one word count that can match fuzzily (at least 4 characters), indexed so
// that a position looks only at those that could be within reach.
struct FuzzyGroup {
    std::size_t words = 0;
    // Target length → the entries of that length, in the sorted order.
    std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> byLength;
    // Adjacent pair → the entries holding it and how often.
    std::unordered_map<Pair, std::vector<std::pair<std::uint32_t, std::uint32_t>>> holders;
};

// Halves round away from zero: 0.25 × 10 = 2.5 allows 3.
std::size_t maxDistanceFor(double threshold, std::size_t longer) {
    return static_cast<std::size_t>(std::round(threshold * static_cast<double>(longer)));
}

// A character break iterator of its own for each call: one keeps the text it walks.
std::unique_ptr<icu::BreakIterator> characterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        clusters.reset();
    }
    return clusters;
}

}  // namespace

struct CorrectionIndex::Data {
    std::vector<CorrectionEntry> entries;  // never resized once built: `prepared` points in
    // Keeps the numbers of the long clusters the preparations use.
    std::shared_ptr<Preparations> preparations;
    std::vector<PreparedEntry> prepared;  // active entries in match order
    // Exact matches: every entry with the same words matches at the same places, so only the
    // first of them in the sorted order can ever be used.
    std::unordered_map<std::string_view, std::uint32_t> exact;
    std::vector<std::size_t> wordCounts;  // distinct, largest first
    std::vector<FuzzyGroup> fuzzyGroups;  // largest word count first
};

CorrectionIndex::CorrectionIndex(std::vector<CorrectionEntry> entries,
                                 std::int64_t minConfirmedToApply)
    : data_(std::make_unique<Data>()) {
    Data& d = *data_;
    d.entries = std::move(entries);
    const std::unique_ptr<icu::BreakIterator> clusters = characterBreaks();
    d.preparations = Preparations::current();

    std::vector<const CorrectionEntry*> active;
    std::vector<const std::string*> wrongs;
    for (const CorrectionEntry& e : d.entries) {
        if (isActive(e, minConfirmedToApply)) {
            active.push_back(&e);
            wrongs.push_back(&e.wrong);
        }
    }
    std::vector<std::shared_ptr<const PreparedWrong>> preparedWrongs =
        d.preparations->prepare(wrongs, clusters.get());
    std::vector<PreparedEntry>& prepared = d.prepared;
    for (std::size_t i = 0; i < active.size(); ++i) {
        if (preparedWrongs[i]) {
            prepared.push_back({active[i], std::move(preparedWrongs[i])});
        }
    }
    std::stable_sort(
        prepared.begin(), prepared.end(), [](const PreparedEntry& a, const PreparedEntry& b) {
            if (a.wrong->words.size() != b.wrong->words.size()) {
                return a.wrong->words.size() > b.wrong->words.size();
            }
            // Wide arithmetic: counts from an imported file may be anywhere in the 64-bit range.
            const __int128 scoreA =
                static_cast<__int128>(a.entry->confirmedCount) - a.entry->rejectedCount;
            const __int128 scoreB =
                static_cast<__int128>(b.entry->confirmedCount) - b.entry->rejectedCount;
            return scoreA > scoreB;
        });

    auto& exact = d.exact;
    auto& wordCounts = d.wordCounts;
    auto& fuzzyGroups = d.fuzzyGroups;
    for (std::uint32_t i = 0; i < prepared.size(); ++i) {
        const PreparedWrong& w = *prepared[i].wrong;
        exact.try_emplace(w.exactKey, i);
        if (wordCounts.empty() || wordCounts.back() != w.words.size()) {
            wordCounts.push_back(w.words.size());
        }
        if (w.normalized.size() < 4) {
            continue;
        }
        if (fuzzyGroups.empty() || fuzzyGroups.back().words != w.words.size()) {
            fuzzyGroups.push_back(FuzzyGroup{w.words.size(), {}, {}});
        }
        FuzzyGroup& group = fuzzyGroups.back();
        auto bucket = std::find_if(group.byLength.begin(), group.byLength.end(),
                                   [&](const auto& b) { return b.first == w.normalized.size(); });
        if (bucket == group.byLength.end()) {
            group.byLength.emplace_back(w.normalized.size(), std::vector<std::uint32_t>{});
            bucket = std::prev(group.byLength.end());
        }
        bucket->second.push_back(i);
        for (const auto& [pair, count] : w.pairs) {
            group.holders[pair].emplace_back(i, count);
        }
    }
}

CorrectionIndex::~CorrectionIndex() = default;

namespace {

// The word tokens of a text: where each stands among the tokens, and its lower-cased text.
struct Words {
    std::vector<std::size_t> at;
    std::vector<std::string> lower;
};

Words wordsOf(const std::vector<Token>& tokens) {
    Words words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::word) {
            words.at.push_back(i);
            words.lower.push_back(Unicode::toLower(tokens[i].text));
        }
    }
    return words;
}

// A threshold that is no number, negative or above 1 is taken at the nearest sane value.
double saneThreshold(double threshold) {
    return std::isnan(threshold) ? 0.0 : std::clamp(threshold, 0.0, 1.0);
}

// The fuzzy pass over the positions of one text, with its scratch space kept between them.
class FuzzySearch {
public:
    FuzzySearch(const std::vector<PreparedEntry>& prepared, double threshold)
        : prepared_(prepared), threshold_(threshold), shared_(prepared.size(), 0) {}

    // The first entry of `group`, in the sorted order, within the allowed distance of
    // `candidate`.
    const PreparedEntry* firstWithin(const FuzzyGroup& group, const Characters& candidate) {
        gatherCandidates(group, candidate);
        const std::size_t lc = candidate.size();
        for (std::uint32_t index : candidates_) {
            const PreparedWrong& target = *prepared_[index].wrong;
            const std::size_t maxDistance =
                maxDistanceFor(threshold_, std::max(lc, target.normalized.size()));
            const std::size_t distance =
                target.normalized.size() <= 64
                    ? bitParallelDistance(target, candidate)
                    : boundedDistance(target.normalized, candidate, maxDistance, rows_);
            if (distance <= maxDistance) {
                return &prepared_[index];
            }
        }
        return nullptr;
    }

private:
    // The members of `group` that may be within reach, in the sorted order. Two texts within
    // k edits of each other share at least (longer length − 1 − 2k) adjacent pairs, since one
    // edit breaks at most two of them: entries that share fewer are passed over without
    // computing any distance.
    void gatherCandidates(const FuzzyGroup& group, const Characters& candidate) {
        const std::size_t lc = candidate.size();
        candidates_.clear();
        bool counted = false;
        for (const auto& [length, members] : group.byLength) {
            const std::size_t longer = std::max(lc, length);
            const std::size_t maxDistance = maxDistanceFor(threshold_, longer);
            if (longer - std::min(lc, length) > maxDistance) {
                continue;
            }
            if (longer <= 1 + 2 * maxDistance) {
                // The pair bound says nothing here: every member is a candidate.
                candidates_.insert(candidates_.end(), members.begin(), members.end());
                continue;
            }
            if (!counted) {
                counted = true;
                countSharedPairs(group, candidate);
            }
            const std::size_t needed = longer - 1 - 2 * maxDistance;
            for (std::uint32_t index : members) {
                if (shared_[index] >= needed) {
                    candidates_.push_back(index);
                }
            }
        }
        for (std::uint32_t index : touched_) {
            shared_[index] = 0;
        }
        touched_.clear();
        std::sort(candidates_.begin(), candidates_.end());
    }

    void countSharedPairs(const FuzzyGroup& group, const Characters& candidate) {
        for (const auto& [pair, count] : pairCounts(candidate)) {
            auto found = group.holders.find(pair);
            if (found == group.holders.end()) {
                continue;
            }
            for (const auto& [index, held] : found->second) {
                if (shared_[index] == 0) {
                    touched_.push_back(index);
                }
                shared_[index] += std::min(count, held);
            }
        }
    }

    const std::vector<PreparedEntry>& prepared_;
    double threshold_;
    std::vector<std::uint32_t> shared_;  // pairs shared with the candidate, by entry
    std::vector<std::uint32_t> touched_;
    std::vector<std::uint32_t> candidates_;
    DistanceRows rows_;
};

// A match found at a word position.
struct Match {
    const PreparedEntry* entry = nullptr;
    bool fuzzy = false;
};

// The entry whose words equal, letter case aside, those starting at word `word`; the longest
// first.
const PreparedEntry* exactMatch(const CorrectionIndex::Data& d, const Words& words,
                                std::size_t word) {
    const std::size_t wordsLeft = words.at.size() - word;
    for (std::size_t n : d.wordCounts) {
        if (n > wordsLeft) {
            continue;
        }
        if (auto found = d.exact.find(exactKeyOf(words.lower, word, n)); found != d.exact.end()) {
            return &d.prepared[found->second];
        }
    }
    return nullptr;
}

// The entry within fuzzy reach of the words starting at word `word`; the longest first.
const PreparedEntry* fuzzyMatch(const CorrectionIndex::Data& d, const std::vector<Token>& tokens,
                                const Words& words, std::size_t word, FuzzySearch& search,
                                icu::BreakIterator* clusters) {
    const std::size_t wordsLeft = words.at.size() - word;
    for (const FuzzyGroup& group : d.fuzzyGroups) {
        if (group.words > wordsLeft) {
            continue;
        }
        std::vector<std::string> collected;
        for (std::size_t m = 0; m < group.words; ++m) {
            collected.push_back(tokens[words.at[word + m]].text);
        }
        const Characters candidate = d.preparations->split(
            CorrectionApplier::normalize(joinedWithSpaces(collected)), clusters);
        if (candidate.size() < 4) {
            continue;
        }
        if (const PreparedEntry* match = search.firstWithin(group, candidate)) {
            return match;
        }
    }
    return nullptr;
}

Match matchAt(const CorrectionIndex::Data& d, const std::vector<Token>& tokens, const Words& words,
              std::size_t word, const ApplierSettings& settings, FuzzySearch& search,
              icu::BreakIterator* clusters) {
    if (const PreparedEntry* exact = exactMatch(d, words, word)) {
        return {exact, false};
    }
    if (settings.fuzzyMatching) {
        if (const PreparedEntry* fuzzy = fuzzyMatch(d, tokens, words, word, search, clusters)) {
            return {fuzzy, true};
        }
    }
    return {};
}

}  // namespace

ApplyResult CorrectionIndex::apply(const std::string& text, const ApplierSettings& settings) const {
    const Data& d = *data_;
    if (d.prepared.empty()) {
        return {text, {}};
    }
    const std::unique_ptr<icu::BreakIterator> clusters = characterBreaks();
    const std::vector<Token> tokens = Tokenizer::tokenize(text);
    const Words words = wordsOf(tokens);
    FuzzySearch search(d.prepared, saneThreshold(settings.fuzzyThreshold));

    ApplyResult result;
    std::vector<Token> out;
    std::size_t p = 0;
    std::size_t word = 0;  // index into words.at of the first word at or after p
    while (p < tokens.size()) {
        if (tokens[p].kind != TokenKind::word) {
            out.push_back(tokens[p]);
            ++p;
            continue;
        }
        const Match match = matchAt(d, tokens, words, word, settings, search, clusters.get());
        if (!match.entry) {
            out.push_back(tokens[p]);
            ++p;
            ++word;
            continue;
        }
        const CorrectionEntry& entry = *match.entry->entry;
        result.substitutions.push_back(AppliedSubstitution{
            .wrong = Unicode::toLower(entry.wrong),
            .right = entry.right,
            .context = entry.contextBefore,
            .positionInOutput = static_cast<std::int64_t>(out.size()),
            .fuzzy = match.fuzzy,
        });
        out.push_back(Token{TokenKind::word, entry.right});
        const std::size_t n = match.entry->wrong->words.size();
        p = words.at[word + n - 1] + 1;
        word += n;
    }
    result.text = Tokenizer::join(out);
    return result;
}

CorrectionApplier::CorrectionApplier(CorrectionStore& store,
                                     std::function<ApplierSettings()> settings)
    : store_(store), settings_(std::move(settings)) {}

ApplyResult CorrectionApplier::apply(const std::string& text) {
    const ApplierSettings settings = settings_ ? settings_() : ApplierSettings{};
    // Read before the entries: a write that lands in between leaves the index one version
    // behind, and the next call builds it again.
    const std::uint64_t version = store_.version();
    std::shared_ptr<const CorrectionIndex> index;
    {
        const std::lock_guard lock(mutex_);
        if (index_ && indexVersion_ == version &&
            indexMinConfirmed_ == settings.minConfirmedToApply) {
            index = index_;
        }
    }
    if (!index) {
        index = std::make_shared<const CorrectionIndex>(store_.allOrdered(),
                                                        settings.minConfirmedToApply);
        const std::lock_guard lock(mutex_);
        index_ = index;
        indexVersion_ = version;
        indexMinConfirmed_ = settings.minConfirmedToApply;
    }
    return index->apply(text, settings);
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
    return CorrectionIndex(entries, settings.minConfirmedToApply).apply(text, settings);
}
