#pragma once

// Rewrites recognised text with the active entries of the correction dictionary: first exact
// word-by-word matches (ignoring letter case), then, when enabled, fuzzy matches within a
// Levenshtein distance relative to the length of the compared texts. Longer phrases win over
// their parts; among equals the entry with more net confirmations, then the more recently
// used one. Text outside a replaced span comes back exactly as it was.
//
// The entries and everything matching derives from them (the match index) are kept until the
// dictionary changes (CorrectionStore::version()) or the share of confirmations an entry needs
// does, so a dictation pays for the text and its matches, not for reading and indexing the
// dictionary again. Callable from any thread; never fails: a dictionary that cannot be read is
// an empty one.

#include "dictionary/AppliedSubstitution.h"
#include "dictionary/CorrectionEntry.h"
#include "dictionary/CorrectionStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct ApplierSettings {
    std::int64_t minConfirmedToApply = 1;
    bool fuzzyMatching = true;
    double fuzzyThreshold = 0.25;  // share of the longer text's characters that may differ
};

// The active entries of one list, indexed for matching. Immutable once built; apply() may run
// on any thread, several at once.
class CorrectionIndex {
public:
    // `entries` ordered most recently used first; those with fewer than `minConfirmedToApply`
    // net confirmations are left out.
    CorrectionIndex(std::vector<CorrectionEntry> entries, std::int64_t minConfirmedToApply);
    ~CorrectionIndex();
    CorrectionIndex(const CorrectionIndex&) = delete;
    CorrectionIndex& operator=(const CorrectionIndex&) = delete;

    // `settings.minConfirmedToApply` is the one given at construction, whatever it says here.
    ApplyResult apply(const std::string& text, const ApplierSettings& settings) const;

    struct Data;

private:
    std::unique_ptr<Data> data_;
};

class CorrectionApplier {
public:
    // `settings` is read on every call.
    CorrectionApplier(CorrectionStore& store, std::function<ApplierSettings()> settings);

    ApplyResult apply(const std::string& text);

    // The same over a given list of entries, ordered most recently used first.
    static ApplyResult apply(const std::string& text, const std::vector<CorrectionEntry>& entries,
                             const ApplierSettings& settings);

    // Lower-cased, "ё" read as "е", runs of spaces made single, spaces and tabs trimmed.
    static std::string normalize(std::string_view text);

private:
    CorrectionStore& store_;
    std::function<ApplierSettings()> settings_;

    // The index of the latest call and what it was built for.
    std::mutex mutex_;
    std::shared_ptr<const CorrectionIndex> index_;
    std::uint64_t indexVersion_ = 0;
    std::int64_t indexMinConfirmed_ = 0;
};
