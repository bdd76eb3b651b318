// The hold-to-talk key through the global-shortcuts portal, against a portal mocked with
// tests/support/desktop_portal.py on a private session bus.

#include "core/HotkeyMonitor.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "platform/linux/PortalShortcutSource.h"
#include "support/DesktopPortal.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <chrono>
#include <cstdlib>

using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

class PortalShortcut : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new testenv::PortalBus({"--no-remote-desktop"}); }
    static void TearDownTestSuite() { delete bus_; }

    void SetUp() override {
        ASSERT_TRUE(bus_->up());
        portal().setShortcutAnswer(0, QString(), false);
        portal().setShortcutsWithSession(false);
    }

    static bool press(bool down) {
        return portal().pressShortcut(PortalShortcutSource::kShortcutId, down) == 1;
    }

    // Hands on every signal the portal sent before its answer to the last press(): the bus
    // keeps one sender's messages in order, so the signal reached this process before the
    // answer did, and its delivery was queued to the main thread before anything queued now.
    static void deliverSentSignals() { testenv::runQueuedEvents(); }

    static testenv::DesktopPortal& portal() { return bus_->portal(); }

    static testenv::PortalBus* bus_;
};

testenv::PortalBus* PortalShortcut::bus_ = nullptr;

TEST_F(PortalShortcut, BoundShortcutDrivesPressAndReleaseOnce) {
    auto source = PortalShortcutSource::open();
    ASSERT_TRUE(source) << "the portal's GlobalShortcuts interface must be found";
    PortalShortcutSource* portal = source.get();
    LinuxKeyEventMonitors monitors(std::move(source));
    HotkeyMonitor hotkey(monitors, nullptr);
    std::vector<std::string> fired;
    hotkey.setHandlers([&] { fired.push_back("press"); }, [&] { fired.push_back("release"); });

    hotkey.start(HotkeyKind::capsLock);
    ASSERT_TRUE(testenv::waitUntil([&] { return portal->bound(); }));
    EXPECT_EQ(bus_->portal().callsOf("BindShortcuts").back(),
              std::string(PortalShortcutSource::kShortcutId) + "," +
                  PortalShortcutSource::kCancelShortcutId);
    // Keys named as the shortcut format names them, by keysym: a desktop binds no other name.
    EXPECT_EQ(bus_->portal().callsOf("BindShortcuts triggers").back(),
              std::string(PortalShortcutSource::kShortcutId) + "=Control_R," +
                  PortalShortcutSource::kCancelShortcutId + "=SHIFT+Escape");

    ASSERT_TRUE(press(true));
    ASSERT_TRUE(press(true));  // a desktop that repeats Activated while the key is held
    ASSERT_TRUE(testenv::waitUntil([&] { return fired.size() == 1; }));
    ASSERT_TRUE(press(false));
    ASSERT_TRUE(testenv::waitUntil([&] { return fired.size() == 2; }));
    // A second press from the repeat would have come before the release.
    EXPECT_THAT(fired, ElementsAre("press", "release"));

    // Stopped: the session is closed and later activations reach nobody here.
    hotkey.stop();
    press(true);
    press(false);
    deliverSentSignals();
    EXPECT_EQ(fired.size(), 2u);
}

}  // namespace

namespace {

// Key events as the source hands them on.
struct SeenEvents {
    std::vector<bool> downs;
    GlobalKeySource::Sink sink() {
        return [this](const KeyEvent& event) {
            if (event.keyCode == LinuxKey::holdToTalkShortcut) {
                downs.push_back(event.down);
            }
        };
    }
};

TEST_F(PortalShortcut, TheApplicationIdIsRegisteredOnceBeforeAnyOtherPortalCall) {
    auto first = PortalShortcutSource::open();
    auto second = PortalShortcutSource::open();
    ASSERT_TRUE(first && second);
    SeenEvents seen;
    first->start(seen.sink());
    ASSERT_TRUE(testenv::waitUntil([&] { return first->bound(); }));

    const auto calls = portal().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(),
              std::make_pair(std::string("Register"), std::string("io.github.quillo.Quillo")));
    EXPECT_EQ(portal().callsOf("Register").size(), 1u)
        << "the portal refuses a second registration";
    first->stop();
}

TEST_F(PortalShortcut, ARepeatedActivatedIsOnePressAndALostDeactivatedEndsInTheTimeOut) {
    auto source = PortalShortcutSource::open(std::chrono::milliseconds(300));
    ASSERT_TRUE(source);
    SeenEvents seen;
    source->start(seen.sink());
    ASSERT_TRUE(testenv::waitUntil([&] { return source->bound(); }));

    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(press(true));
    ASSERT_TRUE(press(true));
    deliverSentSignals();
    EXPECT_THAT(seen.downs, ElementsAre(true)) << "the repeated Activated is no second press";

    // No Deactivated comes: the hold ends by itself, as a release.
    ASSERT_TRUE(
        testenv::waitUntil([&] { return seen.downs.size() == 2; }, std::chrono::seconds(3)));
    EXPECT_THAT(seen.downs, ElementsAre(true, false));
    // Qt's coarse timers may fire up to 5 % early; an early release would come at once.
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(270))
        << "the release is the time-out's, not an early one";

    // The late Deactivated changes nothing; the next press and release are whole again.
    ASSERT_TRUE(press(false));
    ASSERT_TRUE(press(true));
    ASSERT_TRUE(press(false));
    ASSERT_TRUE(testenv::waitUntil([&] { return seen.downs.size() == 4; }));
    // The second hold's time-out must not fire after its release: only its length can tell.
    testenv::spin(std::chrono::milliseconds(400));
    EXPECT_THAT(seen.downs, ElementsAre(true, false, true, false));
    source->stop();
}

TEST_F(PortalShortcut, QuillosOwnPasteChordDoesNotStartADictation) {
    auto source = PortalShortcutSource::open();
    ASSERT_TRUE(source);
    SeenEvents seen;
    source->start(seen.sink());
    ASSERT_TRUE(testenv::waitUntil([&] { return source->bound(); }));

    {
        // Plasma binds "Ctrl" for the right Ctrl: the Ctrl of Quillo's own Ctrl+V activates it.
        const OwnKeyPosting::Scope pasting;
        ASSERT_TRUE(press(true));
        ASSERT_TRUE(press(false));
        deliverSentSignals();
    }
    EXPECT_TRUE(seen.downs.empty());

    // The user's own press after the paste's keys are through is heard.
    ASSERT_TRUE(testenv::waitUntil([] { return !OwnKeyPosting::inProgress(); }));
    ASSERT_TRUE(press(true));
    ASSERT_TRUE(press(false));
    ASSERT_TRUE(testenv::waitUntil([&] { return seen.downs.size() == 2; }));
    EXPECT_THAT(seen.downs, ElementsAre(true, false));
    source->stop();
}

TEST_F(PortalShortcut, TheDesktopsAnswerDecidesWhetherTheKeyWorksAndHowItIsNamed) {
    using Binding = PortalShortcutSource::Binding;
    struct Case {
        const char* what;
        unsigned response;
        const char* trigger;
        bool described;
        bool withSession;
        Binding binding;
        GlobalKeyAccess access;
        std::string label;
    };
    const Case cases[] = {
        {"a key chosen", 0, "Ctrl+Alt+D", true, false, Binding::bound, GlobalKeyAccess::full,
         "Ctrl+Alt+D"},
        {"no descriptions at all", 0, "", false, false, Binding::bound, GlobalKeyAccess::full, ""},
        {"accepted without a key", 0, "", true, false, Binding::noKey, GlobalKeyAccess::unavailable,
         ""},
        {"the dialog cancelled", 1, "", false, false, Binding::declined,
         GlobalKeyAccess::unavailable, ""},
        // GNOME 43: the portal's frontend answers, but no backend serves global shortcuts.
        {"no backend for shortcuts", 2, "", false, false, Binding::noBackend,
         GlobalKeyAccess::unavailable, ""},
        // Plasma 5.27 binds only the shortcuts that come with the session.
        {"bound with the session", 0, "Ctrl+Alt+D", true, true, Binding::bound,
         GlobalKeyAccess::full, "Ctrl+Alt+D"},
        {"bound with the session without a key", 0, "", true, true, Binding::noKey,
         GlobalKeyAccess::unavailable, ""},
        // Plasma 5.27 names a lone modifier by its raw code.
        {"a key the desktop cannot name", 0, "\u17c0?", true, true, Binding::bound,
         GlobalKeyAccess::full, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        portal().setShortcutAnswer(c.response, QString::fromUtf8(c.trigger), c.described);
        portal().setShortcutsWithSession(c.withSession);
        auto source = PortalShortcutSource::open();
        ASSERT_TRUE(source);
        PortalShortcutSource* raw = source.get();
        LinuxKeyEventMonitors monitors(std::move(source));
        HotkeyMonitor hotkey(monitors, nullptr);
        hotkey.start(HotkeyKind::capsLock);
        ASSERT_TRUE(testenv::waitUntil([&] { return raw->binding() != Binding::waiting; }));
        EXPECT_EQ(raw->binding(), c.binding);
        EXPECT_EQ(monitors.globalAccess(), c.access);
        EXPECT_EQ(monitors.globalKeyRefused(),
                  c.binding == Binding::declined || c.binding == Binding::noKey);
        EXPECT_EQ(monitors.globalTriggerDescription(), c.label);
        // The texts that tell the user what to hold name the desktop's key where it chose one.
        EXPECT_EQ(hotkey.keyLabel(), c.label.empty() ? hotkey.watchedKeyName() : c.label);
        hotkey.stop();
    }
}

TEST_F(PortalShortcut, TheCancelShortcutArrivesAsEscForWhoeverWatchesKeys) {
    auto source = PortalShortcutSource::open();
    ASSERT_TRUE(source);
    std::vector<std::pair<std::uint32_t, bool>> seen;
    std::vector<std::uint32_t> keysyms;
    source->start([&](const KeyEvent& event) {
        seen.emplace_back(event.keyCode, event.down);
        keysyms.push_back(event.keysym);
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return source->bound(); }));
    ASSERT_EQ(portal().pressShortcut(PortalShortcutSource::kCancelShortcutId, true), 1u);
    ASSERT_EQ(portal().pressShortcut(PortalShortcutSource::kCancelShortcutId, false), 1u);
    ASSERT_TRUE(testenv::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_THAT(seen, ElementsAre(Pair(LinuxKey::escape, true), Pair(LinuxKey::escape, false)));
    EXPECT_THAT(keysyms, ElementsAre(kKeysymEscape, kKeysymEscape)) << "Esc is what cancels";
    source->stop();
}

}  // namespace
