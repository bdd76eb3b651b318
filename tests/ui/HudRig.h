#pragma once

// What the tests of the floating panels share: a dictation rig on the controller's fakes whose
// HUD is the real one, so that each panel shows as a user meets it.

#include "core/AppController.h"
#include "core/TranscriberSelector.h"
#include "fakes/ControllerFakes.h"
#include "support/TestEnvironment.h"
#include "ui/HUDManager.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A dictation rig whose HUD is the real one.
struct HudRig {
    explicit HudRig(QString hotkey = QStringLiteral("правый Alt (AltGr)"))
        : rig(QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())),
          hotkey_(std::move(hotkey)) {}

    void make(HUDManager::Durations durations = {}) {
        hud = std::make_unique<HUDManager>(HUDManager::Services{
            .settings = *rig.settings,
            .engines = engines(),
            .hotkeyLabel = [this] { return hotkey_; },
            .downloadBytes = [this] { return bytes; },
            .openEditor = [this](const TranscriptionRecord& r) { opened.push_back(r); },
            .durations = durations,
        });
        rig.realHud = hud.get();
        rig.make();
        hud->setController(rig.controller.get());
    }
    const TranscriberSelector& engines() {
        if (!selector) {
            selector =
                std::make_unique<TranscriberSelector>(*rig.settings, rig.whisper, rig.parakeet);
        }
        return *selector;
    }
    AppController& controller() { return *rig.controller; }

    // A whole dictation up to the text handed on; with autoPaste on, the paste is answered
    // with `outcome`.
    void dictate(const std::string& text, std::optional<PasteOutcome> outcome = std::nullopt) {
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return controller().state() == AppController::State::idle(); }));
        rig.recorder.samples = Samples(1600, 0.1f);
        rig.hotkeys.press();
        rig.hotkeys.release();
        auto& pending = rig.pendingRecognitions();
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.pop_front();
        done(text);
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return controller().state() != AppController::State::transcribing(); }));
        if (outcome) {
            ASSERT_FALSE(rig.inserter.pending.empty());
            auto pasted = std::move(rig.inserter.pending.front());
            rig.inserter.pending.pop_front();
            pasted(*outcome);
            ASSERT_TRUE(
                testenv::waitUntil([&] { return controller().lastPasteOutcome() == *outcome; }));
        }
        // The record is stored, and only then handed to the result panel, by a post of its
        // own: the panel may still show the previous record when the outcome has changed.
        testenv::runQueuedEvents();
    }

    ControllerRig rig;
    std::unique_ptr<TranscriberSelector> selector;
    std::unique_ptr<HUDManager> hud;
    std::optional<std::int64_t> bytes = 652'000'000;
    std::vector<TranscriptionRecord> opened;

private:
    QString hotkey_;
};
