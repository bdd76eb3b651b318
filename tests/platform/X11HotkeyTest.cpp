// The hold-to-talk key on a real X server: a private Xvfb, keys typed with xdotool (through
// XTest, as a user's keyboard would reach the server), the monitor listening to XInput2 raw
// events on the root window.

#include "core/HotkeyMonitor.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "platform/linux/X11KeyboardLocks.h"
#include "platform/linux/X11RawKeySource.h"
#include "platform/linux/XTestKeyPoster.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::ElementsAre;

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
        hotkey_->setHandlers([this] { fired_.push_back("press"); },
                             [this] { fired_.push_back("release"); });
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
        ASSERT_EQ(testenv::runProgram("xdotool", arguments, desktop_->environment()), 0)
            << arguments.join(' ').toStdString();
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
    hotkey_->start(HotkeyKind::rightOption);
    EXPECT_EQ(monitors_->globalAccess(), GlobalKeyAccess::full);

    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(waitForFired(1));
    EXPECT_TRUE(hotkey_->isDown());
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(waitForFired(2));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, RepeatedKeyDownsFireOnePress) {
    hotkey_->start(HotkeyKind::rightOption);
    xdotool({"keydown", "Alt_R", "keydown", "Alt_R", "keydown", "Alt_R", "keyup", "Alt_R"});
    // Events are handled in the order they were sent: a second press would come before the
    // release.
    ASSERT_TRUE(waitForFired(2));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, LeftAltIsIgnoredWhenRightAltIsChosen) {
    hotkey_->start(HotkeyKind::rightOption);
    // Right Alt afterwards marks the point by which Left Alt's events have been handled.
    xdotool({"keydown", "Alt_L", "keyup", "Alt_L", "keydown", "Alt_R", "keyup", "Alt_R"});
    ASSERT_TRUE(waitForFired(2));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, ChangingTheKeyWhileItIsHeldFiresNoRelease) {
    hotkey_->start(HotkeyKind::rightOption);
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(waitForFired(1));
    hotkey_->start(HotkeyKind::capsLock);
    xdotool({"keyup", "Alt_R", "keydown", "Caps_Lock", "keyup", "Caps_Lock"});
    // A release from Right Alt would come before Caps Lock's press.
    ASSERT_TRUE(waitForFired(3));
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
    // Still off once the second look has passed: it looks after a fixed time and leaves no
    // trace when the lock is already off, so only that time can be waited.
    testenv::spin(std::chrono::milliseconds(HotkeyMonitor::kCapsLockRecheckMs + 100));
    EXPECT_EQ(capsLock(), "off");
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, KeysQuilloPostsItselfAreNotTakenForTheUsers) {
    hotkey_->start(HotkeyKind::capsLock);
    {
        OwnKeyPosting::Scope posting;
        xdotool({"keydown", "Caps_Lock", "keyup", "Caps_Lock"});
        // Ignored keys leave nothing to wait on; the scope is held while they would arrive.
        testenv::spin(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(fired_.empty());
    ASSERT_TRUE(testenv::waitUntil([] { return !OwnKeyPosting::inProgress(); }));
    xdotool({"keydown", "Caps_Lock", "keyup", "Caps_Lock"});
    ASSERT_TRUE(waitForFired(2));
    EXPECT_THAT(fired_, ElementsAre("press", "release"));
}

TEST_F(X11Hotkey, EscapeReachesTheGlobalKeyDownMonitor) {
    std::vector<std::uint32_t> keysyms;
    const auto token =
        monitors_->addGlobalKeyDownMonitor([&](const KeyEvent& e) { keysyms.push_back(e.keysym); });
    ASSERT_NE(token, 0u);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(testenv::waitUntil([&] { return !keysyms.empty(); }));
    EXPECT_EQ(keysyms.front(), kKeysymEscape);
    monitors_->removeMonitor(token);
}

// Many applications move the focus to their menu bar when Alt is pressed and released with
// nothing in between; a dictation held on Right Alt must not do that to the field it pastes into.
TEST(X11HoldKeyTap, TheWindowInFrontSeesATapWhileTheKeyIsHeldAndKeepsItsFocus) {
    testenv::DesktopSession desktop({.windowManager = true});
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    const QByteArray display = desktop.display().toUtf8();
    setenv("DISPLAY", display.constData(), 1);
    unsetenv("WAYLAND_DISPLAY");
    auto xdotool = [&](const QStringList& arguments) {
        ASSERT_EQ(testenv::runProgram("xdotool", arguments, desktop.environment()), 0)
            << arguments.join(' ').toStdString();
    };
    testenv::TextFieldApp app(
        desktop, {.toolkit = testenv::TextFieldApp::Toolkit::qt, .mode = "menubar", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    auto lastFocus = [&] {
        std::string focus;
        for (const std::string& e : app.events()) {
            if (e.rfind("focus ", 0) == 0) {
                focus = e.substr(6);
            }
        }
        return focus;
    };

    // Without Quillo, a lone Right Alt takes the focus from the field: the window does react.
    xdotool({"keydown", "Alt_R", "keyup", "Alt_R"});
    ASSERT_TRUE(testenv::waitUntil([&] { return lastFocus() == "menubar"; }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(testenv::waitUntil([&] { return lastFocus() == "field"; }));

    auto source = X11RawKeySource::open();
    ASSERT_TRUE(source);
    LinuxKeyEventMonitors monitors(std::move(source));
    XTestKeyPoster keys;
    HotkeyMonitor hotkey(monitors, nullptr, &keys);
    std::vector<std::string> fired;
    hotkey.setHandlers([&] { fired.push_back("press"); }, [&] { fired.push_back("release"); });
    hotkey.start(HotkeyKind::rightOption);
    const std::size_t before = app.events().size();

    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(testenv::waitUntil([&] { return !fired.empty(); }));
    // The tap arrives while the key is still down.
    auto released = [&] {
        const std::vector<std::string> events = app.events();
        return std::count_if(events.begin() + static_cast<long>(before), events.end(),
                             [](const std::string& e) { return e.rfind("release ", 0) == 0; });
    };
    ASSERT_TRUE(testenv::waitUntil([&] { return released() >= 1; }))
        << "no tap while the key was held";
    const auto releasedWhileHeld = released();
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(testenv::waitUntil([&] { return fired.size() == 2; }));
    // Every key xdotool pressed is up again.
    auto pressed = [&] {
        const std::vector<std::string> events = app.events();
        return std::count_if(events.begin() + static_cast<long>(before), events.end(),
                             [](const std::string& e) { return e.rfind("press ", 0) == 0; });
    };
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return released() > releasedWhileHeld && released() == pressed(); }));

    const std::vector<std::string> all = app.events();
    std::vector<std::string> keyEvents;
    for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i].rfind("focus ", 0) != 0) {
            keyEvents.push_back(all[i]);
        }
    }
    // The tap is the one key released right after its press; every other key the window saw
    // (Right Alt, and whatever xdotool adds to reach it) went down before it and up after it.
    std::vector<std::size_t> taps;
    for (std::size_t i = 0; i + 1 < keyEvents.size(); ++i) {
        if (keyEvents[i].rfind("press ", 0) == 0 &&
            keyEvents[i + 1] == "release " + keyEvents[i].substr(6)) {
            taps.push_back(i);
        }
    }
    ASSERT_EQ(taps.size(), 1u) << ::testing::PrintToString(keyEvents);
    const std::size_t tap = taps.front();
    EXPECT_GT(tap, 0u) << "the hold key went down first: " << ::testing::PrintToString(keyEvents);
    EXPECT_EQ(keyEvents.size() - (tap + 2), tap) << ::testing::PrintToString(keyEvents);
    for (std::size_t i = 0; i < keyEvents.size(); ++i) {
        if (i < tap) {
            EXPECT_EQ(keyEvents[i].rfind("press ", 0), 0u) << ::testing::PrintToString(keyEvents);
        } else if (i > tap + 1) {
            EXPECT_EQ(keyEvents[i].rfind("release ", 0), 0u) << ::testing::PrintToString(keyEvents);
        }
    }
    EXPECT_THAT(fired, ElementsAre("press", "release")) << "the tap is not the user's key";
    // Anything the release would have done has happened by the time a later key arrives.
    xdotool({"key", "shift"});
    ASSERT_TRUE(testenv::waitUntil([&] { return app.events().size() >= all.size() + 2; }));
    EXPECT_EQ(lastFocus(), "field");
    hotkey.stop();
    unsetenv("DISPLAY");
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
