#include "core/DictionaryService.h"

#include "Common/DebugLog.h"
#include "dictionary/CorrectionLearner.h"

DictionaryService::DictionaryService(CorrectionStore& store, AppSettings& settings)
    : store_(store), applier_(store, [&settings] {
          return ApplierSettings{
              .minConfirmedToApply = settings.minConfirmedToApply(),
              .fuzzyMatching = settings.fuzzyMatching(),
              .fuzzyThreshold = settings.fuzzyThreshold(),
          };
      }) {}

ApplyResult DictionaryService::apply(const std::string& text) {
    return applier_.apply(text);
}

bool DictionaryService::recordConfirmation(const std::string& wrong, const std::string& right,
                                           const std::optional<std::string>& contextBefore) {
    DbResult<void> done = store_.recordConfirmation(wrong, right, contextBefore);
    if (!done) {
        DebugLog::log("Dictionary: confirmation " + DebugLog::userText(wrong + "→" + right) +
                      " not stored: " + done.error().message);
    }
    return done.ok();
}

bool DictionaryService::recordRejection(const std::string& wrong, const std::string& right,
                                        const std::optional<std::string>& contextBefore) {
    DbResult<void> done = store_.recordRejection(wrong, right, contextBefore);
    if (!done) {
        DebugLog::log("Dictionary: rejection " + DebugLog::userText(wrong + "→" + right) +
                      " not stored: " + done.error().message);
    }
    return done.ok();
}

LearnFromEdit DictionaryService::learner() {
    return [](const std::string& raw, const std::string& applied, const std::string& final,
              const std::vector<CorrectionTriple>& autoApplied) {
        return CorrectionLearner::extract(raw, applied, final, autoApplied);
    };
}
