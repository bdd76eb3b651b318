#pragma once

// The text chain every dictation goes through once it is recognised: the dictionary, then
// the switchable steps (numbers, punctuation, formatting, emoji) in that order; the record
// stored in the history; the lifetime counters. Shared by the controller and the
// command-line `transcribe`. Main thread (the settings and stores are main-thread objects).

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

    Outcome finalize(const std::string& rawText, double durationSeconds, std::int64_t processingMs);

private:
    ICorrectionApplier& applier_;
    IHistoryStore& history_;
    AppSettings& settings_;
    TextSteps steps_;
};
