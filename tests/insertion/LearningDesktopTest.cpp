// Learning from an edit on a real desktop: a dictation is pasted into a real GTK field, the
// user types a correction there, the watcher reads it through AT-SPI and confirms a
// dictionary entry in the real database, and the next dictation comes out corrected.

#include "Common/DebugLog.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "fakes/ControllerFakes.h"
#include "fakes/StoresRig.h"
#include "insertion/TextChangeWatcher.h"
#include "insertion/TextInserter.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/QtProcessRunner.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"
#include "support/AtspiOnItsThread.h"
#include "support/DesktopSession.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

using testenv::TextFieldApp;
using Learned = TextChangeWatcher::LearnedCorrection;
using ::testing::ElementsAre;

namespace {

// The accessibility thread, counting the jobs it has finished.
class CountedJobs : public AccessibilityExecutor {
public:
    explicit CountedJobs(AccessibilityExecutor& inner) : inner_(inner) {}
    void post(std::function<void(Accessibility&)> job) override {
        inner_.post([job = std::move(job), finished = finished_](Accessibility& ax) {
            job(ax);
            ++*finished;
        });
    }
    bool synchronous() const override { return inner_.synchronous(); }
    int finished() const { return *finished_; }

private:
    AccessibilityExecutor& inner_;
    std::shared_ptr<std::atomic<int>> finished_ = std::make_shared<std::atomic<int>>(0);
};

struct LearningRig {
    X11FrontmostApplication frontmost;
    std::unique_ptr<AtspiThread> axThread = testenv::atspiThreadOnX11();
    AtspiThread& ax = *axThread;
    CountedJobs watcherJobs{ax};
    QtClipboard board;
    XTestKeyPoster keys;
    QtProcessRunner processes;
    StoresRig stores{Database::open(testenv::freshDir("learning") / "data.db").value()};
    ControllerRig& rig = stores.rig;
    TextInserter inserter{{ax, board, keys, processes, frontmost, *rig.settings}, {}};
    std::vector<std::vector<Learned>> toasts;
    TextChangeWatcher watcher{{watcherJobs, frontmost, stores.dictionary, *rig.settings,
                               [this](const std::vector<Learned>& l) { toasts.push_back(l); }}};

    LearningRig() {
        rig.realWatcher = &watcher;
        rig.make(&inserter);
    }

    AppController& controller() { return stores.controller(); }

    // One dictation whose recognised text is `recognised`, through to the end of the paste.
    void dictate(const std::string& recognised) {
        ASSERT_NO_FATAL_FAILURE(stores.recognise(recognised));
        // Each dictation here has its own text, so its record tells it from the one before.
        ASSERT_TRUE(testenv::waitUntil(
            [&] {
                return controller().lastResult() &&
                       controller().lastResult()->rawText == recognised &&
                       controller().lastPasteOutcome() == PasteOutcome::pasted;
            },
            std::chrono::seconds(20)))
            << "outcome " << toString(controller().lastPasteOutcome());
    }
};

}  // namespace

TEST(LearningDesktop, AnEditTypedAfterAPasteBecomesAnEntryThatTheNextDictationUses) {
    LearningRig r;
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(testenv::waitUntil([&] { return testenv::focusedProcess(r.ax) == app.pid(); }));
    testenv::LogCapture log;
    // What would leave the process for the system log, which other programs may read.
    std::mutex systemLogMutex;
    std::vector<std::string> systemLog;
    DebugLog::setSystemLogSink([&](std::string_view message) {
        const std::lock_guard lock(systemLogMutex);
        systemLog.emplace_back(message);
    });

    r.dictate("открой ворд");
    ASSERT_TRUE(app.waitForText("открой ворд"));
    // The watch begins once the accessibility thread has found the field.
    ASSERT_TRUE(testenv::waitUntil([&] { return r.watcher.watching(); }));
    // A person reads what was pasted before correcting it; the watcher's first poll finds it.
    const int beforePoll = r.watcherJobs.finished();
    ASSERT_TRUE(testenv::waitUntil([&] { return r.watcherJobs.finished() > beforePoll; }));
    testenv::runQueuedEvents();

    // The user corrects the last word by hand.
    const QProcessEnvironment env = testenv::sharedDesktop().environment();
    ASSERT_EQ(
        testenv::runProgram(
            "xdotool", {"key", "--delay", "60", "BackSpace", "BackSpace", "BackSpace", "BackSpace"},
            env),
        0);
    ASSERT_EQ(testenv::runProgram("xdotool", {"type", "--delay", "60", "Word"}, env), 0);
    ASSERT_TRUE(app.waitForText("открой Word"));

    ASSERT_TRUE(testenv::waitUntil([&] { return !r.stores.correctionStore.allOrdered().empty(); },
                                   std::chrono::seconds(15)))
        << "nothing learned";
    const std::vector<CorrectionEntry> entries = r.stores.correctionStore.allOrdered();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].wrong, "ворд");
    EXPECT_EQ(entries[0].right, "Word");
    EXPECT_EQ(entries[0].contextBefore, std::nullopt);
    EXPECT_EQ(entries[0].confirmedCount, 1);
    EXPECT_TRUE(isActive(entries[0], r.rig.settings->minConfirmedToApply()));
    EXPECT_THAT(r.toasts, ElementsAre(ElementsAre(Learned{"ворд", "Word"})));
    const auto lines = log.messages();
    EXPECT_THAT(lines, ::testing::Contains(std::string(testenv::supportlines::kWatcherLearned) +
                                           "1 — ворд→Word"));

    // The next dictation of the same words comes out corrected, and is pasted so.
    r.dictate(" открой ворд");
    EXPECT_EQ(r.controller().lastResult()->appliedText, " открой Word");
    ASSERT_EQ(r.controller().lastSubstitutions().size(), 1u);
    EXPECT_EQ(r.controller().lastSubstitutions()[0].right, "Word");
    EXPECT_TRUE(app.waitForText("открой Word открой Word"));
    EXPECT_EQ(r.stores.historyStore.recent().at(0).appliedText, " открой Word");

    // The dictated, pasted, typed and learned words stayed in the user's own log file.
    DebugLog::flush();
    DebugLog::setSystemLogSink(nullptr);
    const std::lock_guard lock(systemLogMutex);
    EXPECT_THAT(systemLog, ::testing::Contains(::testing::HasSubstr(
                               std::string(testenv::supportlines::kWatcherLearned) + "1")));
    for (const std::string& line : systemLog) {
        EXPECT_EQ(line.find("ворд"), std::string::npos) << line;
        EXPECT_EQ(line.find("Word"), std::string::npos) << line;
    }
}
