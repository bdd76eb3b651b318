// The evdev reader on recorded kernel input events fed through a pipe (this machine has no
// /dev/input to read from).

#include "core/HotkeyMonitor.h"
#include "platform/linux/EvdevKeySource.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/input.h>

#include <fcntl.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// What a keyboard sends for one key change: the scan code, the key, the report end.
std::vector<input_event> keyChange(std::uint16_t code, std::int32_t value) {
    return {record(EV_MSC, MSC_SCAN, 0x70000 + code), record(EV_KEY, code, value),
            record(EV_SYN, SYN_REPORT, 0)};
}

std::string bytesOf(const std::vector<input_event>& events) {
    return std::string(reinterpret_cast<const char*>(events.data()),
                       events.size() * sizeof(input_event));
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() { closeWriter(); }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closeWriter() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
};

TEST(EvdevEventParser, KeepsKeysOnlyAndJoinsRecordsSplitAcrossReads) {
    std::vector<input_event> events = keyChange(KEY_RIGHTCTRL, 1);
    for (auto& e : keyChange(KEY_RIGHTCTRL, 2))
        events.push_back(e);
    for (auto& e : keyChange(KEY_RIGHTCTRL, 0))
        events.push_back(e);
    const std::string bytes = bytesOf(events);

    EvdevEventParser parser;
    std::vector<EvdevEventParser::Key> keys;
    // Cut in awkward places: inside the first record, inside the fifth, and at the end.
    std::size_t from = 0;
    for (std::size_t cut : {std::size_t{10}, sizeof(input_event) * 4 + 3, bytes.size()}) {
        for (const auto& k : parser.feed(bytes.data() + from, cut - from)) {
            keys.push_back(k);
        }
        from = cut;
    }
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(keys[0].down && !keys[0].repeat);
    EXPECT_TRUE(keys[1].down && keys[1].repeat);
    EXPECT_FALSE(keys[2].down);
    for (const auto& k : keys) {
        EXPECT_EQ(k.code, static_cast<std::uint32_t>(KEY_RIGHTCTRL));
    }
}

TEST(EvdevKeySource, DrivesTheHotkeyFromRecordedEventsThroughAPipe) {
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    auto source = std::make_unique<EvdevKeySource>(
        std::vector<EvdevKeySource::Device>{{pipe.read, "recorded keyboard with Fn", true}});
    EvdevKeySource* raw = source.get();
    LinuxKeyEventMonitors monitors(std::move(source));
    HotkeyMonitor hotkey(monitors, nullptr);
    std::vector<std::string> fired;
    hotkey.setHandlers([&] { fired.push_back("press"); }, [&] { fired.push_back("release"); });
    std::vector<std::uint32_t> keyDowns;
    monitors.addGlobalKeyDownMonitor([&](const KeyEvent& e) { keyDowns.push_back(e.keysym); });
    std::size_t flagChanges = 0;
    monitors.addGlobalModifierMonitor([&](const KeyEvent&) { ++flagChanges; });

    // The keyboard reports Fn, so the default key is Fn and not Right Control.
    hotkey.start(HotkeyKind::fn);
    EXPECT_EQ(hotkey.watchedKeyCode(), static_cast<std::uint32_t>(KEY_FN));

    std::vector<input_event> session;
    for (auto& e : keyChange(KEY_RIGHTCTRL, 1))
        session.push_back(e);
    for (auto& e : keyChange(KEY_RIGHTCTRL, 0))
        session.push_back(e);
    for (auto& e : keyChange(KEY_FN, 1))
        session.push_back(e);
    for (int i = 0; i < 5; ++i) {
        for (auto& e : keyChange(KEY_FN, 2))
            session.push_back(e);  // auto-repeat while held
    }
    for (auto& e : keyChange(KEY_FN, 0))
        session.push_back(e);
    for (auto& e : keyChange(KEY_ESC, 1))
        session.push_back(e);
    for (auto& e : keyChange(KEY_ESC, 0))
        session.push_back(e);
    pipe.send(bytesOf(session));

    // Right Ctrl, Fn, five repeats of Fn, Esc.
    ASSERT_TRUE(testenv::waitUntil([&] { return keyDowns.size() >= 8; }));
    ASSERT_TRUE(testenv::waitUntil([&] { return fired.size() >= 2; }));
    EXPECT_THAT(fired, ElementsAre("press", "release"));
    EXPECT_EQ(keyDowns.back(), kKeysymEscape);
    // Repeats reach key-down monitors but are no flags change: Right Ctrl twice, Fn twice.
    EXPECT_EQ(flagChanges, 4u);

    // The keyboard goes away: the source drops it and says so.
    pipe.closeWriter();
    ASSERT_TRUE(testenv::waitUntil([&] { return raw->deviceCount() == 0; }));
}

TEST(EvdevKeySource, WithoutAnFnKeyTheDefaultIsRightControl) {
    Pipe pipe;
    LinuxKeyEventMonitors monitors(std::make_unique<EvdevKeySource>(
        std::vector<EvdevKeySource::Device>{{pipe.read, "recorded keyboard", false}}));
    HotkeyMonitor hotkey(monitors, nullptr);
    hotkey.start(HotkeyKind::fn);
    EXPECT_EQ(hotkey.watchedKeyCode(), static_cast<std::uint32_t>(KEY_RIGHTCTRL));
    EXPECT_EQ(hotkey.watchedKeyName(), "правый Ctrl (клавиатура не сообщает о клавише Fn)");
}

TEST(EvdevKeySource, AFolderWithoutReadableKeyboardsGivesNoSource) {
    EXPECT_EQ(EvdevKeySource::open(testenv::freshDir("no-input")), nullptr);
}

}  // namespace
