#pragma once

// The correction dictionary as the controller sees it: the applier with the user's settings,
// and confirmations and rejections whose failures are logged ("Dictionary: ...") and
// otherwise ignored, since a dictation goes on without them.
//
// Reading and indexing a large dictionary takes longer than a frame. A dictation applies it
// on the main thread between the recognised text and the paste, so the service prepares the
// index ahead, on a thread of its own: at start, after every confirmation or rejection it
// stores, and when the share of confirmations an entry needs changes. A dictation then finds
// the index ready unless the dictionary changed another way (the dictionary page) since.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "dictionary/CorrectionApplier.h"
#include "dictionary/CorrectionStore.h"

#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class DictionaryService : public ICorrectionApplier, public ICorrectionStore {
public:
    // The settings are read on every apply(); main thread. The store and the settings must
    // outlive the service, whose destructor waits for an index being prepared.
    DictionaryService(CorrectionStore& store, AppSettings& settings);
    ~DictionaryService() override;
    DictionaryService(const DictionaryService&) = delete;
    DictionaryService& operator=(const DictionaryService&) = delete;

    ApplyResult apply(const std::string& text) override;
    bool recordConfirmation(const std::string& wrong, const std::string& right,
                            const std::optional<std::string>& contextBefore) override;
    bool recordRejection(const std::string& wrong, const std::string& right,
                         const std::optional<std::string>& contextBefore) override;

    // Prepares the index of the dictionary as it is now on the service's thread, and returns
    // at once. Main thread.
    void prepareIndex();
    // Whether the index of the dictionary as it is now is ready, so that apply() reads nothing
    // from the store. Any thread.
    bool indexPrepared() const;

    // The learner that commitEdit runs.
    static LearnFromEdit learner();

private:
    ApplierSettings settingsForThisThread();
    void prepareLoop();

    CorrectionStore& store_;
    AppSettings& settings_;
    // The settings as the main thread last read them, for the preparing thread, which must
    // not read AppSettings itself.
    std::mutex settingsMutex_;
    ApplierSettings lastSettings_;
    CorrectionApplier applier_;
    // The store's version that the applier's index was last built or found current for.
    std::atomic<std::uint64_t> preparedVersion_{0};
    std::atomic<bool> anyPrepared_{false};
    QMetaObject::Connection settingsChanged_;

    std::mutex prepareMutex_;
    std::condition_variable prepareWake_;
    bool prepareWanted_ = false;
    bool stopping_ = false;
    std::thread preparer_;
};
