// A worker's result reaches its owner on the main thread, or nobody: never a destroyed owner
// and never an answer that a newer request has overtaken.

#include "core/OwnerThread.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

class Owner : public QObject {
public:
    std::uint64_t generation = 0;
    int received = 0;
    bool onMainThread = true;
};

}  // namespace

TEST(OwnerThread, ResultRunsOnTheOwnersThreadOnlyWhileItsGenerationIsCurrent) {
    struct Case {
        const char* name;
        std::uint64_t postedFor;
        std::uint64_t currentWhenDelivered;
        bool deleteOwner;
        bool runs;
    };
    for (const Case& c : {Case{"current", 3, 3, false, true},
                          Case{"overtaken by a newer request", 3, 4, false, false},
                          Case{"owner gone", 3, 3, true, false}}) {
        SCOPED_TRACE(c.name);
        auto* owner = new Owner;
        owner->generation = c.postedFor;
        QPointer<Owner> self(owner);
        bool ran = false;
        std::thread worker([&] {
            postIfCurrent(self, &Owner::generation, c.postedFor, [&] {
                ran = true;
                owner->onMainThread = QThread::currentThread() == qApp->thread();
            });
        });
        worker.join();
        EXPECT_FALSE(ran) << "a posted result must wait for the owner's event loop";
        owner->generation = c.currentWhenDelivered;
        if (c.deleteOwner) {
            delete owner;
        }
        testenv::runQueuedEvents();
        EXPECT_EQ(ran, c.runs);
        if (!c.deleteOwner) {
            EXPECT_TRUE(owner->onMainThread);
            delete owner;
        }
    }
}

// Workers keep posting while the owner is destroyed on the main thread. A hand-off that looked
// at the owner on the worker and then posted to it would, now and then, post to freed memory
// (the address sanitizer stops the test there); here every result after the destruction is
// dropped.
TEST(OwnerThread, OwnerDestroyedWhileResultsAreInFlight) {
    for (int round = 0; round < 20; ++round) {
        auto* owner = new Owner;
        QPointer<Owner> self(owner);
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&, self] {
                while (!stop.load(std::memory_order_relaxed)) {
                    postToOwner(self, [self] { ++self->received; });
                    posted.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // Let some results through before the owner goes, so that deliveries and the
        // destruction interleave with posts on their way.
        ASSERT_TRUE(testenv::waitUntil([&] {
            QCoreApplication::processEvents();
            return owner->received > 100;
        }));
        delete owner;
        const int postedAtDestruction = posted.load();
        // Posts keep coming, and what was on its way is handed on meanwhile.
        ASSERT_TRUE(testenv::waitUntil([&] { return posted.load() > postedAtDestruction + 100; }));
        stop = true;
        for (std::thread& worker : workers) {
            worker.join();
        }
        EXPECT_GT(posted.load(), postedAtDestruction) << "no post raced the destruction";
        testenv::runQueuedEvents();
        EXPECT_TRUE(self.isNull());
    }
}
