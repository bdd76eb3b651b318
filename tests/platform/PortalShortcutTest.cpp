// The hold-to-talk key through the global-shortcuts portal, against a portal mocked with
// python3-dbusmock on a private session bus.

#include "core/HotkeyMonitor.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "platform/linux/PortalShortcutSource.h"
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
        const auto templatePath = testenv::sourceDir() / "tests" / "support" / "global_shortcuts_portal.py";
        portal_ = desktop_->startHelper("/usr/bin/python3",
                                        {"-m", "dbusmock", "--template", QString::fromStdString(templatePath.string())});
    }
    static void TearDownTestSuite() { delete desktop_; }

    void SetUp() override {
        ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString();
        ASSERT_TRUE(portal_);
        ASSERT_TRUE(testenv::waitUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop");
        })) << "the mocked portal did not come up";
    }

    static bool press(bool down) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                           "/org/freedesktop/portal/desktop",
                                                           "org.freedesktop.DBus.Mock", "PressShortcut");
        call << QString(PortalShortcutSource::kShortcutId) << down;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toUInt() == 1;
    }

    static testenv::DesktopSession* desktop_;
    static QProcess* portal_;
};

testenv::DesktopSession* PortalShortcut::desktop_ = nullptr;
QProcess* PortalShortcut::portal_ = nullptr;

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
    EXPECT_TRUE(log.contains("Hotkey: hold-to-talk shortcut bound through the global-shortcuts portal"));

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
