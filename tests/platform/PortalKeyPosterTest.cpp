// Paste chords through the RemoteDesktop portal, against the portal of
// tests/support/desktop_portal.py on a private session bus: one session, its consent, its
// restore token, the chords as evdev key codes, and a session the desktop closes.

#include "Common/DebugLog.h"
#include "core/AppSettings.h"
#include "fakes/ControllerFakes.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakePlatform.h"
#include "insertion/TextInserter.h"
#include "platform/OwnKeyPosting.h"
#include "platform/linux/PortalKeyPoster.h"
#include "support/DesktopPortal.h"
#include "support/DesktopSession.h"
#include "support/PortalSuite.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class PortalKeys : public testenv::PortalSuite {
protected:
    static std::size_t count(const std::string& method) { return portal().callsOf(method).size(); }
};

TEST_F(PortalKeys, TheRestoreTokenIsStoredAndEachStartReplacesIt) {
    const std::size_t before = count("SelectDevices");
    {
        auto first = answered();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->consent(), PortalKeyPoster::Consent::granted);
    }
    const QString firstToken = token;
    EXPECT_FALSE(firstToken.isEmpty());

    // The next run of Quillo: the stored token spares the user the dialog, and the portal's
    // next token replaces it (a token is good once).
    auto second = answered();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->consent(), PortalKeyPoster::Consent::granted);
    EXPECT_NE(token, firstToken);
    EXPECT_FALSE(token.isEmpty());

    const auto selects = portal().callsOf("SelectDevices");
    ASSERT_EQ(selects.size(), before + 2);
    EXPECT_EQ(selects[before], "types=1 persist_mode=2 restore_token=");
    EXPECT_EQ(selects[before + 1],
              "types=1 persist_mode=2 restore_token=" + firstToken.toStdString());
    EXPECT_EQ(portal().callsOf("Start").back(), "restored");
    // Registered before any portal call of the process, and once.
    EXPECT_EQ(portal().calls().front(),
              std::make_pair(std::string("Register"), std::string("io.github.quillo.Quillo")));
    EXPECT_EQ(count("Register"), 1u);
}

TEST_F(PortalKeys, ChordsGoAsEvdevKeyCodesPressedInOrderAndReleasedInReverse) {
    auto poster = answered();
    ASSERT_TRUE(poster && poster->available());
    struct Case {
        KeyChord chord;
        std::vector<std::string> events;  // "code state"
    };
    const Case cases[] = {
        {KeyChord::controlV, {"29 1", "47 1", "47 0", "29 0"}},
        {KeyChord::controlShiftV, {"29 1", "42 1", "47 1", "47 0", "42 0", "29 0"}},
        {KeyChord::shiftInsert, {"42 1", "110 1", "110 0", "42 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.chord)));
        const std::size_t before = count("NotifyKeyboardKeycode");
        ASSERT_TRUE(poster->postChord(c.chord, 0, 5));
        // The chord's own-keys scope ends with its last event, so every event it sends is out
        // then; the portal answers calls in the order they were sent.
        ASSERT_TRUE(testenv::waitUntil([] { return OwnKeyPosting::detail::active.load() == 0; }));
        const auto sent = portal().callsOf("NotifyKeyboardKeycode");
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
                  c.events);
    }
}

TEST_F(PortalKeys, ARefusedConsentLeavesTheTextOnTheClipboardWithItsMessage) {
    token.clear();
    portal().setConsent("refuse");
    testenv::LogCapture log;
    auto poster = answered();
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->consent(), PortalKeyPoster::Consent::refused);
    EXPECT_FALSE(poster->available());
    EXPECT_THAT(poster->consentText().toStdString(),
                HasSubstr("не разрешил Quillo нажимать клавиши"));
    EXPECT_TRUE(token.isEmpty()) << "a refusal hands out no token";
    // The desktop closes the refused session; asking again at once would show the user the
    // dialog they just answered, over and over.
    const std::size_t sessions = portal().callsOf("RemoteDesktop.CreateSession").size();
    ASSERT_TRUE(testenv::waitUntil([&] {
        return log.contains("Paste: the desktop closed the refused RemoteDesktop session");
    }));
    // A new session would have been asked for while the closing was handled, before this call.
    EXPECT_EQ(portal().callsOf("RemoteDesktop.CreateSession").size(), sessions);
    EXPECT_EQ(poster->consent(), PortalKeyPoster::Consent::refused);

    FakeAccessibility ax;
    MemoryClipboard board;
    RecordingProcessRunner processes;
    FakeFrontmost frontmost;
    AppSettings settings(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    auto field = FakeAxNode::make("text", "", true);
    ax.focused = field;
    TextInserter inserter({ax, board, *poster, processes, frontmost, settings},
                          {.tier1DelayMs = 0,
                           .afterTier1Ms = 1,
                           .afterTier2Ms = 1,
                           .tier1LateLookMs = 1,
                           .restoreDelayMs = 1,
                           .keyTool = TextInserter::KeyTool::none,
                           .keyPosterName = "RemoteDesktop portal"});
    const std::size_t keysBefore = count("NotifyKeyboardKeycode");
    std::optional<PasteOutcome> outcome;
    inserter.paste("Привет", [&](PasteOutcome o) { outcome = o; });
    ASSERT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }));

    EXPECT_EQ(*outcome, PasteOutcome::clipboardOnly);
    EXPECT_EQ(board.plainText(), "Привет");
    EXPECT_EQ(field->value, "") << "nothing is written into the field behind the user's answer";
    EXPECT_THAT(ax.insertions, IsEmpty());
    EXPECT_EQ(count("NotifyKeyboardKeycode"), keysBefore);
    EXPECT_TRUE(poster->refusal().has_value()) << "the result screen explains the refusal";
}

TEST_F(PortalKeys, APendingConsentPostsNothingUntilTheUserAnswers) {
    portal().setConsent("wait");
    auto poster = PortalKeyPoster::open(store());
    ASSERT_TRUE(poster);
    int changes = 0;
    QObject::connect(poster.get(), &PortalKeyPoster::consentChanged, [&] { ++changes; });
    const std::size_t startsBefore = count("Start");
    poster->begin();
    ASSERT_TRUE(testenv::waitUntil([&] { return count("Start") == startsBefore + 1; }));
    EXPECT_EQ(portal().callsOf("Start").back(), "dialog");
    // Nothing answers the dialog: a while passes without the poster deciding by itself.
    testenv::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(poster->consent(), PortalKeyPoster::Consent::pending);
    EXPECT_THAT(poster->consentText().toStdString(), HasSubstr("Ждёт разрешения"));
    EXPECT_FALSE(poster->postChord(KeyChord::controlV, 0, 0));
    EXPECT_FALSE(poster->refusal()) << "a question not yet answered is no refusal";

    ASSERT_TRUE(portal().answerStart(0));
    ASSERT_TRUE(testenv::waitUntil([&] { return poster->available(); }));
    EXPECT_EQ(changes, 1);
}

TEST_F(PortalKeys, ASessionTheDesktopClosesIsMadeAgainWithTheStoredToken) {
    auto poster = answered();
    ASSERT_TRUE(poster && poster->available());
    const QString granted = token;
    const std::size_t creates = count("RemoteDesktop.CreateSession");
    std::vector<PortalKeyPoster::Consent> seen;
    QObject::connect(poster.get(), &PortalKeyPoster::consentChanged,
                     [&] { seen.push_back(poster->consent()); });

    ASSERT_EQ(portal().closeSessions(), 1u);
    ASSERT_TRUE(
        testenv::waitUntil([&] { return count("RemoteDesktop.CreateSession") == creates + 1; }));
    ASSERT_TRUE(testenv::waitUntil([&] { return poster->available() && token != granted; }));
    EXPECT_EQ(portal().callsOf("SelectDevices").back(),
              "types=1 persist_mode=2 restore_token=" + granted.toStdString());
    EXPECT_EQ(portal().callsOf("Start").back(), "restored");
    // The settings page showed the wait while the session was made again.
    EXPECT_THAT(seen,
                ElementsAre(PortalKeyPoster::Consent::pending, PortalKeyPoster::Consent::granted));

    // And the new session carries chords.
    const std::size_t keysBefore = count("NotifyKeyboardKeycode");
    ASSERT_TRUE(poster->postChord(KeyChord::controlV, 0, 0));
    EXPECT_TRUE(
        testenv::waitUntil([&] { return count("NotifyKeyboardKeycode") == keysBefore + 4; }));
}

}  // namespace
