#pragma once

// Work that must not hold up the main thread (database reads, folder sizes, file import)
// runs on the global thread pool; its result comes back to the page that asked, through the
// one hand-off of core/OwnerThread.h. Call from the main thread.

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "core/OwnerThread.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

// Runs `work` on a pool thread, then `done(result)` on the receiver's thread, unless the
// receiver has been destroyed by then. `work` must not touch widgets or other main-thread
// objects; both callables must be copyable.
template <class Work, class Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    QThreadPool::globalInstance()->start([owner = QPointer<QObject>(receiver),
                                          work = std::move(work),
                                          done = std::move(done)]() mutable {
        // A failed read leaves the page as it was; the next refresh asks again.
        common::guarded(
            [&] {
                auto value = std::make_shared<std::invoke_result_t<Work&>>(work());
                postToOwner(owner,
                            [done = std::move(done), value]() mutable { done(std::move(*value)); });
            },
            [](const std::string& what) { DebugLog::log("Background work failed — " + what); });
    });
}
