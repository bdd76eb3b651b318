// The clipboard through the Clipboard portal on the RemoteDesktop session, against the portal
// of tests/support/desktop_portal.py on a private session bus: asked for before Start, content
// announced before a paste chord, pastes served byte for byte, the clipboard read back, and the
// fallback while the desktop has not granted it.

#include "core/AppSettings.h"
#include "fakes/ControllerFakes.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakePlatform.h"
#include "insertion/TextInserter.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/PortalClipboard.h"
#include "platform/linux/PortalKeyPoster.h"
#include "platform/linux/QtProcessRunner.h"
#include "support/DesktopPortal.h"
#include "support/PortalSuite.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// This name is handed to each PortalClipboard for its fallback. Tests compare path() and the
// pathChanged sequence with it to tell which side is serving.
constexpr const char* kFallbackPath = "the fallback";

// SetUp makes the suite's portal grant the clipboard, serve the session's own content back to it,
// and send owner notices. A test switches one of these off to check the behaviour that depends on
// it.
class PortalClipboardTest : public testenv::PortalSuite {
protected:
    void SetUp() override {
        PortalSuite::SetUp();
        // If the base SetUp failed fatally, there is no portal to configure. Google Test then
        // skips the test body.
        if (HasFatalFailure()) {
            return;
        }
        portal().setClipboardConsent(true);
        portal().setOwnReads(true);
        portal().setOwnerNotices(true);
    }

    // A session asked for the clipboard, and answered.
    std::unique_ptr<PortalKeyPoster> answered() { return PortalSuite::answered(true); }

    // The index of the first call of `method` from `from` on.
    static std::size_t indexOf(const std::vector<std::pair<std::string, std::string>>& calls,
                               const std::string& method, std::size_t from = 0) {
        // When nothing matches, the result is calls.size(), so ASSERT_LT against calls.size()
        // catches a missing call. For example, with calls Create, Request, Start the indices are
        // 0, 1 and 2. If Request is missing, request becomes 3, and request < start fails.
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (calls[i].first == method) {
                return i;
            }
        }
        return calls.size();
    }
};

// Each case opens a fresh session. from marks where its calls begin in the shared log, so calls
// from an earlier case cannot match. RequestClipboard must fall between CreateSession and Start.
// The keys are granted in both cases; only the clipboard follows consent. A write reaches
// SetSelection only when the clipboard is granted; otherwise it lands in the memory fallback.
// Reading back returns the text either way.
TEST_F(PortalClipboardTest, TheClipboardIsAskedForBeforeStartAndUsedOnlyOnceGranted) {
    struct Case {
        const char* name;
        bool granted;
        std::string path;
    };
    const Case cases[] = {
        {"granted", true, PortalClipboard::kPath},
        {"not granted", false, kFallbackPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal().setClipboardConsent(c.granted);
        const std::size_t from = portal().calls().size();
        auto poster = answered();
        ASSERT_TRUE(poster);
        auto fallback = std::make_unique<MemoryClipboard>();
        // The reference is taken before ownership moves into the clipboard. It lets the test
        // inspect the fallback, and it stays valid while clipboard lives.
        MemoryClipboard& memory = *fallback;
        PortalClipboard clipboard(*poster, std::move(fallback), kFallbackPath);

        const auto calls = portal().calls();
        const std::size_t create = indexOf(calls, "RemoteDesktop.CreateSession", from);
        const std::size_t request = indexOf(calls, "RequestClipboard", from);
        const std::size_t start = indexOf(calls, "Start", from);
        ASSERT_LT(start, calls.size());
        EXPECT_LT(create, request);
        EXPECT_LT(request, start) << "a started session can no longer ask for the clipboard";
        EXPECT_TRUE(poster->clipboardOffered());
        EXPECT_EQ(poster->clipboardEnabled(), c.granted);
        EXPECT_EQ(poster->consent(), PortalKeyPoster::Consent::granted)
            << "the keys do not depend on the clipboard";
        EXPECT_EQ(clipboard.inUse(), c.granted);
        EXPECT_EQ(clipboard.path(), c.path);

        const std::size_t selectionsBefore = portal().callsOf("SetSelection").size();
        clipboard.setPlainText("проверка");
        // When granted, the write adds exactly one SetSelection; when not granted, it adds none.
        EXPECT_EQ(portal().callsOf("SetSelection").size(), selectionsBefore + (c.granted ? 1 : 0));
        EXPECT_EQ(memory.plainText().has_value(), !c.granted) << "the fallback served";
        EXPECT_EQ(clipboard.plainText(), "проверка");
    }
}

// With own reads off, the portal will not serve the session's own content. writeItems still tries
// one SelectionRead first, then takes the owner notice as confirmation. Another application's
// transfer must then still receive the exact bytes written.
TEST_F(PortalClipboardTest, APortalThatWillNotReadOwnContentConfirmsTheWriteByItsOwnerNotice) {
    portal().setOwnReads(false);
    auto poster = answered();
    ASSERT_TRUE(poster && poster->clipboardEnabled());
    PortalClipboard clipboard(*poster, std::make_unique<MemoryClipboard>(), kFallbackPath);

    const std::size_t readsBefore = portal().callsOf("SelectionRead").size();
    EXPECT_TRUE(clipboard.writeItems({{{"text/plain", "Привет, мир"}}}));
    EXPECT_EQ(portal().callsOf("SelectionRead").size(), readsBefore + 1)
        << "the read-back was tried first";
    // What another application pastes is still the text written.
    const std::uint32_t serial = portal().transfer("text/plain;charset=utf-8");
    // A zero serial means no transfer was started, as in the other transfer checks here.
    ASSERT_NE(serial, 0u);
    ASSERT_TRUE(testenv::waitUntil([&] { return portal().transferred(serial).done; }));
    EXPECT_EQ(portal().transferred(serial).bytes, QByteArray("Привет, мир"));

    // Neither a read-back nor an owner notice: the write is not taken as done, so no paste
    // chord would follow it.
    portal().setOwnerNotices(false);
    EXPECT_FALSE(clipboard.writeItems({{{"text/plain", "второй"}}}));
}

// The inserter uses the portal both as clipboard and as key poster, has no key tool, and uses
// delays of a millisecond so the paste completes quickly. The test then checks, in the call log,
// that the text's types were announced before the first key event, and that a read-back came
// between the two.
TEST_F(PortalClipboardTest, APasteAnnouncesTheTextsTypesBeforeItsChord) {
    auto poster = answered();
    ASSERT_TRUE(poster && poster->clipboardEnabled());
    PortalClipboard clipboard(*poster, std::make_unique<MemoryClipboard>(), kFallbackPath);
    FakeAccessibility ax;
    RecordingProcessRunner processes;
    FakeFrontmost frontmost;
    AppSettings settings(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    ax.focused = FakeAxNode::make("text", "", true);
    TextInserter inserter({ax, clipboard, *poster, processes, frontmost, settings},
                          {.tier1DelayMs = 0,
                           .afterTier1Ms = 1,
                           .afterTier2Ms = 1,
                           .tier1LateLookMs = 1,
                           .restoreDelayMs = 1,
                           .keyTool = TextInserter::KeyTool::none,
                           .keyPosterName = "RemoteDesktop portal"});

    const std::size_t from = portal().calls().size();
    std::optional<PasteOutcome> outcome;
    inserter.paste("Привет, мир", [&](PasteOutcome o) { outcome = o; });
    ASSERT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }));

    const auto calls = portal().calls();
    const std::size_t chord = indexOf(calls, "NotifyKeyboardKeycode", from);
    ASSERT_LT(chord, calls.size()) << "a chord was sent";
    // "29 1" is the first event of every control chord in the key poster tests, so the chord
    // begins with the control press.
    EXPECT_EQ(calls[chord].second, "29 1");
    // The scan keeps the last non-empty SetSelection before the chord. An empty argument clears
    // the clipboard and is not an announcement. Starting at calls.size() makes a missing
    // announcement fail the assertion below.
    std::size_t announced = calls.size();
    for (std::size_t i = from; i < chord; ++i) {
        if (calls[i].first == "SetSelection" && !calls[i].second.empty()) {
            announced = i;
        }
    }
    ASSERT_LT(announced, chord) << "the text was announced before the chord";
    EXPECT_THAT(calls[announced].second, StartsWith("text/plain;charset=utf-8,text/plain"));
    // The write was read back before the chord, through the compositor's clipboard.
    EXPECT_LT(indexOf(calls, "SelectionRead", announced), chord);
}

// One write of plain text and HTML announces three types, because the plain text is offered under
// both plain types. Each case then requests a single type. An announced type gets exactly one
// SelectionWrite carrying its bytes and a SelectionWriteDone ending in " true". image/png gets no
// write and a done ending in " false".
TEST_F(PortalClipboardTest, APasteElsewhereGetsTheExactBytesThroughSelectionWrite) {
    auto poster = answered();
    ASSERT_TRUE(poster && poster->clipboardEnabled());
    PortalClipboard clipboard(*poster, std::make_unique<MemoryClipboard>(), kFallbackPath);
    const std::string text = "Съешь же ещё этих мягких французских булок";
    ASSERT_TRUE(clipboard.writeItems({{{kPlainTextType, text}, {"text/html", "<b>html</b>"}}}));
    EXPECT_EQ(portal().callsOf("SetSelection").back(),
              "text/plain;charset=utf-8,text/plain,text/html");

    struct Case {
        const char* mimeType;
        bool served;
        std::string bytes;
    };
    const Case cases[] = {
        {"text/plain;charset=utf-8", true, text},
        {"text/plain", true, text},
        {"text/html", true, "<b>html</b>"},
        {"image/png", false, ""},  // announced by nobody: refused, nothing written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mimeType);
        const unsigned serial = portal().transfer(c.mimeType);
        ASSERT_NE(serial, 0u) << "Quillo's session owns the clipboard";
        ASSERT_TRUE(testenv::waitUntil([&] { return portal().transferred(serial).done; }));
        const auto result = portal().transferred(serial);
        EXPECT_EQ(result.success, c.served);
        EXPECT_EQ(result.bytes.toStdString(), c.bytes);
        const auto writes = portal().callsOf("SelectionWrite");
        // This counts the writes carrying this serial, so a transfer answered twice would show as
        // 2.
        EXPECT_EQ(std::count(writes.begin(), writes.end(), std::to_string(serial)),
                  c.served ? 1 : 0);
        EXPECT_EQ(portal().callsOf("SelectionWriteDone").back(),
                  std::to_string(serial) + (c.served ? " true" : " false"));
    }
}

// First, the session's own text is read back through exactly one SelectionRead. After another
// application copies, the new content only shows once the owner change reaches the clipboard,
// hence the wait on itemTypes for one item with both types. data() gives nullopt for a type that
// was not offered and for any item index past 0. clear() announces an empty type list and leaves
// nothing to read.
TEST_F(PortalClipboardTest, TheClipboardIsReadBackThroughSelectionRead) {
    auto poster = answered();
    ASSERT_TRUE(poster && poster->clipboardEnabled());
    PortalClipboard clipboard(*poster, std::make_unique<MemoryClipboard>(), kFallbackPath);

    // Quillo's own text, served by Quillo to its own read.
    ASSERT_TRUE(clipboard.writeItems({{{kPlainTextType, "своё"}}}));
    const std::size_t reads = portal().callsOf("SelectionRead").size();
    EXPECT_EQ(clipboard.plainText(), "своё");
    EXPECT_EQ(portal().callsOf("SelectionRead").size(), reads + 1);

    // Another application copies text and HTML.
    portal().copyElsewhere(
        {{"text/plain;charset=utf-8", "чужой текст"}, {"text/html", "<i>чужой</i>"}});
    ASSERT_TRUE(testenv::waitUntil([&] {
        return clipboard.itemTypes() ==
               std::vector<std::vector<std::string>>{{"text/html", "text/plain;charset=utf-8"}};
    }));
    EXPECT_EQ(clipboard.plainText(), "чужой текст");
    EXPECT_EQ(clipboard.data(0, "text/html"), "<i>чужой</i>");
    EXPECT_EQ(clipboard.data(0, "image/png"), std::nullopt);
    EXPECT_EQ(clipboard.data(1, "text/html"), std::nullopt);

    // Emptied: nothing to read.
    clipboard.clear();
    EXPECT_EQ(portal().callsOf("SetSelection").back(), "");
    EXPECT_THAT(clipboard.itemTypes(), IsEmpty());
    EXPECT_EQ(clipboard.plainText(), std::nullopt);
}

// The desktop closes the session with no stored token and consent set to wait, so the new session
// stays at the dialog. While it waits, the clipboard leaves the portal and writes go to the
// fallback. Answering Start gives a new session handle and returns the clipboard to the portal.
// pathChanged fires once for each switch, and transfers are then served through the new session.
TEST_F(PortalClipboardTest, ASessionTheDesktopClosesHandsTheClipboardToTheFallbackUntilItsNext) {
    auto poster = answered();
    ASSERT_TRUE(poster && poster->clipboardEnabled());
    auto fallback = std::make_unique<MemoryClipboard>();
    MemoryClipboard& memory = *fallback;
    PortalClipboard clipboard(*poster, std::move(fallback), kFallbackPath);
    std::vector<std::string> paths;
    QObject::connect(&clipboard, &PortalClipboard::pathChanged,
                     [&] { paths.push_back(clipboard.path()); });
    const QString first = poster->sessionHandle();

    // Held at the dialog (no stored token spares it), the new session has no clipboard yet:
    // the fallback serves.
    token.clear();
    portal().setConsent("wait");
    ASSERT_EQ(portal().closeSessions(), 1u);
    ASSERT_TRUE(testenv::waitUntil([&] { return !clipboard.inUse(); }));
    clipboard.setPlainText("пока без портала");
    EXPECT_EQ(memory.plainText(), "пока без портала");

    ASSERT_TRUE(testenv::waitUntil([&] { return portal().answerStart(0); }));
    ASSERT_TRUE(testenv::waitUntil([&] { return clipboard.inUse(); }));
    EXPECT_NE(poster->sessionHandle(), first);
    EXPECT_THAT(paths, ElementsAre(kFallbackPath, PortalClipboard::kPath));

    // Pastes are answered for the new session.
    ASSERT_TRUE(clipboard.writeItems({{{kPlainTextType, "снова через портал"}}}));
    const unsigned serial = portal().transfer("text/plain;charset=utf-8");
    ASSERT_NE(serial, 0u);
    ASSERT_TRUE(testenv::waitUntil([&] { return portal().transferred(serial).done; }));
    EXPECT_EQ(portal().transferred(serial).bytes.toStdString(), "снова через портал");
}

// A wayland session with SessionType::Compositor::kde gets the portal clipboard as its clipboard,
// reported under the data-control path until the grant arrives. Once the portal clipboard is in
// use, the reported path switches to the portal's and the log line names it.
TEST_F(PortalClipboardTest, TheChosenClipboardFollowsTheGrantAndIsLogged) {
    // A KDE session with the data-control tools: those until the portal grants its clipboard.
    SessionType session;
    session.kind = SessionType::Kind::wayland;
    session.compositor = SessionType::Compositor::kde;
    QtProcessRunner processes;
    AppSettings settings(
        QString::fromStdString((testenv::freshDir("chooser") / "Quillo.conf").string()));
    testenv::LogCapture log;
    InsertionBackends backends = chooseInsertionBackends(session, processes, settings.store());
    ASSERT_TRUE(backends.portalClipboard);
    EXPECT_EQ(backends.clipboard.get(), backends.portalClipboard);
    EXPECT_EQ(backends.currentClipboardPath(), kDataControlClipboard);
    ASSERT_TRUE(testenv::waitUntil([&] { return backends.portalClipboard->inUse(); }));
    EXPECT_EQ(backends.currentClipboardPath(), PortalClipboard::kPath);
    EXPECT_TRUE(
        log.contains(std::string(testenv::supportlines::kClipboardPath) + PortalClipboard::kPath));
}

}  // namespace
