// The paste and the edit watch with their accessibility calls on the real accessibility thread,
// over a fake service whose focus lookup (the walk that can take seconds in a slow application)
// waits until the test lets it go.

#include "fakes/ControllerFakes.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakePlatform.h"
#include "insertion/TextChangeWatcher.h"
#include "insertion/TextInserter.h"
#include "platform/linux/AtspiThread.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// What the test and the held walk share across the two threads.
struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> walks{0};
    std::atomic<int> interrupts{0};
    std::atomic<bool> walkedOnMainThread{false};
    std::thread::id mainThread = std::this_thread::get_id();

    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
    // Bounded, so that a walk wrongly run on the main thread fails the test instead of
    // hanging it.
    void wait() {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(8), [this] { return open; });
    }
};

class HeldAccessibility : public FakeAccessibility {
public:
    explicit HeldAccessibility(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}

    AxResult<AxElement> focusedElement() override {
        if (std::this_thread::get_id() == hold_->mainThread) {
            hold_->walkedOnMainThread = true;
        }
        ++hold_->walks;
        hold_->wait();
        return FakeAccessibility::focusedElement();
    }
    // As the real service does, a walk in progress gives up.
    void interrupt() override {
        ++hold_->interrupts;
        hold_->release();
    }

private:
    std::shared_ptr<Hold> hold_;
};

const ClipboardItem kUserClipboard = {{kPlainTextType, "скопировано"}};

struct ThreadRig {
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    std::shared_ptr<FakeAxNode> field = FakeAxNode::make("text", "Было: ", true);
    MemoryClipboard board;
    RecordingKeyPoster keys;
    RecordingProcessRunner processes;
    FakeFrontmost frontmost;
    AppSettings settings{
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())};
    Journal journal;
    FakeCorrections corrections{journal};
    std::unique_ptr<AtspiThread> thread = std::make_unique<AtspiThread>(AtspiThread::Setup{
        .backend = [hold = hold,
                    field = field](FrontmostApplication&) -> std::unique_ptr<Accessibility> {
            auto ax = std::make_unique<HeldAccessibility>(hold);
            ax->focused = field;
            return ax;
        },
        .frontmost = {},
        .followActivation = false,
    });
    std::unique_ptr<TextInserter> inserter = std::make_unique<TextInserter>(
        TextInserter::Services{*thread, board, keys, processes, frontmost, settings},
        TextInserter::Options{.tier1DelayMs = 0,
                              .keyGapMs = 0,
                              .afterTier1Ms = 1,
                              .afterTier2Ms = 1,
                              .tier1LateLookMs = 1,
                              .restoreDelayMs = 1});
    TextChangeWatcher watcher{{*thread, frontmost, corrections, settings, {}}};

    ThreadRig() {
        board.items = {kUserClipboard};
        // The field pastes the clipboard on Control-V.
        keys.onChord = [this](KeyChord chord) {
            if (chord == KeyChord::controlV && field->value) {
                *field->value += board.plainText().value_or("");
            }
        };
    }

    // Both a timer and an event posted to the main thread get their turn.
    static bool mainThreadServesEvents() {
        bool timerFired = false;
        bool postedRan = false;
        QTimer::singleShot(20, QCoreApplication::instance(), [&] { timerFired = true; });
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { postedRan = true; }, Qt::QueuedConnection);
        return testenv::waitUntil([&] { return timerFired && postedRan; }, std::chrono::seconds(3));
    }

    // Every job posted before this one has run, and what those jobs posted back to the main
    // thread has been delivered.
    void settle() {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        thread->post([ran](Accessibility&) { *ran = true; });
        ASSERT_TRUE(testenv::waitUntil([&] { return ran->load(); }));
        testenv::runQueuedEvents();
    }
};

}  // namespace

TEST(AccessibilityThread, APasteWaitsForAHeldWalkWhileTheMainThreadKeepsServingEvents) {
    ThreadRig rig;
    std::optional<PasteOutcome> outcome;
    rig.inserter->paste("Привет", [&](PasteOutcome o) { outcome = o; });
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.hold->walks > 0; }));

    EXPECT_TRUE(ThreadRig::mainThreadServesEvents());
    EXPECT_FALSE(rig.hold->walkedOnMainThread);
    // Nothing after the walk has happened yet.
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(rig.keys.chords.empty());

    rig.hold->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "Было: Привет");
    EXPECT_EQ(rig.keys.chords, std::vector<KeyChord>{KeyChord::controlV});
    EXPECT_EQ(rig.board.items, std::vector<ClipboardItem>{kUserClipboard});
}

TEST(AccessibilityThread, AWatchStartsOnceItsHeldWalkEndsUnlessItWasStoppedMeanwhile) {
    for (const bool stopMeanwhile : {false, true}) {
        SCOPED_TRACE(stopMeanwhile ? "stopped meanwhile" : "left alone");
        ThreadRig rig;
        rig.watcher.startWatching("Привет", std::nullopt);
        ASSERT_TRUE(testenv::waitUntil([&] { return rig.hold->walks > 0; }));
        EXPECT_TRUE(ThreadRig::mainThreadServesEvents());
        EXPECT_FALSE(rig.watcher.watching());

        if (stopMeanwhile) {
            rig.watcher.stopWatching();
        }
        rig.hold->release();
        rig.settle();
        EXPECT_EQ(rig.watcher.watching(), !stopMeanwhile);
    }
}

TEST(AccessibilityThread, ShuttingDownDuringAHeldWalkEndsItAndDropsWhatWasStillToCome) {
    ThreadRig rig;
    bool done = false;
    rig.inserter->paste("Привет", [&](PasteOutcome) { done = true; });
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.hold->walks > 0; }));
    auto laterJobRan = std::make_shared<std::atomic<bool>>(false);
    rig.thread->post([laterJobRan](Accessibility&) { *laterJobRan = true; });

    // As in the application: the owner goes first, then the thread.
    rig.inserter.reset();
    rig.thread.reset();
    testenv::runQueuedEvents();

    EXPECT_EQ(rig.hold->interrupts, 1);
    EXPECT_FALSE(*laterJobRan);
    EXPECT_FALSE(done);
    EXPECT_TRUE(rig.keys.chords.empty());
}

namespace {

// An active application that the test changes from the main thread while the accessibility
// thread reads it.
struct SharedActive {
    std::mutex mutex;
    std::optional<ApplicationInfo> app;

    void set(ApplicationInfo info) {
        std::lock_guard lock(mutex);
        app = std::move(info);
    }
};

class SharedFrontmost : public FrontmostApplication {
public:
    explicit SharedFrontmost(std::shared_ptr<SharedActive> active) : active_(std::move(active)) {}
    std::optional<ApplicationInfo> current() override {
        std::lock_guard lock(active_->mutex);
        return active_->app;
    }

private:
    std::shared_ptr<SharedActive> active_;
};

}  // namespace

TEST(AccessibilityThread, TheActiveApplicationIsAnsweredAtOnceFromTheThreadsLastLook) {
    const ApplicationInfo editor{"gedit", 4242, "org.gnome.gedit"};
    const ApplicationInfo terminal{"kitty", 77, "kitty"};
    auto active = std::make_shared<SharedActive>();
    active->set(editor);
    auto hold = std::make_shared<Hold>();
    AtspiThread thread({
        .backend = [hold](FrontmostApplication&) -> std::unique_ptr<Accessibility> {
            return std::make_unique<HeldAccessibility>(hold);
        },
        .frontmost = [active] { return std::make_unique<SharedFrontmost>(active); },
        .followActivation = false,
    });
    const std::unique_ptr<FrontmostApplication> front = thread.activeApplication();
    EXPECT_TRUE(testenv::waitUntil([&] { return front->current() == editor; }));

    // While the thread is held in a walk, the question still gets the last answer at once.
    thread.post([](Accessibility& ax) { (void)ax.focusedElement(); });
    ASSERT_TRUE(testenv::waitUntil([&] { return hold->walks > 0; }));
    active->set(terminal);
    EXPECT_EQ(front->current(), editor);

    hold->release();
    EXPECT_TRUE(testenv::waitUntil([&] { return front->current() == terminal; }));
}
