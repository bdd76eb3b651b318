#pragma once

// The text chain every dictation goes through once it is recognised: the dictionary, then
// the switchable steps (numbers, punctuation, formatting, emoji) in that order; the record
// for the history; the lifetime counters. Shared by the controller, which stores the record
// itself once the text is pasted, and the command-line `transcribe`, which stores it here.
// Main thread (the settings are a main-thread object).

#include "core/AppSettings.h"
#include "core/DictationServices.h"

#include <cstdint>
#include <string>
#include <vector>

class DictationFinalizer {
public:
    struct Outcome {
        // The stored record (its id is none when storing failed).
        TranscriptionRecord record;
        std::vector<AppliedSubstitution> substitutions;
    };

    DictationFinalizer(ICorrectionApplier& applier, IHistoryStore& history, AppSettings& settings,
                       TextSteps steps);

    // The record not yet stored (its id is none), the counters counted.
    Outcome prepare(const std::string& rawText, double durationSeconds, std::int64_t processingMs);
    // prepare(), then the record stored, waiting for the database.
    Outcome finalize(const std::string& rawText, double durationSeconds, std::int64_t processingMs);

private:
    ICorrectionApplier& applier_;
    IHistoryStore& history_;
    AppSettings& settings_;
    TextSteps steps_;
};
