// The hold-to-talk key on a real X server: a private Xvfb, keys typed with xdotool (through
// XTest, as a user's keyboard would reach the server), the monitor listening to XInput2 raw
// events on the root window.

#include "core/HotkeyMonitor.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "platform/linux/X11KeyboardLocks.h"
#include "platform/linux/X11RawKeySource.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class X11Hotkey : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new testenv::DesktopSession({});
        if (desktop_->ok()) {
            setenv("DISPLAY", desktop_->display().toUtf8().constData(), 1);
            unsetenv("WAYLAND_DISPLAY");
        }
    }
    static void TearDownTestSuite() {
        delete desktop_;
        unsetenv("DISPLAY");
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString();
        auto source = X11RawKeySource::open();
        ASSERT_TRUE(source) << "XInput 2.1 must be there on Xvfb";
        monitors_ = std::make_unique<LinuxKeyEventMonitors>(std::move(source));
        locks_ = X11KeyboardLocks::open();
        ASSERT_TRUE(locks_);
        hotkey_ = std::make_unique<HotkeyMonitor>(*monitors_, locks_.get());
        hotkey_->setHandlers([this] { fired_.push_back("press"); }, [this] { fired_.push_back("release"); });
    }
    void TearDown() override {
        hotkey_.reset();
        monitors_.reset();
        // Nothing held into the next test.
        xdotool({"keyup", "Alt_R", "keyup", "Alt_L", "keyup", "Caps_Lock"});
        if (locks_ && locks_->capsLockOn().value_or(false)) {
            locks_->releaseCapsLock();
        }
    }

    static void xdotool(const QStringList& arguments) {
        ASSERT_EQ(testenv::runProgram("xdotool", arguments, desktop_->environment()), 0) << arguments.join(' ').toStdString();
    }
    bool waitForFired(std::size_t count) {
        return testenv::waitUntil([&] { return fired_.size() >= count; });
    }
    // The lock as the server reports it, read on a connection of the test's own.
    static std::string capsLock() {
        const std::unique_ptr<X11KeyboardLocks> reader = X11KeyboardLocks::open();
        const std::optional<bool> on = reader ? reader->capsLockOn() : std::nullopt;
        return on ? (*on ? "on" : "off") : "unknown";
    }

    static testenv::DesktopSession* desktop_;
    std::unique_ptr<LinuxKeyEventMonitors> monitors_;
    std::unique_ptr<X11KeyboardLocks> locks_;
    std::unique_ptr<HotkeyMonitor> hotkey_;
    std::vector<std::string> fired_;
};

testenv::DesktopSession* X11Hotkey::desktop_ = nullptr;

TEST_F(X11Hotkey, KeyDownAndUpFireOnePressAndOneRelease) {
    EXPECT_TRUE(hotkey_->canCreateEventTap());
    testenv::LogCapture log;
    hotkey_->start(HotkeyKind::rightOption);
    EXPECT_TRUE(log.contains("Hotkey: global flagsChanged monitor ACTIVE"));

    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(waitForFired(1));
    EXPECT_TRUE(hotkey_->isDown());
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(waitForFired(2));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
    EXPECT_TRUE(log.contains("Hotkey: flagsChanged keyCode=100 flags=524288 fn=false"));
}

TEST_F(X11Hotkey, RepeatedKeyDownsFireOnePress) {
    hotkey_->start(HotkeyKind::rightOption);
    xdotool({"keydown", "Alt_R", "keydown", "Alt_R", "keydown", "Alt_R", "keyup", "Alt_R"});
    ASSERT_TRUE(waitForFired(2));
    testenv::spin(std::chrono::milliseconds(100));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, LeftAltIsIgnoredWhenRightAltIsChosen) {
    hotkey_->start(HotkeyKind::rightOption);
    // Right Alt afterwards marks the point by which Left Alt's events have been handled.
    xdotool({"keydown", "Alt_L", "keyup", "Alt_L", "keydown", "Alt_R", "keyup", "Alt_R"});
    ASSERT_TRUE(waitForFired(2));
    testenv::spin(std::chrono::milliseconds(100));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, ChangingTheKeyWhileItIsHeldFiresNoRelease) {
    hotkey_->start(HotkeyKind::rightOption);
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(waitForFired(1));
    hotkey_->start(HotkeyKind::capsLock);
    xdotool({"keyup", "Alt_R", "keydown", "Caps_Lock", "keyup", "Caps_Lock"});
    ASSERT_TRUE(waitForFired(3));
    testenv::spin(std::chrono::milliseconds(100));
    EXPECT_THAT(fired_, ElementsAre("press", "press", "release"))
        << "Right Alt's release after the change must not end anything";
}

TEST_F(X11Hotkey, CapsLockIsOffAfterACapsLockDictation) {
    hotkey_->start(HotkeyKind::capsLock);
    ASSERT_EQ(capsLock(), "off");
    xdotool({"keydown", "Caps_Lock"});
    ASSERT_TRUE(waitForFired(1));
    EXPECT_EQ(capsLock(), "on") << "the press toggles the lock, as on any keyboard";
    xdotool({"keyup", "Caps_Lock"});
    ASSERT_TRUE(waitForFired(2));
    ASSERT_TRUE(testenv::waitUntil([&] { return capsLock() == "off"; }));
    // Still off once the second look has passed.
    testenv::spin(std::chrono::milliseconds(HotkeyMonitor::kCapsLockRecheckMs + 100));
    EXPECT_EQ(capsLock(), "off");
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, KeysQuilloPostsItselfAreNotTakenForTheUsers) {
    hotkey_->start(HotkeyKind::capsLock);
    {
        OwnKeyPosting::Scope posting;
        xdotool({"keydown", "Caps_Lock", "keyup", "Caps_Lock"});
        testenv::spin(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(fired_.empty());
    testenv::spin(OwnKeyPosting::kGrace + std::chrono::milliseconds(50));
    xdotool({"keydown", "Caps_Lock", "keyup", "Caps_Lock"});
    ASSERT_TRUE(waitForFired(2));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, EscapeReachesTheGlobalKeyDownMonitor) {
    std::vector<std::uint32_t> keysyms;
    const auto token = monitors_->addGlobalKeyDownMonitor([&](const KeyEvent& e) { keysyms.push_back(e.keysym); });
    ASSERT_NE(token, 0u);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(testenv::waitUntil([&] { return !keysyms.empty(); }));
    EXPECT_EQ(keysyms.front(), kKeysymEscape);
    monitors_->removeMonitor(token);
}

TEST(X11HotkeyWithoutDisplay, NoDisplayMeansNoGlobalMonitor) {
    const char* saved = std::getenv("DISPLAY");
    const std::string restore = saved ? saved : "";
    unsetenv("DISPLAY");
    auto source = X11RawKeySource::open();
    EXPECT_FALSE(source);
    LinuxKeyEventMonitors monitors(std::move(source));
    HotkeyMonitor hotkey(monitors, nullptr);
    EXPECT_FALSE(hotkey.canCreateEventTap());
    if (!restore.empty()) {
        setenv("DISPLAY", restore.c_str(), 1);
    }
}

}  // namespace
