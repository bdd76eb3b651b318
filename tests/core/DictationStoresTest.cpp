// The controller with the real history and dictionary on a real database: what a dictation
// stores and applies, what a manual edit teaches, and the lifetime back-fill.

#include "core/AppController.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "fakes/ControllerFakes.h"
#include "fakes/StoresRig.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testenv::supportlines;

namespace {

// The stores' rig with a chain after the dictionary that changes words on its own, and a paste
// that always succeeds.
struct StoredDictations : StoresRig {
    StoredDictations()
        : StoredDictations(Database::open(testenv::freshDir("stores") / "data.db").value()) {}
    explicit StoredDictations(std::shared_ptr<Database> database) : StoresRig(std::move(database)) {
        rig.steps.normalizeNumbers = [](const std::string& t) {
            std::string out = t;
            for (std::size_t at; (at = out.find("1 000 000")) != std::string::npos;) {
                out.replace(at, 9, "1000000");
            }
            return out;
        };
        rig.make();
    }

    void dictate(const std::string& recognised) {
        ASSERT_NO_FATAL_FAILURE(recognise(recognised));
        ASSERT_TRUE(testenv::waitUntil([&] { return !rig.inserter.pending.empty(); }));
        auto pasted = std::move(rig.inserter.pending.front());
        rig.inserter.pending.pop_front();
        pasted(PasteOutcome::pasted);
        // Stored after the paste, on the history's own thread.
        ASSERT_TRUE(testenv::waitUntil([&] {
            return controller().lastResult() && controller().lastResult()->id.has_value();
        }));
    }

    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (const CorrectionEntry& e : correctionStore.allOrdered()) {
            out.push_back(e.wrong + "→" + e.right + "|" + e.contextBefore.value_or("-") + " " +
                          std::to_string(e.confirmedCount) + "/" + std::to_string(e.rejectedCount));
        }
        return out;
    }
};

}  // namespace

TEST(DictationStores, FinalizeAppliesTheDictionaryAndStoresTheRecord) {
    StoredDictations s;
    ASSERT_TRUE(s.correctionStore.addManual("ворд", "Word", std::nullopt).ok());
    s.dictate("открой ворд и кубернетис");
    ASSERT_TRUE(s.correctionStore.addManual("кубернетес", "Kubernetes", std::nullopt).ok());
    s.dictate("открой ворд и кубернетис");

    const std::vector<TranscriptionRecord> stored = s.historyStore.recent();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, s.controller().lastResult()->id);
    EXPECT_EQ(stored[0].rawText, "открой ворд и кубернетис");
    EXPECT_EQ(stored[0].appliedText, "открой Word и Kubernetes");
    EXPECT_EQ(stored[0].finalText, stored[0].appliedText);
    EXPECT_EQ(stored[1].appliedText, "открой Word и кубернетис");
    EXPECT_EQ(s.controller().lastSubstitutions().size(), 2u);
    EXPECT_TRUE(s.controller().lastSubstitutions()[1].fuzzy);
    EXPECT_EQ(s.rig.settings->totalSubstitutions(), 3);
    EXPECT_EQ(s.rig.settings->fuzzySubstitutions(), 1);
}

// No history file could be made: dictation goes on, only nothing is stored or learned.
TEST(DictationStores, WithTheDatabaseOffDictationStillPastesAndShowsItsResult) {
    StoredDictations s(nullptr);
    for (const PasteOutcome outcome : {PasteOutcome::pasted, PasteOutcome::failed}) {
        SCOPED_TRACE(std::string(toString(outcome)));
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return s.controller().state().kind == AppController::State::Kind::idle; }));
        s.rig.recorder.samples = Samples(16000, 0.1f);
        s.rig.hotkeys.press();
        s.rig.hotkeys.release();
        ASSERT_FALSE(s.rig.parakeet.pending.empty());
        auto done = std::move(s.rig.parakeet.pending.front());
        s.rig.parakeet.pending.pop_front();
        done("перевод 1 000 000 рублей");
        ASSERT_TRUE(testenv::waitUntil([&] { return !s.rig.inserter.pending.empty(); }));
        EXPECT_TRUE(s.rig.journal.has("inserter.paste(перевод 1000000 рублей)"));
        auto pasted = std::move(s.rig.inserter.pending.front());
        s.rig.inserter.pending.pop_front();
        pasted(outcome);
        ASSERT_TRUE(
            testenv::waitUntil([&] { return s.controller().lastPasteOutcome() == outcome; }));
        ASSERT_TRUE(s.controller().lastResult());
        EXPECT_FALSE(s.controller().lastResult()->id.has_value());
    }
    // The failed paste still shows its text, so the user can copy it from the panel.
    EXPECT_TRUE(testenv::waitUntil(
        [&] { return s.rig.journal.has("hud.showResult(перевод 1000000 рублей)"); }));
    // An edit has nothing to be saved into, and teaches nothing; nothing breaks.
    s.controller().commitEdit(1, "перевод", "перевод", "перевод денег", {});
    EXPECT_THAT(s.entries(), IsEmpty());
    // The one-time back-fill of the lifetime totals waits for a history it can read.
    s.controller().bootstrap();
    EXPECT_FALSE(s.rig.settings->lifetimeStatsMigrated());
}

TEST(DictationStores, CommitEditLearnsOnlyWhatTheUserChanged) {
    StoredDictations s;
    s.dictate("перевод 1 000 000 рублей в ворд");
    const TranscriptionRecord record = *s.controller().lastResult();
    ASSERT_EQ(record.appliedText, "перевод 1000000 рублей в ворд");

    // Saving without an edit teaches nothing, though raw and final differ.
    s.controller().commitEdit(*record.id, record.rawText, record.appliedText, record.appliedText,
                              {});
    EXPECT_THAT(s.entries(), IsEmpty());

    s.controller().commitEdit(*record.id, record.rawText, record.appliedText,
                              "перевод 1000000 рублей в Word", {});
    EXPECT_THAT(s.entries(), ElementsAre("ворд→Word|в 1/0"));
    EXPECT_EQ(s.historyStore.recent().at(0).finalText, "перевод 1000000 рублей в Word");

    // The next dictation uses what was learned.
    s.dictate("в ворд");
    EXPECT_EQ(s.controller().lastResult()->appliedText, "в Word");
}

TEST(DictationStores, UndoingASubstitutionRejectsIt) {
    StoredDictations s;
    ASSERT_TRUE(s.correctionStore.addManual("сервис", "сервер", std::nullopt).ok());
    s.dictate("сервис упал");
    const TranscriptionRecord record = *s.controller().lastResult();
    ASSERT_EQ(record.appliedText, "сервер упал");
    s.controller().commitEdit(*record.id, record.rawText, record.appliedText, "сервис упал",
                              s.controller().lastSubstitutions());
    EXPECT_THAT(s.entries(), ElementsAre("сервис→сервер|- 3/1"));
}

TEST(DictationStores, TheLifetimeBackfillReadsTheStoredHistory) {
    StoredDictations s;
    TranscriptionRecord r;
    r.appliedText = "Привет 👍🏽";
    r.durationSeconds = 2.5;
    r.processingMs = 400;
    r.createdAt = TranscriptionRecord::Clock::time_point(std::chrono::seconds(1'700'000'000));
    ASSERT_TRUE(s.historyStore.add(r).ok());
    r.appliedText = "ещё";
    r.createdAt += std::chrono::hours(1);
    ASSERT_TRUE(s.historyStore.add(r).ok());

    s.controller().bootstrap();
    EXPECT_EQ(s.rig.settings->lifetimeRecordsCount(), 2);
    EXPECT_EQ(s.rig.settings->lifetimeCharactersCount(), 11);
    EXPECT_DOUBLE_EQ(s.rig.settings->lifetimeAudioSeconds(), 5.0);
    EXPECT_EQ(s.rig.settings->lifetimeProcessingMs(), 800);
    EXPECT_DOUBLE_EQ(s.rig.settings->firstRecordAt(), 1'700'000'000.0);
}

// A page reading the history holds the database's one lock; the dictation must not wait for
// it: the text is pasted and the controller done while the record waits to be stored.
TEST(DictationStores, APasteDoesNotWaitForTheHistoryLock) {
    StoredDictations s;
    ASSERT_TRUE(s.correctionStore.addManual("ворд", "Word", std::nullopt).ok());
    // The first dictation reads the dictionary; the next ones keep what it read.
    s.dictate("первая");
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return s.controller().state().kind == AppController::State::Kind::idle; }));
    std::timed_mutex gate;
    std::unique_lock held(gate);
    std::atomic<bool> reading = false;
    std::thread page([&] {
        (void)s.db->read([&](Connection&) -> DbResult<void> {
            reading = true;
            // Bounded, so that a controller that does wait fails this test instead of hanging.
            if (gate.try_lock_for(std::chrono::seconds(10))) {
                gate.unlock();
            }
            return {};
        });
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return reading.load(); }));

    s.rig.recorder.samples = Samples(16000, 0.1f);
    s.rig.hotkeys.press();
    s.rig.hotkeys.release();
    ASSERT_FALSE(s.rig.parakeet.pending.empty());
    s.rig.parakeet.pending.front()("открой ворд");
    ASSERT_TRUE(testenv::waitUntil([&] { return !s.rig.inserter.pending.empty(); }));
    EXPECT_TRUE(s.rig.journal.has("inserter.paste(открой Word)"));
    s.rig.inserter.pending.front()(PasteOutcome::failed);
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return s.controller().lastPasteOutcome() == PasteOutcome::failed; }));
    testenv::runQueuedEvents();
    EXPECT_EQ(s.controller().lastResult()->id, std::nullopt);
    EXPECT_FALSE(s.rig.journal.has("hud.showResult(открой Word)"));

    held.unlock();
    page.join();
    ASSERT_TRUE(testenv::waitUntil([&] { return s.controller().lastResult()->id.has_value(); }));
    const std::vector<TranscriptionRecord> stored = s.historyStore.recent();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, s.controller().lastResult()->id);
    EXPECT_EQ(stored[0].finalText, "открой Word");
    // A paste that failed shows the panel, once its record can be edited.
    EXPECT_TRUE(
        testenv::waitUntil([&] { return s.rig.journal.has("hud.showResult(открой Word)"); }));
}

// A dictation applies the dictionary on the main thread: reading and indexing it there, after
// a correction was learned, would hold up the paste (and wait for a page's read).
TEST(DictationStores, TheDictionaryIsIndexedAheadAtStartAndAfterEachLearnedCorrection) {
    StoredDictations s;
    EXPECT_TRUE(testenv::waitUntil([&] { return s.dictionary.indexPrepared(); }))
        << "the dictionary found at start";
    struct Case {
        const char* name;
        std::function<bool()> learn;
        std::string recognised;
        std::string pasted;
    };
    const Case cases[] = {
        {"a confirmation", [&] { return s.dictionary.recordConfirmation("ворд", "Word", {}); },
         "открой ворд", "открой Word"},
        // Two rejections outweigh the confirmation: the entry no longer applies.
        {"rejections",
         [&] {
             return s.dictionary.recordRejection("ворд", "Word", {}) &&
                    s.dictionary.recordRejection("ворд", "Word", {});
         },
         "открой ворд", "открой ворд"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.learn());
        ASSERT_TRUE(testenv::waitUntil([&] { return s.dictionary.indexPrepared(); }));

        std::timed_mutex gate;
        std::unique_lock held(gate);
        std::atomic<bool> reading = false;
        std::atomic<bool> released = false;
        std::thread page([&] {
            (void)s.db->read([&](Connection&) -> DbResult<void> {
                reading = true;
                // Bounded, so that a dictation that does read the store fails instead of hanging.
                if (gate.try_lock_for(std::chrono::seconds(5))) {
                    gate.unlock();
                }
                released = true;
                return {};
            });
        });
        ASSERT_TRUE(testenv::waitUntil([&] { return reading.load(); }));
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return s.controller().state().kind == AppController::State::Kind::idle; }));
        s.rig.hotkeys.press();
        s.rig.hotkeys.release();
        ASSERT_FALSE(s.rig.parakeet.pending.empty());
        auto done = std::move(s.rig.parakeet.pending.front());
        s.rig.parakeet.pending.pop_front();
        done(c.recognised);
        ASSERT_TRUE(testenv::waitUntil([&] { return !s.rig.inserter.pending.empty(); }));
        EXPECT_FALSE(released.load()) << "the dictation waited for the dictionary to be read";
        EXPECT_TRUE(s.rig.journal.has("inserter.paste(" + c.pasted + ")"));
        held.unlock();
        page.join();
        s.rig.inserter.pending.front()(PasteOutcome::pasted);
        s.rig.inserter.pending.pop_front();
        ASSERT_TRUE(testenv::waitUntil([&] {
            return s.controller().lastResult() && s.controller().lastResult()->id.has_value();
        }));
    }
}

// Records handed over just before the service ends are still stored, each once, in order.
TEST(DictationStores, TheHistoryServiceStoresWhatIsQueuedBeforeItEnds) {
    auto db = Database::open(testenv::freshDir("queued") / "data.db").value();
    HistoryStore historyStore(db);
    std::vector<std::optional<std::int64_t>> ids;
    std::mutex idsMutex;
    {
        HistoryService history(historyStore);
        for (int i = 0; i < 5; ++i) {
            TranscriptionRecord r;
            r.finalText = "запись " + std::to_string(i);
            r.createdAt = TranscriptionRecord::Clock::time_point{} + std::chrono::hours(i + 1);
            history.addInBackground(r, [&](std::optional<std::int64_t> id) {
                const std::lock_guard lock(idsMutex);
                ids.push_back(id);
            });
        }
    }
    ASSERT_EQ(ids.size(), 5u);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        ASSERT_TRUE(ids[i] && ids[i - 1]);
        EXPECT_GT(*ids[i], *ids[i - 1]);
    }
    const std::vector<TranscriptionRecord> stored = historyStore.recent();
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored.front().finalText, "запись 4");
    EXPECT_EQ(stored.back().finalText, "запись 0");
}

TEST(DictationStores, StorageFailuresAreLoggedAndAnsweredPlainly) {
    // A database without the tables: every write fails.
    auto db = Database::open(testenv::freshDir("broken") / "data.db", {}).value();
    HistoryStore historyStore(db);
    CorrectionStore correctionStore(db);
    AppSettings settings(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    HistoryService history(historyStore);
    DictionaryService dictionary(correctionStore, settings);
    testenv::LogCapture log;

    EXPECT_EQ(history.add(TranscriptionRecord{}), std::nullopt);
    EXPECT_FALSE(history.updateFinal(3, "x"));
    EXPECT_EQ(history.stats(), HistoryStats{});
    EXPECT_FALSE(dictionary.recordConfirmation("ворд", "Word", std::nullopt));
    EXPECT_FALSE(dictionary.recordRejection("ворд", "Word", std::nullopt));
    // A dictionary that cannot be read is an empty one.
    EXPECT_EQ(dictionary.apply("открой ворд"), (ApplyResult{"открой ворд", {}}));
    EXPECT_THAT(log.messages(),
                ElementsAre(std::string(kHistoryRecordNotStored) + "no such table: transcriptions",
                            std::string(kHistoryFinalTextNotStored) +
                                "3 not stored: no such table: transcriptions",
                            std::string(kDictionaryConfirmationNotStored) +
                                "ворд→Word not stored: no such table: corrections",
                            std::string(kDictionaryRejectionNotStored) +
                                "ворд→Word not stored: no such table: corrections"));
}
