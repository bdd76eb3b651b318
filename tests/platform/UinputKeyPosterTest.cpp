// Quillo's own virtual keyboard against a fake device file: these machines have no
// /dev/uinput, so the events go into a pipe and the set-up calls into a list, and the choice of
// key poster is checked with that fake standing for the device.

#include "core/AppSettings.h"
#include "fakes/FakePlatform.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/UinputKeyPoster.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Clock = std::chrono::steady_clock;

// One input_event reduced to the three fields the tests compare. The defaulted == lets gmock
// compare whole streams, and operator<< makes a failing comparison print readable events.
struct Event {
    int type;
    int code;
    int value;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{type " << e.type << ", code " << e.code << ", value " << e.value << "}";
}

// For EV_KEY events, value 1 is a press and value 0 a release.
Event key(int code, int value) {
    return {EV_KEY, code, value};
}
// The SYN_REPORT that closes each frame, so the kernel delivers the key event before it.
const Event kSyn{EV_SYN, SYN_REPORT, 0};

// The device file: open() hands out the write end of a pipe, or the error it was told to;
// every other call is recorded, and the Nth write can be made to fail.
struct FakeUinput {
    // Both pipe ends stay -1 if pipe2 fails. The poster writes into a dup of writeEnd, and
    // events() reads from readEnd.
    int readEnd = -1;
    int writeEnd = -1;
    // The errno that open reports, negated. With 0, open hands out a dup of the write end.
    int openError = 0;
    int failingWrite = 0;  // 1-based; 0: none fails
    // Counts every write attempt, including the one made to fail, so the tests can wait on it.
    int writes = 0;
    std::vector<std::string> calls;
    // The time of each write attempt, taken before any failure, used to check the asked delays.
    std::vector<Clock::time_point> writeTimes;

    FakeUinput() {
        int fds[2];
        // O_NONBLOCK lets events() stop at an empty pipe instead of blocking.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    // Closes only the fake's own two ends. The dup handed to the poster is closed through the
    // close call below.
    ~FakeUinput() {
        ::close(readEnd);
        ::close(writeEnd);
    }
    // A copy would close the same descriptors twice.
    FakeUinput(const FakeUinput&) = delete;
    FakeUinput& operator=(const FakeUinput&) = delete;

    // The lambdas capture this, so the fake must outlive every poster built from these calls; each
    // test declares the fake first for that reason.
    UinputCalls uinput() {
        UinputCalls c;
        c.path = "/dev/uinput";
        c.open = [this] {
            calls.push_back("open");
            // A dup, so the poster closing its descriptor leaves the pipe readable through
            // writeEnd.
            return openError != 0 ? -openError : ::dup(writeEnd);
        };
        // Each request is recorded with its value (the bit number for evbit and keybit) and always
        // succeeds.
        c.control = [this](int, UinputRequest request, int value) {
            switch (request) {
                case UinputRequest::setEventBit:
                    calls.push_back("evbit " + std::to_string(value));
                    break;
                case UinputRequest::setKeyBit:
                    calls.push_back("keybit " + std::to_string(value));
                    break;
                case UinputRequest::create:
                    calls.push_back("create");
                    break;
                case UinputRequest::destroy:
                    calls.push_back("destroy");
                    break;
            }
            return 0;
        };
        c.setup = [this](int, const UinputIdentity& id) {
            calls.push_back("setup " + id.name + " bus " + std::to_string(id.bus));
            return 0;
        };
        // On the failingWrite-th attempt, -EIO is returned and nothing reaches the pipe. With
        // failingWrite 2, the first write passes, the second fails, and the third on pass through.
        c.write = [this](int fd, const void* data, std::size_t size) -> long {
            writeTimes.push_back(Clock::now());
            if (++writes == failingWrite) {
                calls.push_back("write failed");
                return -EIO;
            }
            calls.push_back("write");
            return ::write(fd, data, size);
        };
        c.close = [this](int fd) {
            calls.push_back("close");
            ::close(fd);
        };
        return c;
    }

    // Every event written so far.
    std::vector<Event> events() {
        std::vector<Event> out;
        input_event e{};
        while (::read(readEnd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
            out.push_back({e.type, e.code, e.value});
        }
        return out;
    }
};

// Press and release of each key, a SYN_REPORT after each event.
std::vector<Event> framed(const std::vector<std::pair<int, int>>& keys) {
    std::vector<Event> out;
    for (const auto& [code, value] : keys) {
        out.push_back(key(code, value));
        out.push_back(kSyn);
    }
    return out;
}

// The device is declared in order: EV_KEY (1), then one key bit each for Left Ctrl (29), Left
// Shift (42), V (47), Insert (110) and KEY_MACRO, then identity, then create. Bus 6 is BUS_VIRTUAL
// from linux/input.h.
TEST(UinputKeyPoster, DeclaresItsKeysAndIdentityBeforeCreatingAndRemovesTheDeviceLast) {
    FakeUinput fake;
    {
        UinputKeyPoster poster(fake.uinput());
        EXPECT_TRUE(poster.available());
        EXPECT_THAT(poster.failure(), IsEmpty());
        EXPECT_THAT(fake.calls,
                    ElementsAre("open", "evbit 1", "keybit 29", "keybit 42", "keybit 47",
                                "keybit 110", "keybit " + std::to_string(KEY_MACRO),
                                "setup Quillo virtual keyboard bus 6", "create"));
        // Cleared so that the check after the scope sees only what the destructor does.
        fake.calls.clear();
    }
    // The device is destroyed while the descriptor is still open, and closed after.
    EXPECT_THAT(fake.calls, ElementsAre("destroy", "close"));
}

TEST(UinputKeyPoster, EachChordPressesInOrderReleasesInReverseWithASynAfterEachEvent) {
    struct Case {
        KeyChord chord;
        std::vector<Event> stream;
    };
    const Case cases[] = {
        {KeyChord::controlV, framed({{29, 1}, {47, 1}, {47, 0}, {29, 0}})},
        {KeyChord::controlShiftV, framed({{29, 1}, {42, 1}, {47, 1}, {47, 0}, {42, 0}, {29, 0}})},
        {KeyChord::shiftInsert, framed({{42, 1}, {110, 1}, {110, 0}, {42, 0}})},
    };
    // kDelayMs comes before the first step and kGapMs between steps; the timing checks below only
    // bound them from below.
    constexpr int kDelayMs = 60;
    constexpr int kGapMs = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.chord)));
        FakeUinput fake;
        UinputKeyPoster poster(fake.uinput());
        testenv::LogCapture log;
        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(poster.postChord(c.chord, kDelayMs, kGapMs));
        // Scheduled, not sent: the main thread never waits for the chord.
        EXPECT_EQ(fake.writes, 0);
        EXPECT_TRUE(OwnKeyPosting::inProgress());
        // The stream holds a key event and a SYN for each step, and the wait expects one write per
        // step. Control-V's eight events are therefore four writes.
        const std::size_t steps = c.stream.size() / 2;
        ASSERT_TRUE(testenv::waitUntil([&] { return fake.writeTimes.size() == steps; }));
        EXPECT_THAT(fake.events(), ElementsAreArray(c.stream));

        // The waits are at least those asked for (never an upper bound: the loop may be late).
        EXPECT_GE(fake.writeTimes.front() - asked, std::chrono::milliseconds(kDelayMs));
        for (std::size_t i = 1; i < fake.writeTimes.size(); ++i) {
            EXPECT_GE(fake.writeTimes[i] - fake.writeTimes[i - 1],
                      std::chrono::milliseconds(kGapMs))
                << "between step " << i - 1 << " and " << i;
        }
        EXPECT_TRUE(
            log.contains("Paste: " + std::string(toString(c.chord)) + " posted through uinput"));
    }
}

// The second chord is asked while the first is still pending. Eight writes (four plus four) arrive
// with Shift-Insert wholly after Control-V's releases, never interleaved.
TEST(UinputKeyPoster, ChordsAskedTogetherAreSentOneAfterTheOther) {
    FakeUinput fake;
    UinputKeyPoster poster(fake.uinput());
    ASSERT_TRUE(poster.postChord(KeyChord::controlV, 10, 10));
    ASSERT_TRUE(poster.postChord(KeyChord::shiftInsert, 0, 10));
    ASSERT_TRUE(testenv::waitUntil([&] { return fake.writes == 8; }));
    EXPECT_THAT(fake.events(),
                ElementsAreArray(framed(
                    {{29, 1}, {47, 1}, {47, 0}, {29, 0}, {42, 1}, {110, 1}, {110, 0}, {42, 0}})));
}

// KEY_MACRO is reported as Quillo's own as soon as the tap is asked, before any write has gone
// out, so a listener cannot take it for the user's key.
TEST(UinputKeyPoster, TheUnboundKeyIsTappedAndMarkedAsQuillosOwn) {
    FakeUinput fake;
    UinputKeyPoster poster(fake.uinput());
    ASSERT_TRUE(poster.tapUnboundKey());
    EXPECT_TRUE(OwnKeyPosting::isOwnKey(KEY_MACRO));
    ASSERT_TRUE(testenv::waitUntil([&] { return fake.writes == 2; }));
    EXPECT_THAT(fake.events(), ElementsAreArray(framed({{KEY_MACRO, 1}, {KEY_MACRO, 0}})));
}

TEST(UinputKeyPoster, AWriteThatFailsMidChordStillReleasesTheKeysAndSaysSo) {
    FakeUinput fake;
    // The second write is V's press: Control is down by then.
    fake.failingWrite = 2;
    UinputKeyPoster poster(fake.uinput());
    testenv::LogCapture log;
    ASSERT_TRUE(poster.postChord(KeyChord::controlV, 0, 5));
    // The chord's own-keys scope ends once none of its steps is left to send.
    ASSERT_TRUE(testenv::waitUntil([] { return OwnKeyPosting::detail::active.load() == 0; }));
    // The failed press may have reached the kernel in part: V is released too, then Control.
    EXPECT_THAT(fake.events(), ElementsAreArray(framed({{29, 1}, {47, 0}, {29, 0}})));
    // Writes 3 and 4 are the releases of V and Control. V's release and the rest of the chord are
    // not sent again.
    EXPECT_EQ(fake.writes, 4) << "the chord's remaining steps are dropped";
    EXPECT_TRUE(log.contains("Paste: uinput could not post Control-V (key 47 down: " +
                             std::string(std::strerror(EIO))));
    EXPECT_FALSE(log.contains("Paste: Control-V posted through uinput"));

    // The device still serves the next chord.
    ASSERT_TRUE(poster.postChord(KeyChord::shiftInsert, 0, 0));
    ASSERT_TRUE(testenv::waitUntil([&] { return fake.writes == 8; }));
    EXPECT_THAT(fake.events(), ElementsAreArray(framed({{42, 1}, {110, 1}, {110, 0}, {42, 0}})));
}

// With a 10-second gap, the poster is destroyed after Control's press and before Shift's.
TEST(UinputKeyPoster, ADeviceRemovedMidChordLeavesNoKeyDown) {
    FakeUinput fake;
    {
        UinputKeyPoster poster(fake.uinput());
        ASSERT_TRUE(poster.postChord(KeyChord::controlShiftV, 0, 10'000));
        ASSERT_TRUE(testenv::waitUntil([&] { return fake.writes == 1; }));
        fake.calls.clear();
    }
    // The destructor writes Control's release before destroying the device, so no key stays down
    // in the kernel.
    EXPECT_THAT(fake.events(), ElementsAreArray(framed({{29, 1}, {29, 0}})));
    EXPECT_THAT(fake.calls, ElementsAre("write", "destroy", "close"));
}

// Each open failure must leave the poster unusable, with its reason both returned and logged.
TEST(UinputKeyPoster, ADeviceThatCannotBeMadeIsUnavailableAndTheLogSaysWhy) {
    struct Case {
        const char* name;
        int openError;
        std::string reason;
    };
    const Case cases[] = {
        {"no access", EACCES,
         "no write access to /dev/uinput (" + std::string(std::strerror(EACCES)) +
             "): the package's udev rule gives it to the logged-in user from the next login"},
        {"no node", ENOENT,
         "no /dev/uinput (" + std::string(std::strerror(ENOENT)) +
             "): the kernel's uinput module is not loaded (modprobe uinput)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUinput fake;
        fake.openError = c.openError;
        testenv::LogCapture log;
        UinputKeyPoster poster(fake.uinput());
        EXPECT_FALSE(poster.available());
        EXPECT_EQ(poster.failure(), c.reason);
        EXPECT_TRUE(log.contains("Paste: no virtual keyboard of Quillo's own: " + c.reason));
        EXPECT_FALSE(poster.postChord(KeyChord::controlV, 0, 0));
        EXPECT_FALSE(poster.tapUnboundKey());
        // Runs anything the failed calls might have queued, so a deferred write would show up in
        // the check below.
        testenv::runQueuedEvents();
        EXPECT_EQ(fake.writes, 0);
        // Nothing is tried after the failed open: no bits, no create, no close.
        EXPECT_THAT(fake.calls, ElementsAre("open"));
    }
}

// The real kernel calls: a missing path fails at open with ENOENT, and the message points to
// modprobe.
TEST(UinputKeyPoster, TheKernelCallsOnAMissingNodeOrAFileThatIsNoDevice) {
    const std::filesystem::path dir = testenv::freshDir("uinput");
    {
        testenv::LogCapture log;
        UinputKeyPoster poster(UinputCalls::kernel((dir / "missing").string()));
        EXPECT_FALSE(poster.available());
        EXPECT_THAT(poster.failure(), HasSubstr("modprobe uinput"));
    }
    // A regular file opens for writing but takes no uinput request.
    const std::filesystem::path file = dir / "uinput";
    // A file with one byte, so open succeeds and the first ioctl is what fails, with ENOTTY.
    std::ofstream(file).put('\n');
    UinputKeyPoster poster(UinputCalls::kernel(file.string()));
    EXPECT_FALSE(poster.available());
    EXPECT_EQ(poster.failure(), file.string() + " refused UI_SET_EVBIT (" + std::strerror(ENOTTY) +
                                    "): not a uinput device, or too old a kernel");
}

// ---- Which key poster a session gets ----

TEST(KeyPosterChoice, TheVirtualKeyboardServesWhereChosenOrWhereNothingElseReachesWayland) {
    struct Case {
        const char* name;
        SessionType session;
        // A nullptr preference leaves the setting unwritten, which must behave like "auto"
        // (compare the two X11 rows).
        const char* preference;  // nullptr: never set
        bool wtype;
        int openError;
        std::string keyPosterName;
        bool deviceOpened;
        std::string logLine;  // a line the choice must log, or empty
    };
    const SessionType x11{.kind = SessionType::Kind::x11, .desktop = "openbox"};
    const SessionType sway{.kind = SessionType::Kind::wayland,
                           .compositor = SessionType::Compositor::wlroots,
                           .xwayland = false,
                           .desktop = "sway"};
    const SessionType gnome{.kind = SessionType::Kind::wayland,
                            .compositor = SessionType::Compositor::gnome,
                            .xwayland = false,
                            .desktop = "GNOME"};
    const std::string chosenButNot =
        "Paste: the virtual keyboard was chosen in the settings but cannot be made (no write "
        "access to /dev/uinput";
    // On X11, XTest is used unless uinput is chosen. On sway, wtype is used if installed, then
    // uinput, then XTest. A chosen uinput beats wtype, and when it cannot be made the automatic
    // choice is used and the reason is logged.
    const Case cases[] = {
        {"X11 by default", x11, nullptr, false, 0, "XTest", false, ""},
        {"X11, automatic", x11, "auto", false, 0, "XTest", false, ""},
        {"X11, chosen", x11, "uinput", false, 0, "uinput", true, ""},
        {"X11, chosen, no access", x11, "uinput", false, EACCES, "XTest", true, chosenButNot},
        {"sway with wtype", sway, "auto", true, 0, "wtype", false, ""},
        {"sway without wtype", sway, "auto", false, 0, "uinput", true, ""},
        {"sway without wtype or uinput", sway, "auto", false, ENOENT, "XTest", true,
         "Paste: no virtual keyboard of Quillo's own: no /dev/uinput"},
        {"sway with wtype, chosen", sway, "uinput", true, 0, "uinput", true, ""},
        {"sway, chosen, no access", sway, "uinput", true, EACCES, "wtype", true, chosenButNot},
        {"GNOME, chosen", gnome, "uinput", false, 0, "uinput", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh settings file per case, so no preference carries over from the case before.
        AppSettings settings(
            QString::fromStdString((testenv::freshDir("choice") / "Quillo.conf").string()));
        if (c.preference) {
            settings.setKeyPostingPath(c.preference);
        }
        RecordingProcessRunner processes;
        processes.installed["wtype"] = c.wtype;
        FakeUinput fake;
        fake.openError = c.openError;
        testenv::LogCapture log;
        InsertionBackends b =
            chooseInsertionBackends(c.session, processes, settings.store(), fake.uinput());
        ASSERT_TRUE(b.keys);
        EXPECT_EQ(b.keyPosterName, c.keyPosterName);
        // The device was tried exactly when its first recorded call is open. With no calls at all,
        // nothing was tried.
        EXPECT_EQ(fake.calls.empty() ? false : fake.calls.front() == "open", c.deviceOpened);
        if (c.keyPosterName == "uinput") {
            EXPECT_EQ(b.keyPath, kUinputKeyPath);
            EXPECT_TRUE(b.keys->available());
            EXPECT_TRUE(dynamic_cast<UinputKeyPoster*>(b.keys.get()));
            // The user's choice replaces the portal: no consent dialog for keys not sent there.
            EXPECT_EQ(b.portalKeys, nullptr);
            EXPECT_TRUE(log.contains(std::string("Paste: session ") + c.session.describe() +
                                     "; keys through " + kUinputKeyPath));
        } else {
            EXPECT_FALSE(dynamic_cast<UinputKeyPoster*>(b.keys.get()));
            // Also holds for the failed-uinput rows: open was tried but create never followed.
            EXPECT_THAT(fake.calls, ::testing::Not(::testing::Contains("create")))
                << "no device is left behind when another way presses the keys";
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
        }
    }
}

}  // namespace
