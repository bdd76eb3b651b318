// Start, stop and toggle: dictation driven by a desktop shortcut instead of the held key takes
// the same paths as a press and a release.

#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using State = AppController::State;

namespace {

// Each call makes a fresh directory, so every rig starts from its own empty settings file.
QString commandsSettingsFile() {
    return QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string());
}

}  // namespace

TEST(DictationCommands, ToggleTwiceRecordsThenRecognises) {
    ControllerRig rig(commandsSettingsFile());
    AppController& controller = rig.make();
    // The recorder is given audio, so the stop has samples to send to the recogniser.
    rig.recorder.samples = Samples(3200, 0.25f);

    // A toggle from idle starts recording and installs one global key monitor. The second toggle
    // stops it, hands the audio to the recogniser once, and removes the monitor.
    controller.toggleDictation();
    EXPECT_EQ(controller.state(), State::recording(0));
    EXPECT_EQ(rig.keyMonitors.globals.size(), 1u) << "Esc must cancel a toggled dictation too";

    controller.toggleDictation();
    EXPECT_EQ(controller.state(), State::transcribing());
    EXPECT_EQ(rig.journal.count("recorder.start"), 1u);
    EXPECT_EQ(rig.parakeet.pending.size(), 1u);
    EXPECT_TRUE(rig.keyMonitors.globals.empty());
}

TEST(DictationCommands, ToggleWhileRecognisingChangesNothing) {
    ControllerRig rig(commandsSettingsFile());
    AppController& controller = rig.make();
    controller.startDictation();
    controller.stopDictation();
    ASSERT_EQ(controller.state(), State::transcribing());

    // The whole journal is compared, so any call the toggle made would show up, not only a change
    // of state.
    const auto before = rig.journal.entries;
    controller.toggleDictation();
    EXPECT_EQ(controller.state(), State::transcribing());
    EXPECT_EQ(rig.journal.entries, before);
}

TEST(DictationCommands, StopWithoutARecordingBailsAndStartTwiceStartsOnce) {
    ControllerRig rig(commandsSettingsFile());
    AppController& controller = rig.make();
    // Stopping from idle neither stops the recorder nor sends anything to the recogniser.
    controller.stopDictation();
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_FALSE(rig.journal.has("recorder.stop"));
    EXPECT_TRUE(rig.parakeet.pending.empty());

    controller.startDictation();
    controller.startDictation();
    EXPECT_EQ(rig.journal.count("recorder.start"), 1u);
    // Cancel returns the controller to idle after exactly one recorder cancel.
    controller.cancelDictation();
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_EQ(rig.journal.count("recorder.cancel"), 1u);
}
