#pragma once

// The one hand-off from a worker back to the object that started the work. Everything here
// that owns asynchronous work is a QObject living on the main thread; its workers hold it
// through a QPointer and post their results with these, so a result that arrives after its
// owner has gone, or after a newer request has overtaken the one it answers, is dropped.
//
// The result is posted to the application object, which outlives every owner, and the
// QPointer is read only when the result runs on the main thread. Reading it on the worker
// and posting to the owner itself would leave a window in which the owner could be destroyed
// between the check and the post.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <utility>

// Runs `work()` on the main thread when its event loop gets to it, if the owner still exists
// then. Any thread; the owner must live on the main thread.
template <class Owner, class Work>
void postToOwner(const QPointer<Owner>& owner, Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return;  // the process is ending: nobody is left to take the result
    }
    QMetaObject::invokeMethod(
        application,
        [owner, work = std::move(work)]() mutable {
            if (owner) {
                work();
            }
        },
        Qt::QueuedConnection);
}

// As postToOwner, and only while the owner's request counter `current` still holds the
// `generation` the work was started for. Any thread.
template <class Owner, class Work>
void postIfCurrent(const QPointer<Owner>& owner, std::uint64_t Owner::*current,
                   std::uint64_t generation, Work work) {
    postToOwner(owner, [owner, current, generation, work = std::move(work)]() mutable {
        if ((*owner).*current == generation) {
            work();
        }
    });
}
