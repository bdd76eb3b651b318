#pragma once

// Turns one manual edit of a dictation into learning signals for the dictionary.
//
// Confirmations: a word of the raw recognised text that the final text replaces, learned as
// (raw word lower-cased, final word, the raw word before it lower-cased) — but only where the
// user changed that word, that is where the final word is new against the applied text.
// What the post-processing chain changed between raw and applied (figures joined, words
// capitalised) is not the user's correction and teaches nothing; an unedited text teaches
// nothing at all.
//
// Rejections: a word the dictionary put in (an automatic substitution's right side) that the
// user replaced; the substitution's own triple is returned.
//
// Pure; callable from any thread.

#include "dictionary/LearningSignals.h"

#include <string>
#include <vector>

namespace CorrectionLearner {

LearningSignals extract(const std::string& raw, const std::string& applied,
                        const std::string& final, const std::vector<CorrectionTriple>& autoApplied);

}  // namespace CorrectionLearner
