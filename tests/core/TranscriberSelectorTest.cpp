/*
 * Checks that the selector hands out the Parakeet or the Whisper fake according to the stored
 * engine setting, read again on every call. It also checks that it forwards model-state changes
 * only from the engine that is currently selected, and that it signals a switch only when the
 * engine setting itself changes. Each rig keeps its settings file in a fresh directory, so nothing
 * stored by an earlier test carries over.
 */
#include "core/TranscriberSelector.h"
#include "fakes/ControllerFakes.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// Fields are built in declaration order, so the journal and both fakes exist before the settings
// and the selector that take them by reference. Reordering the fields would hand the selector
// objects that are not yet constructed.
struct SelectorRig {
    SelectorRig()
        : settings(
              QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())),
          selector(settings, whisper, parakeet) {}
    Journal journal;
    FakeWhisper whisper{journal};
    FakeParakeet parakeet{journal};
    AppSettings settings;
    TranscriberSelector selector;
};

}  // namespace

TEST(TranscriberSelector, FollowsTheSettingAtEachCall) {
    struct Case {
        std::string stored;
        bool parakeet;
    };
    SelectorRig r;
    // The loop goes back to parakeet after two other values, so a choice cached from an earlier
    // call would show. An unknown stored value falls to the Whisper fake, just as sonabel does.
    for (const Case& c : {Case{"parakeet", true}, Case{"sonabel", false},
                          Case{"nonexistent", false}, Case{"parakeet", true}}) {
        r.settings.setSttEngineRaw(c.stored);
        ISpeechTranscriber* expected =
            c.parakeet ? static_cast<ISpeechTranscriber*>(&r.parakeet) : &r.whisper;
        EXPECT_EQ(&r.selector.selected(), expected) << c.stored;
    }
    r.parakeet.setState(ModelState::downloading(0.5));
    EXPECT_EQ(r.selector.state(), ModelState::downloading(0.5));
    r.settings.setSttEngine(STTEngine::sonabel);
    // After the switch, the state read is the Whisper fake's untouched one, not Parakeet's
    // download progress.
    EXPECT_EQ(r.selector.state(), ModelState::notLoaded());
}

TEST(TranscriberSelector, TellsOnlyTheSelectedEnginesStateAndEachSwitch) {
    SelectorRig r;  // Parakeet by default
    QSignalSpy states(&r.selector, &TranscriberSelector::stateChanged);
    QSignalSpy switches(&r.selector, &TranscriberSelector::selectionChanged);

    r.whisper.setState(ModelState::loading());
    EXPECT_EQ(states.size(), 0) << "Whisper is not selected";
    r.parakeet.setState(ModelState::error("нет сети"));
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0][0].value<ModelState>(), ModelState::error("нет сети"));

    r.settings.setSttEngine(STTEngine::sonabel);
    EXPECT_EQ(switches.size(), 1);
    // Parakeet is no longer selected, so only Whisper's ready state makes the second signal.
    r.parakeet.setState(ModelState::ready());
    r.whisper.setState(ModelState::ready());
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[1][0].value<ModelState>(), ModelState::ready());

    r.settings.setQuietMode(true);
    EXPECT_EQ(switches.size(), 1) << "another setting is no switch";
}
