#pragma once

// The correction dictionary as the controller sees it: the applier with the user's settings,
// and confirmations and rejections whose failures are logged ("Dictionary: ...") and
// otherwise ignored, since a dictation goes on without them.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "dictionary/CorrectionApplier.h"
#include "dictionary/CorrectionStore.h"

class DictionaryService : public ICorrectionApplier, public ICorrectionStore {
public:
    // The settings are read on every apply(); main thread.
    DictionaryService(CorrectionStore& store, AppSettings& settings);

    ApplyResult apply(const std::string& text) override;
    bool recordConfirmation(const std::string& wrong, const std::string& right,
                            const std::optional<std::string>& contextBefore) override;
    bool recordRejection(const std::string& wrong, const std::string& right,
                         const std::optional<std::string>& contextBefore) override;

    // The learner that commitEdit runs.
    static LearnFromEdit learner();

private:
    CorrectionStore& store_;
    CorrectionApplier applier_;
};
