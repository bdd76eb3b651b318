/*
 * Tests drive a HotkeyMonitor through fake key-event monitors and fake keyboard locks, and record
 * each press and release callback as a string in HotkeyRig::fired. A parameterized suite feeds
 * sequences of modifier changes and expects one press and one release per hold of the watched key,
 * whichever monitor reports it. The other tests check several behaviours. Callbacks are queued to
 * the main thread and run only once queued events are processed. Restarting or stopping replaces
 * or removes both monitors and forgets a held key. Further tests cover the Right Ctrl fallback for
 * Fn, running without a global monitor, and ignoring the program's own posted keys. The last tests
 * check that Caps Lock is switched back off only after a Caps Lock dictation.
 */
#include "core/HotkeyMonitor.h"
#include "fakes/KeyFakes.h"
#include "platform/OwnKeyPosting.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThread>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The fakes are declared before the HotkeyMonitor, which is built from them, so they are
// constructed first and destroyed after it.
struct HotkeyRig {
    // Holds the fake global and local monitors. Tests inject key events through modifiersChanged,
    // set the access level and Fn reporting on it, and count installed monitors.
    FakeKeyEventMonitors monitors;
    // Caps Lock state and a count of how often the monitor released the lock.
    FakeKeyboardLocks locks;
    HotkeyMonitor hotkey{monitors, &locks};
    // Order of callbacks as they actually ran, so a missing, doubled or swapped transition shows
    // in the comparison.
    std::vector<std::string> fired;

    // Default handlers. A test may replace them with its own through a second setHandlers call.
    HotkeyRig() {
        hotkey.setHandlers([this] { fired.push_back("press"); },
                           [this] { fired.push_back("release"); });
    }
    // Lets the queued callbacks run.
    void settle() { testenv::runQueuedEvents(); }
};

// One key event: which key, pressed or released, and through which monitor.
struct Step {
    // The code of the key that changed, matched against the watched key code rather than against
    // modifier flags.
    std::uint32_t keyCode;
    bool down;
    // False sends the event through the local monitor instead of the global one.
    bool global = true;
};

// One scenario. name becomes the test's name suffix, kind is passed to start, and fired is the
// exact expected callback list.
struct SequenceCase {
    const char* name;
    HotkeyKind kind;
    // Whether the fake keyboard reports an Fn key, which decides between Fn and Right Ctrl for
    // HotkeyKind::fn.
    bool fnReported;
    std::vector<Step> steps;
    std::vector<std::string> fired;
};

class HotkeySequence : public ::testing::TestWithParam<SequenceCase> {};

// fnReported is set before start because start picks the watched key from it. Modifier flags are
// left at 0, so only key codes and direction matter here.
TEST_P(HotkeySequence, FiresEachTransitionOnce) {
    HotkeyRig rig;
    rig.monitors.fnReported = GetParam().fnReported;
    rig.hotkey.start(GetParam().kind);
    for (const Step& step : GetParam().steps) {
        rig.monitors.modifiersChanged(step.keyCode, step.down, 0, step.global);
    }
    // The callbacks are queued, so nothing is in fired until the queued events run.
    rig.settle();
    EXPECT_THAT(rig.fired, ElementsAreArray(GetParam().fired));
}

using namespace LinuxKey;

// The lambda names each instance after SequenceCase::name, so the names must be unique valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotkeySequence,
    ::testing::Values(
        SequenceCase{"RightAltDownUp",
                     HotkeyKind::rightOption,
                     false,
                     {{rightAlt, true}, {rightAlt, false}},
                     {"press", "release"}},
        SequenceCase{"RepeatedDownsOnePress",
                     HotkeyKind::rightOption,
                     false,
                     {{rightAlt, true}, {rightAlt, true}, {rightAlt, true}, {rightAlt, false}},
                     {"press", "release"}},
        SequenceCase{"LeftAltIgnored",
                     HotkeyKind::rightOption,
                     false,
                     {{leftAlt, true}, {leftAlt, false}},
                     {}},
        // Left Alt held throughout: Right Alt's own release still ends the dictation.
        SequenceCase{"OtherAltHeldDoesNotSwallowRelease",
                     HotkeyKind::rightOption,
                     false,
                     {{leftAlt, true}, {rightAlt, true}, {rightAlt, false}, {leftAlt, false}},
                     {"press", "release"}},
        // The same key seen by the global and the local monitor is one press.
        SequenceCase{"GlobalAndLocalTogether",
                     HotkeyKind::capsLock,
                     false,
                     {{capsLock, true},
                      {capsLock, true, false},
                      {capsLock, false},
                      {capsLock, false, false}},
                     {"press", "release"}},
        SequenceCase{
            "ReleaseWithoutPressIgnored", HotkeyKind::capsLock, false, {{capsLock, false}}, {}},
        SequenceCase{"FnIsRightCtrlWithoutAnFnKey",
                     HotkeyKind::fn,
                     false,
                     {{fn, true}, {fn, false}, {rightCtrl, true}, {rightCtrl, false}},
                     {"press", "release"}},
        SequenceCase{"FnIsFnWhereReported",
                     HotkeyKind::fn,
                     true,
                     {{rightCtrl, true}, {rightCtrl, false}, {fn, true}, {fn, false}},
                     {"press", "release"}},
        // The desktop's hold-to-talk shortcut stands for whatever key the user bound.
        SequenceCase{"PortalShortcut",
                     HotkeyKind::capsLock,
                     false,
                     {{holdToTalkShortcut, true}, {holdToTalkShortcut, false}},
                     {"press", "release"}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// The held state changes inside the event handler, but neither handler runs there. Both run later,
// on the application's thread, once events are settled.
TEST(HotkeyMonitor, CallbacksArriveAfterTheHandlerOnTheMainThread) {
    HotkeyRig rig;
    std::vector<bool> onMainThread;
    rig.hotkey.setHandlers(
        [&] {
            onMainThread.push_back(QThread::currentThread() ==
                                   QCoreApplication::instance()->thread());
        },
        [&] {
            onMainThread.push_back(QThread::currentThread() ==
                                   QCoreApplication::instance()->thread());
        });
    rig.hotkey.start(HotkeyKind::rightOption);
    rig.monitors.modifiersChanged(rightAlt, true);
    // isDown already reflects the press even though the callback has not run yet.
    EXPECT_TRUE(rig.hotkey.isDown());
    EXPECT_THAT(onMainThread, IsEmpty())
        << "the press must be queued, not called inside the event handler";
    rig.monitors.modifiersChanged(rightAlt, false);
    rig.settle();
    EXPECT_THAT(onMainThread, ElementsAre(true, true));
}

// Restarting with another kind while Right Alt is held drops the held state. The later Right Alt
// release matches nothing, so the earlier press is never followed by a release.
TEST(HotkeyMonitor, ChangingTheKeyWhileHeldFiresNoRelease) {
    HotkeyRig rig;
    rig.hotkey.start(HotkeyKind::rightOption);
    rig.monitors.modifiersChanged(rightAlt, true);
    rig.hotkey.start(HotkeyKind::capsLock);
    EXPECT_FALSE(rig.hotkey.isDown());
    rig.monitors.modifiersChanged(rightAlt, false);
    rig.settle();
    EXPECT_THAT(rig.fired, ElementsAre("press"));
    // Two monitors remain after the restart, which shows that start removes the previous pair
    // before installing new ones.
    EXPECT_EQ(rig.monitors.installed(), 2u)
        << "one global and one local monitor, the old ones removed";
}

// stop both forgets the held Caps Lock and uninstalls the one global and one local monitor that
// start installed.
TEST(HotkeyMonitor, StopRemovesBothMonitorsAndForgetsTheHeldKey) {
    HotkeyRig rig;
    rig.hotkey.start(HotkeyKind::capsLock);
    ASSERT_EQ(rig.monitors.globalFlags.size(), 1u);
    ASSERT_EQ(rig.monitors.localFlags.size(), 1u);
    rig.monitors.modifiersChanged(capsLock, true);
    rig.hotkey.stop();
    EXPECT_FALSE(rig.hotkey.isDown());
    EXPECT_EQ(rig.monitors.installed(), 0u);
}

// Without a reported Fn key, HotkeyKind::fn watches Right Ctrl, and start logs the key's name, its
// code and the monitor source.
TEST(HotkeyMonitor, WithoutAnFnKeyWatchesRightCtrlAndSaysWhichKeyAndSource) {
    HotkeyRig rig;
    testenv::LogCapture log;
    rig.hotkey.start(HotkeyKind::fn);
    EXPECT_EQ(rig.hotkey.watchedKeyCode(), rightCtrl);
    EXPECT_EQ(rig.hotkey.watchedKeyName(), "правый Ctrl (клавиатура не сообщает о клавише Fn)");
    // Another key carrying the Fn flag is not the watched key.
    rig.monitors.modifiersChanged(leftShift, true, ModifierFlag::shift | ModifierFlag::function);
    rig.settle();
    EXPECT_THAT(rig.fired, IsEmpty());
    rig.monitors.modifiersChanged(rightCtrl, true, ModifierFlag::control);
    rig.settle();
    EXPECT_THAT(rig.fired, ElementsAre("press"));
    EXPECT_THAT(
        log.messages(),
        ::testing::Contains(
            std::string(testenv::supportlines::kHotkeyWatching) +
            "правый Ctrl (клавиатура не сообщает о клавише Fn), key code 97, through fake"));
}

// With global access unavailable, canCreateEventTap is false and start logs the fallback. Events
// from the local monitor alone still give a full press and release.
TEST(HotkeyMonitor, WithoutAGlobalMonitorItRunsLocallyAndSaysSo) {
    HotkeyRig rig;
    rig.monitors.access = GlobalKeyAccess::unavailable;
    EXPECT_FALSE(rig.hotkey.canCreateEventTap());
    testenv::LogCapture log;
    rig.hotkey.start(HotkeyKind::rightOption);
    EXPECT_TRUE(log.contains(testenv::supportlines::kHotkeyNoGlobalSource));
    rig.monitors.modifiersChanged(rightAlt, true, 0, /*global=*/false);
    rig.monitors.modifiersChanged(rightAlt, false, 0, /*global=*/false);
    rig.settle();
    EXPECT_THAT(rig.fired, ElementsAre("press", "release"));
}

// The probe in canCreateEventTap installs no monitor. Degraded access still counts as possible,
// but start logs that access is degraded.
TEST(HotkeyMonitor, EventTapCheckLeavesNothingInstalledAndReportsDegradedAccess) {
    HotkeyRig rig;
    EXPECT_TRUE(rig.hotkey.canCreateEventTap());
    EXPECT_EQ(rig.monitors.installed(), 0u);

    rig.monitors.access = GlobalKeyAccess::degraded;
    EXPECT_TRUE(rig.hotkey.canCreateEventTap());
    testenv::LogCapture log;
    rig.hotkey.start(HotkeyKind::fn);
    EXPECT_TRUE(log.contains(testenv::supportlines::kHotkeyDegraded));
}

// Inside an OwnKeyPosting scope, events marked synthetic are dropped, while real events in the
// same scope still count.
TEST(HotkeyMonitor, IgnoresItsOwnPostedKeysButNotOtherPrograms) {
    HotkeyRig rig;
    rig.hotkey.start(HotkeyKind::capsLock);
    {
        OwnKeyPosting::Scope posting;
        rig.monitors.modifiersChanged(capsLock, true, 0, true, /*synthetic=*/true);
        rig.monitors.modifiersChanged(capsLock, false, 0, true, /*synthetic=*/true);
    }
    rig.settle();
    EXPECT_THAT(rig.fired, IsEmpty());

    // Typed keys count while Quillo posts; posted ones count once the grace time is over.
    {
        OwnKeyPosting::Scope posting;
        rig.monitors.modifiersChanged(capsLock, true);
    }
    // inProgress stays true for a grace time after the scope ends, so the test polls until it
    // clears before sending a synthetic release that must count.
    ASSERT_TRUE(testenv::waitUntil([] { return !OwnKeyPosting::inProgress(); }));
    rig.monitors.modifiersChanged(capsLock, false, 0, true, /*synthetic=*/true);
    rig.settle();
    EXPECT_THAT(rig.fired, ElementsAre("press", "release"));
}

// When Caps Lock is the hotkey, the lock is left on while the key is held. After the release it is
// switched off asynchronously, and a later recheck switches it off again if it came back. That
// makes two releases of the lock.
TEST(HotkeyMonitor, SwitchesCapsLockBackOffAfterACapsLockDictation) {
    HotkeyRig rig;
    rig.hotkey.start(HotkeyKind::capsLock);
    rig.locks.capsLock = true;  // the press toggled the lock on
    rig.monitors.modifiersChanged(capsLock, true);
    rig.settle();
    EXPECT_TRUE(rig.locks.capsLock) << "not while the key is held";
    rig.monitors.modifiersChanged(capsLock, false);
    ASSERT_TRUE(testenv::waitUntil([&] { return !rig.locks.capsLock; }));

    // The layout sets the lock again while handling the release: the second look clears it.
    rig.locks.capsLock = true;
    ASSERT_TRUE(testenv::waitUntil([&] { return !rig.locks.capsLock; }));
    EXPECT_EQ(rig.locks.releases, 2);
}

// With another hotkey, a lock the user turned on stays on, and no release of the lock is attempted
// at all.
TEST(HotkeyMonitor, LeavesCapsLockAloneForOtherKeys) {
    HotkeyRig rig;
    rig.hotkey.start(HotkeyKind::rightOption);
    rig.locks.capsLock = true;  // the user's own Caps Lock
    rig.monitors.modifiersChanged(rightAlt, true);
    rig.monitors.modifiersChanged(rightAlt, false);
    // A look at Caps Lock would be queued with the release; its later recheck follows only it.
    rig.settle();
    EXPECT_THAT(rig.fired, ElementsAre("press", "release"));
    EXPECT_TRUE(rig.locks.capsLock);
    EXPECT_EQ(rig.locks.releases, 0);
}

}  // namespace
