#pragma once

// The controller over its fakes, but with the real history and dictionary on a database of its
// own: what a dictation stores, applies and teaches lands in real tables. Header only; main
// thread.

#include "core/AppController.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "fakes/ControllerFakes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

struct StoresRig {
    // A null database: history and dictionary are off, as when no file could be made. The
    // caller finishes `rig` (its steps, its inserter) and makes it.
    explicit StoresRig(std::shared_ptr<Database> database) : db(std::move(database)) {
        rig.realApplier = &dictionary;
        rig.realHistory = &history;
        rig.realCorrections = &dictionary;
        rig.learn = DictionaryService::learner();
    }

    AppController& controller() { return *rig.controller; }

    // Holds and releases the hotkey once the last dictation is back to idle, and has the
    // recogniser answer `recognised`.
    void recognise(const std::string& recognised) {
        // A press counts only once the previous dictation is back to idle.
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return controller().state().kind == AppController::State::Kind::idle; }));
        rig.recorder.samples = Samples(16000, 0.1f);
        rig.hotkeys.press();
        rig.hotkeys.release();
        ASSERT_EQ(rig.parakeet.pending.size(), 1u);
        auto done = std::move(rig.parakeet.pending.front());
        rig.parakeet.pending.pop_front();
        done(recognised);
    }

    std::shared_ptr<Database> db;
    HistoryStore historyStore{db};
    CorrectionStore correctionStore{db};
    ControllerRig rig{
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())};
    HistoryService history{historyStore};
    DictionaryService dictionary{correctionStore, *rig.settings};
};
