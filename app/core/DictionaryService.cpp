/*
 * Wraps a CorrectionApplier so that the main thread's apply() usually finds its index already
 * built. prepareIndex() takes a settings snapshot on the main thread, sets a wanted flag and wakes
 * one thread, which starts on first use and runs prepareLoop() to call apply() on an empty string.
 * apply() records the store version it read before applying, and indexPrepared() compares that
 * with the store's current version. Each confirmation or rejection the store accepts, and each
 * change of minConfirmedToApply, asks for another preparation; the destructor sets stopping_ and
 * joins that thread.
 */
#include "core/DictionaryService.h"

#include "Common/DebugLog.h"
#include "dictionary/CorrectionLearner.h"

#include <QThread>

DictionaryService::DictionaryService(CorrectionStore& store, AppSettings& settings)
    : store_(store),
      settings_(settings),
      applier_(store, [this] { return settingsForThisThread(); }) {
    // The connection is kept so that the destructor can cut it before this object goes away. Only
    // this key asks for a new preparation; the other settings are simply read again on the next
    // main-thread apply.
    settingsChanged_ =
        QObject::connect(&settings, &AppSettings::changed, &settings, [this](const QString& key) {
            if (key == QLatin1String("minConfirmedToApply")) {
                prepareIndex();
            }
        });
    prepareIndex();
}

DictionaryService::~DictionaryService() {
    QObject::disconnect(settingsChanged_);
    {
        const std::lock_guard lock(prepareMutex_);
        // stopping_ is set under the mutex, so the loop's wait predicate cannot miss it between
        // its check and its sleep. The join then waits for any apply in progress, which still uses
        // applier_ and store_.
        stopping_ = true;
    }
    prepareWake_.notify_one();
    if (preparer_.joinable()) {
        preparer_.join();
    }
}

ApplierSettings DictionaryService::settingsForThisThread() {
    const std::lock_guard lock(settingsMutex_);
    // Only the thread that owns settings_ reads AppSettings. Any other thread, such as the
    // preparer, gets the copy the main thread last stored, which is why prepareIndex() refreshes
    // it before waking the preparer.
    if (QThread::currentThread() == settings_.thread()) {
        lastSettings_ = ApplierSettings{
            .minConfirmedToApply = settings_.minConfirmedToApply(),
            .fuzzyMatching = settings_.fuzzyMatching(),
            .fuzzyThreshold = settings_.fuzzyThreshold(),
        };
    }
    return lastSettings_;
}

ApplyResult DictionaryService::apply(const std::string& text) {
    // Read before the applier reads the entries, as the applier itself does.
    const std::uint64_t version = store_.version();
    ApplyResult result = applier_.apply(text);
    // The version was read before applying, so a write during apply leaves preparedVersion_
    // behind. Example: version 7 is read, a write makes it 8 mid-apply, preparedVersion_ becomes
    // 7, and indexPrepared() reports false instead of calling a stale index ready.
    preparedVersion_ = version;
    anyPrepared_ = true;
    return result;
}

void DictionaryService::prepareIndex() {
    // Taken here, on the main thread: the preparing thread uses this copy.
    settingsForThisThread();
    {
        const std::lock_guard lock(prepareMutex_);
        // The flag is a bool, not a count, so several requests made before the thread wakes
        // collapse into one preparation. The thread starts on the first request and lives until
        // destruction.
        prepareWanted_ = true;
        if (!preparer_.joinable()) {
            preparer_ = std::thread([this] { prepareLoop(); });
        }
    }
    prepareWake_.notify_one();
}

bool DictionaryService::indexPrepared() const {
    // anyPrepared_ keeps this false until the first apply finishes, even though preparedVersion_
    // starts at 0 and the store may also report 0.
    return anyPrepared_ && preparedVersion_ == store_.version();
}

void DictionaryService::prepareLoop() {
    std::unique_lock lock(prepareMutex_);
    for (;;) {
        prepareWake_.wait(lock, [this] { return prepareWanted_ || stopping_; });
        // Stopping wins over a pending request, so the destructor never waits for an extra
        // preparation.
        if (stopping_) {
            return;
        }
        prepareWanted_ = false;
        // The mutex is released while applying so that prepareIndex() and the destructor never
        // block on the index build. A request arriving meanwhile sets prepareWanted_ again, and
        // the loop runs once more.
        lock.unlock();
        // Applying to no words builds the index and matches nothing.
        apply(std::string());
        lock.lock();
    }
}

bool DictionaryService::recordConfirmation(const std::string& wrong, const std::string& right,
                                           const std::optional<std::string>& contextBefore) {
    DbResult<void> done = store_.recordConfirmation(wrong, right, contextBefore);
    // Only a stored confirmation asks for a new preparation. A failure is logged with the pair,
    // passed through DebugLog::userText, and reported as false.
    if (!done) {
        DebugLog::log("Dictionary: confirmation " + DebugLog::userText(wrong + "→" + right) +
                      " not stored: " + done.error().message);
        return false;
    }
    prepareIndex();
    return true;
}

bool DictionaryService::recordRejection(const std::string& wrong, const std::string& right,
                                        const std::optional<std::string>& contextBefore) {
    DbResult<void> done = store_.recordRejection(wrong, right, contextBefore);
    // Same pattern as confirmations: a stored rejection triggers preparation, while a failure is
    // logged and answered with false.
    if (!done) {
        DebugLog::log("Dictionary: rejection " + DebugLog::userText(wrong + "→" + right) +
                      " not stored: " + done.error().message);
        return false;
    }
    prepareIndex();
    return true;
}

LearnFromEdit DictionaryService::learner() {
    // The lambda captures nothing, so the learner depends on no service instance and can be used
    // after the service is gone.
    return [](const std::string& raw, const std::string& applied, const std::string& final,
              const std::vector<CorrectionTriple>& autoApplied) {
        return CorrectionLearner::extract(raw, applied, final, autoApplied);
    };
}
