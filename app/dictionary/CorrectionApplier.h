#pragma once

// Rewrites recognised text with the active entries of the correction dictionary: first exact
// word-by-word matches (ignoring letter case), then, when enabled, fuzzy matches within a
// Levenshtein distance relative to the length of the compared texts. Longer phrases win over
// their parts; among equals the entry with more net confirmations, then the more recently
// used one. Text outside a replaced span comes back exactly as it was.
//
// Entries are read afresh on every call, so a change to the dictionary counts from the next
// call on; what is derived from an entry's `wrong` text alone (its words, its characters) is
// kept between calls, process-wide, so that the cost follows the text and the matches rather
// than the size of the dictionary. Callable from any thread; never fails: a dictionary that
// cannot be read is an empty one.

#include "dictionary/AppliedSubstitution.h"
#include "dictionary/CorrectionEntry.h"
#include "dictionary/CorrectionStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ApplierSettings {
    std::int64_t minConfirmedToApply = 1;
    bool fuzzyMatching = true;
    double fuzzyThreshold = 0.25;  // share of the longer text's characters that may differ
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
};
