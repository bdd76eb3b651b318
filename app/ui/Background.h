#pragma once

// Work that must not hold up the main thread (database reads, folder sizes, file import)
// runs on the global thread pool; its result comes back to the main thread. Call from the
// main thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Runs `work` on a pool thread, then `done(result)` on the main thread, unless `receiver` has
// been destroyed by then. `work` must not touch widgets or other main-thread objects; both
// callables must be copyable.
template <class Work, class Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    using Value = std::invoke_result_t<Work&>;
    // The guard is made and read on the main thread only, where the receiver also dies, so
    // checking it there cannot race with the destruction.
    auto deliver = std::make_shared<std::function<void(Value&)>>(
        [guard = QPointer<QObject>(receiver), done = std::move(done)](Value& value) mutable {
            if (guard) {
                done(std::move(value));
            }
        });
    QThreadPool::globalInstance()->start([work = std::move(work), deliver]() mutable {
        auto value = std::make_shared<Value>(work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [deliver, value] { (*deliver)(*value); },
            Qt::QueuedConnection);
    });
}
