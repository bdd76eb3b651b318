// A desktop portal that comes after Quillo, against the portal mocked with
// tests/support/desktop_portal.py on a private session bus: the bus starts without it, as at a
// login where Quillo's autostart wins the race, and each case starts it (and ends it) itself.

#include "platform/linux/PortalKeyPoster.h"
#include "platform/linux/PortalRegistry.h"
#include "platform/linux/PortalShortcutSource.h"
#include "support/DesktopPortal.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using testenv::waitUntil;

namespace {

// The key poster chosen before the portal: it counts what it was asked to send.
class CountingKeys : public KeyPoster {
public:
    explicit CountingKeys(int& chords) : chords_(chords) {}
    bool available() override { return true; }
    bool postChord(KeyChord, int, int) override {
        ++chords_;
        return true;
    }

private:
    int& chords_;
};

// The key source chosen before the portal (X11 under XWayland, say).
class FallbackSource : public GlobalKeySource {
public:
    explicit FallbackSource(bool& running) : running_(running) {}
    bool start(Sink) override { return running_ = true; }
    void stop() override { running_ = false; }
    GlobalKeyAccess access() const override { return GlobalKeyAccess::degraded; }
    std::string name() const override { return "fallback"; }

private:
    bool& running_;
};

class LatePortal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new testenv::PortalBus({}, /*portalNow=*/false); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(bus_->busUp()); }
    void TearDown() override { EXPECT_TRUE(bus_->stopPortal()); }

    static void portalComes(const QStringList& arguments = {}) {
        bus_->startPortal(arguments);
        ASSERT_TRUE(bus_->portal().waitUntilUp());
    }
    static testenv::DesktopPortal& portal() { return bus_->portal(); }

    std::unique_ptr<LatePortalKeyPoster> latePoster() {
        return std::make_unique<LatePortalKeyPoster>(
            std::make_unique<CountingKeys>(fallbackChords), "the fallback", [this] {
                return PortalKeyPoster::open(
                    {.load = [this] { return token; },
                     .save = [this](const QString& saved) { token = saved; }});
            });
    }
    static bool granted(const LatePortalKeyPoster& poster) {
        return poster.portal() && poster.portal()->consent() == PortalKeyPoster::Consent::granted;
    }

    int fallbackChords = 0;
    QString token;
    static inline testenv::PortalBus* bus_ = nullptr;
};

TEST_F(LatePortal, KeysGoThroughTheFallbackUntilThePortalAppearsAndThroughThePortalAfter) {
    auto poster = latePoster();
    ASSERT_TRUE(poster->postChord(KeyChord::controlV, 0, 0));
    EXPECT_EQ(fallbackChords, 1);
    EXPECT_EQ(poster->portal(), nullptr);

    portalComes();
    ASSERT_TRUE(waitUntil([&] { return granted(*poster); }))
        << "the portal that appeared was not asked for a session";
    EXPECT_FALSE(token.isEmpty()) << "the late session's restore token is kept like any other";
    ASSERT_TRUE(poster->postChord(KeyChord::controlV, 0, 0));
    EXPECT_TRUE(waitUntil([] { return portal().callsOf("NotifyKeyboardKeycode").size() == 4; }));
    EXPECT_EQ(fallbackChords, 1) << "the chord went both ways";

    // The portal restarts (a crash, an update): the session went with it, and a new one is made.
    ASSERT_TRUE(bus_->stopPortal());
    portalComes();
    EXPECT_TRUE(waitUntil([&] {
        return granted(*poster) && portal().callsOf("RemoteDesktop.CreateSession").size() == 1;
    })) << "no session with the restarted portal";
}

TEST_F(LatePortal, AFailedSessionIsTriedAgainWithGrowingPausesUntilTheBackendServes) {
    auto poster = latePoster();
    portalComes({"--backend-missing"});
    // The first look, then a retry after the first pause: each one fails, and a portal whose
    // calls fail is not kept.
    ASSERT_TRUE(waitUntil(
        [&] {
            return portal().callsOf("RemoteDesktop.CreateSession").size() >= 2 &&
                   poster->portal() == nullptr;
        },
        std::chrono::seconds(10)));
    EXPECT_GE(poster->nextPause(), 2 * PortalWatch::kFirstPause) << "the pause does not grow";
    EXPECT_TRUE(poster->postChord(KeyChord::controlV, 0, 0));
    EXPECT_EQ(fallbackChords, 1) << "while the portal fails, the fallback sends";
    EXPECT_FALSE(poster->refusal()) << "a portal that failed is no refusal by the user";

    portal().setBackendMissing(false);
    EXPECT_TRUE(waitUntil([&] { return granted(*poster); }, std::chrono::seconds(15)))
        << "the backend that came was not tried again";
}

TEST_F(LatePortal, TheHoldToTalkKeyMovesToThePortalWhenItAppearsWithTheKeyItBound) {
    bool fallbackRunning = false;
    LatePortalShortcutSource source(std::make_unique<FallbackSource>(fallbackRunning),
                                    [] { return PortalShortcutSource::open(); });
    std::vector<bool> presses;
    ASSERT_TRUE(source.start([&](const KeyEvent& event) {
        if (event.keyCode == LinuxKey::holdToTalkShortcut) {
            presses.push_back(event.down);
        }
    }));
    EXPECT_TRUE(fallbackRunning);
    EXPECT_EQ(source.access(), GlobalKeyAccess::degraded);

    // The first portal has no backend for shortcuts yet: it refuses the session.
    bus_->startPortal({"--no-remote-desktop"});
    ASSERT_TRUE(portal().waitUntilUp());
    portal().setShortcutAnswer(2, QString(), false);
    ASSERT_TRUE(
        waitUntil([] { return !portal().callsOf("GlobalShortcuts.CreateSession").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return source.portal() == nullptr && fallbackRunning; }))
        << "a refused session left the key without its fallback";

    portal().setShortcutAnswer(0, "Ctrl+Alt+D", true);
    ASSERT_TRUE(waitUntil([&] { return source.portal() && source.portal()->bound(); },
                          std::chrono::seconds(10)))
        << "the portal was not asked again";
    EXPECT_FALSE(fallbackRunning) << "both sources would report the key";
    EXPECT_EQ(source.access(), GlobalKeyAccess::full);
    EXPECT_EQ(source.triggerDescription(), "Ctrl+Alt+D");
    EXPECT_EQ(source.name(), "global-shortcuts portal");
    ASSERT_EQ(portal().pressShortcut(PortalShortcutSource::kShortcutId, true), 1u);
    ASSERT_EQ(portal().pressShortcut(PortalShortcutSource::kShortcutId, false), 1u);
    EXPECT_TRUE(waitUntil([&] { return presses == std::vector<bool>{true, false}; }));
    source.stop();
}

}  // namespace
