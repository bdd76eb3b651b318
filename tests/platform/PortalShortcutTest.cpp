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

#include <cstdlib>

using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

class PortalShortcut : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new testenv::DesktopSession({.sessionBus = true});
        if (!desktop_->ok()) {
            return;
        }
        // The process's session bus is this desktop's, from the first use on.
        setenv("DBUS_SESSION_BUS_ADDRESS",
               desktop_->environment().value("DBUS_SESSION_BUS_ADDRESS").toUtf8().constData(), 1);
        portal_ = new testenv::DesktopPortal(*desktop_, {"--no-remote-desktop"});
    }
    static void TearDownTestSuite() {
        delete portal_;
        delete desktop_;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString();
        ASSERT_TRUE(portal_->waitUntilUp()) << "the mocked portal did not come up";
    }

    static bool press(bool down) {
        return portal_->pressShortcut(PortalShortcutSource::kShortcutId, down) == 1;
    }

    static testenv::DesktopSession* desktop_;
    static testenv::DesktopPortal* portal_;
};

testenv::DesktopSession* PortalShortcut::desktop_ = nullptr;
testenv::DesktopPortal* PortalShortcut::portal_ = nullptr;

TEST_F(PortalShortcut, BoundShortcutDrivesPressAndReleaseOnce) {
    auto source = PortalShortcutSource::open();
    ASSERT_TRUE(source) << "the portal's GlobalShortcuts interface must be found";
    PortalShortcutSource* portal = source.get();
    LinuxKeyEventMonitors monitors(std::move(source));
    HotkeyMonitor hotkey(monitors, nullptr);
    std::vector<std::string> fired;
    hotkey.setHandlers([&] { fired.push_back("press"); }, [&] { fired.push_back("release"); });

    testenv::LogCapture log;
    hotkey.start(HotkeyKind::capsLock);
    ASSERT_TRUE(testenv::waitUntil([&] { return portal->bound(); }));
    EXPECT_TRUE(
        log.contains("Hotkey: hold-to-talk shortcut bound through the global-shortcuts portal"));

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

    const auto calls = portal_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(),
              std::make_pair(std::string("Register"), std::string("io.github.quillo.Quillo")));
    EXPECT_EQ(portal_->callsOf("Register").size(), 1u)
        << "the portal refuses a second registration";
    first->stop();
}

TEST_F(PortalShortcut, ARepeatedActivatedIsOnePressAndALostDeactivatedEndsInTheTimeOut) {
    auto source = PortalShortcutSource::open(std::chrono::milliseconds(300));
    ASSERT_TRUE(source);
    SeenEvents seen;
    source->start(seen.sink());
    ASSERT_TRUE(testenv::waitUntil([&] { return source->bound(); }));
    testenv::LogCapture log;

    ASSERT_TRUE(press(true));
    ASSERT_TRUE(press(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return !seen.downs.empty(); }));
    testenv::spin(std::chrono::milliseconds(100));
    EXPECT_THAT(seen.downs, ElementsAre(true)) << "the repeated Activated is no second press";

    // No Deactivated comes: the hold ends by itself, as a release.
    ASSERT_TRUE(
        testenv::waitUntil([&] { return seen.downs.size() == 2; }, std::chrono::seconds(3)));
    EXPECT_THAT(seen.downs, ElementsAre(true, false));
    EXPECT_TRUE(
        log.contains("Hotkey: no Deactivated from the global-shortcuts portal within 300 ms — "
                     "ending the hold as a release"));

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
