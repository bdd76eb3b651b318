/*
 * Turns recognised text into a history record and updates the lifetime counters in the settings.
 * prepare applies the correction dictionary, then each enabled text step in turn, fills the record
 * and updates the counters. finalize adds the history store's add() and puts the returned id into
 * the record.
 */
#include "core/DictationFinalizer.h"

#include "text/Unicode.h"

#include <algorithm>
#include <chrono>

namespace {

double secondsSince1970(TranscriptionRecord::Clock::time_point when) {
    using namespace std::chrono;
    // Fractional seconds since the clock's epoch, as a double.
    return duration_cast<duration<double>>(when.time_since_epoch()).count();
}

}  // namespace

DictationFinalizer::DictationFinalizer(ICorrectionApplier& applier, IHistoryStore& history,
                                       AppSettings& settings, TextSteps steps)
    : applier_(applier), history_(history), settings_(settings), steps_(std::move(steps)) {}

DictationFinalizer::Outcome DictationFinalizer::finalize(const std::string& rawText,
                                                         double durationSeconds,
                                                         std::int64_t processingMs) {
    Outcome outcome = prepare(rawText, durationSeconds, processingMs);
    // A storage failure loses the history entry, not the dictation.
    outcome.record.id = history_.add(outcome.record);
    return outcome;
}

DictationFinalizer::Outcome DictationFinalizer::prepare(const std::string& rawText,
                                                        double durationSeconds,
                                                        std::int64_t processingMs) {
    ApplyResult applied = applier_.apply(rawText);
    std::string text = std::move(applied.text);

    // A step runs only when its setting is on and its function is non-empty; each step gets the
    // previous step's output.
    auto run = [&text](bool enabled, const TextSteps::Step& step) {
        if (enabled && step) {
            text = step(text);
        }
    };
    run(settings_.normalizeNumbers(), steps_.normalizeNumbers);
    run(settings_.fixPunctuation(), steps_.fixPunctuation);
    run(settings_.autoFormat(), steps_.format);
    run(settings_.autoEmoji(), steps_.enhanceEmoji);

    Outcome outcome;
    outcome.substitutions = std::move(applied.substitutions);
    if (!outcome.substitutions.empty()) {
        // The totals are updated only when there were substitutions; the fuzzy counter grows by
        // the number of substitutions marked fuzzy.
        const auto fuzzy = std::count_if(outcome.substitutions.begin(), outcome.substitutions.end(),
                                         [](const AppliedSubstitution& s) { return s.fuzzy; });
        settings_.setTotalSubstitutions(settings_.totalSubstitutions() +
                                        static_cast<std::int64_t>(outcome.substitutions.size()));
        settings_.setFuzzySubstitutions(settings_.fuzzySubstitutions() + fuzzy);
    }

    TranscriptionRecord& record = outcome.record;
    record.rawText = rawText;
    record.appliedText = text;
    // The applied and final text start out equal; IHistoryStore::updateFinal can later change the
    // final text of a stored record.
    record.finalText = text;
    record.durationSeconds = durationSeconds;
    record.processingMs = processingMs;
    record.createdAt = TranscriptionRecord::Clock::now();

    // Characters are counted by Unicode::characterCount on the text after all steps, not on the
    // raw text.
    const auto characters = static_cast<std::int64_t>(Unicode::characterCount(text));
    settings_.setLifetimeRecordsCount(settings_.lifetimeRecordsCount() + 1);
    settings_.setLifetimeCharactersCount(settings_.lifetimeCharactersCount() + characters);
    settings_.setLifetimeAudioSeconds(settings_.lifetimeAudioSeconds() + durationSeconds);
    settings_.setLifetimeProcessingMs(settings_.lifetimeProcessingMs() + processingMs);
    // A zero firstRecordAt is treated as unset, so the first dictation's time is stored once and
    // never overwritten.
    if (settings_.firstRecordAt() == 0) {
        settings_.setFirstRecordAt(secondsSince1970(record.createdAt));
    }
    return outcome;
}
