// The dictation controller with the real inserter behind it: a finished dictation is pasted
// and the controller reports the inserter's own outcome.

#include "fakes/ControllerFakes.h"
#include "fakes/FakeAccessibility.h"
#include "insertion/TextInserter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// A text field ends as pasted and starts the watcher with the text and the front bundle id; a
// button ends as clipboardOnly and the result goes to the HUD.
TEST(TextInserterWithController, ADictationIsPastedAndTheRealOutcomeReported) {
    struct Case {
        const char* name;
        std::shared_ptr<FakeAxNode> focus;
        PasteOutcome outcome;
        const char* journalEntry;
    };
    const Case cases[] = {
        {"a text field", FakeAxNode::make("entry", "", true), PasteOutcome::pasted,
         "watcher.start(текст,org.gnome.gedit)"},
        {"a button", FakeAxNode::make("push button"), PasteOutcome::clipboardOnly,
         "hud.showResult(текст)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own rig with a fresh settings file, with auto-paste turned on.
        ControllerRig rig(
            QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
        rig.settings->setAutoPaste(true);
        FakeAccessibility ax;
        ax.focused = c.focus;
        RecordingKeyPoster keys;
        // Acts as the target application: a posted chord appends the clipboard's text to the
        // focused node, but only to a node with a value, so the button stays untouched and the
        // read-back sees no change.
        keys.onChord = [&](KeyChord) {
            if (c.focus->value) {
                *c.focus->value += rig.clipboard.plainText().value_or("");
            }
        };
        RecordingProcessRunner processes;
        // Delays of 0–1 ms keep the case fast; the child process timeout is 100 ms.
        TextInserter inserter({ax, rig.clipboard, keys, processes, rig.frontmost, *rig.settings},
                              {.tier1DelayMs = 0,
                               .keyGapMs = 0,
                               .afterTier1Ms = 1,
                               .afterTier2Ms = 1,
                               .tier1LateLookMs = 1,
                               .restoreDelayMs = 1,
                               .childTimeoutMs = 100,
                               .keyTool = TextInserter::KeyTool::xdotool});
        AppController& controller = rig.make(&inserter);

        // Pressing and releasing the hotkey records these samples; the test then finishes the
        // pending recognition with "текст" by hand.
        rig.recorder.samples = Samples(1600, 0.1f);
        rig.hotkeys.press();
        rig.hotkeys.release();
        auto& recognitions = rig.pendingRecognitions();
        ASSERT_TRUE(testenv::waitUntil([&] { return !recognitions.empty(); }));
        recognitions.front()("текст");

        // On a timeout the message shows the outcome actually reached.
        ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastPasteOutcome() == c.outcome; }))
            << toString(controller.lastPasteOutcome());
        EXPECT_TRUE(testenv::waitUntil([&] { return rig.journal.has(c.journalEntry); }));
        // A paste leaves the text in the field; otherwise it stays on the clipboard for the user.
        if (c.outcome == PasteOutcome::pasted) {
            EXPECT_EQ(c.focus->value, "текст");
        } else {
            EXPECT_EQ(rig.clipboard.plainText(), "текст");
        }
    }
}
