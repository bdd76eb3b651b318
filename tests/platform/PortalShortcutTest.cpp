// The hold-to-talk key through the global-shortcuts portal, against a portal mocked with
// tests/support/desktop_portal.py on a private session bus.

#include "core/HotkeyMonitor.h"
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

    void SetUp() override { ASSERT_TRUE(bus_->up()); }

    static bool press(bool down) {
        return portal().pressShortcut(PortalShortcutSource::kShortcutId, down) == 1;
    }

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
    EXPECT_EQ(bus_->portal().callsOf("BindShortcuts").back(), PortalShortcutSource::kShortcutId);

    ASSERT_TRUE(press(true));
    ASSERT_TRUE(press(true));  // a desktop that repeats Activated while the key is held
    ASSERT_TRUE(testenv::waitUntil([&] { return fired.size() == 1; }));
    ASSERT_TRUE(press(false));
    ASSERT_TRUE(testenv::waitUntil([&] { return fired.size() == 2; }));
    testenv::spin(std::chrono::milliseconds(100));
    EXPECT_THAT(fired, ElementsAre("press", "release"));

    // Stopped: the session is closed and later activations reach nobody here.
    hotkey.stop();
    testenv::spin(std::chrono::milliseconds(50));
    press(true);
    press(false);
    testenv::spin(std::chrono::milliseconds(200));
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
    ASSERT_TRUE(testenv::waitUntil([&] { return !seen.downs.empty(); }));
    testenv::spin(std::chrono::milliseconds(100));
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
    testenv::spin(std::chrono::milliseconds(400));
    EXPECT_THAT(seen.downs, ElementsAre(true, false, true, false));
    source->stop();
}

}  // namespace
