// What the settings page and onboarding say about the paste path of a Wayland session: the
// way keys are pressed, the portal's consent as it changes, and the clipboard in use.

#include "fakes/FakePlatform.h"
#include "platform/linux/PortalClipboard.h"
#include "platform/linux/PortalKeyPoster.h"
#include "support/DesktopPortal.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "ui/WaylandPasteStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each case sets only the key poster, the key tool and the clipboard path, and checks the level
// and a fragment of the keys line plus the clipboard line's level. For example, XTest with no key
// tool is missing ("нечем нажать Ctrl+V"), and Qt's clipboard is a warning.
TEST(WaylandPasteStatus, TheLinesNameThePathInUseAndWhatItCannotReach) {
    struct Case {
        const char* name;
        std::string keyPosterName;
        InsertionBackends::KeyTool keyTool;
        std::string clipboardPath;
        StatusLevel keys;
        const char* keysText;
        StatusLevel clipboard;
    };
    const Case cases[] = {
        {"wlroots", "wtype", InsertionBackends::KeyTool::none, "data-control (wl-copy, wl-paste)",
         StatusLevel::ok, "wtype", StatusLevel::ok},
        {"XWayland only", "XTest", InsertionBackends::KeyTool::xdotool,
         "data-control (wl-copy, wl-paste)", StatusLevel::warning, "только до окон X11",
         StatusLevel::ok},
        {"nothing to press keys with", "XTest", InsertionBackends::KeyTool::none, "Qt's clipboard",
         StatusLevel::missing, "нечем нажать Ctrl+V", StatusLevel::warning},
        {"GNOME without the portal's clipboard", "XTest", InsertionBackends::KeyTool::xdotool,
         kXWaylandClipboard, StatusLevel::warning, "только до окон X11", StatusLevel::ok},
    };
    for (const Case& c : cases) {
        // The loop runs every case in one test, so the trace tags each failure with its case name.
        SCOPED_TRACE(c.name);
        InsertionBackends backends;
        backends.keyPosterName = c.keyPosterName;
        backends.keyTool = c.keyTool;
        backends.clipboardPath = c.clipboardPath;
        const StatusLine keys = waylandKeysLine(backends);
        EXPECT_EQ(keys.level, c.keys);
        EXPECT_THAT(keys.text.toStdString(), HasSubstr(c.keysText));
        EXPECT_EQ(waylandClipboardLine(backends).level, c.clipboard);
    }
}

// With consent set to "wait", the portal leaves Start unanswered, so the keys line can be read in
// its pending state before the cancel moves it to refused.
TEST(WaylandPasteStatus, TheKeyLineFollowsThePortalConsent) {
    testenv::DesktopPortal portal(testenv::sharedDesktop());
    ASSERT_TRUE(portal.waitUntilUp());
    portal.setConsent("wait");
    QString token;
    // The restore token lives in a local that the load and save lambdas capture by reference; it
    // is declared before the poster, so it outlives it.
    std::unique_ptr<PortalKeyPoster> poster = PortalKeyPoster::open(
        {.load = [&] { return token; }, .save = [&](const QString& t) { token = t; }});
    ASSERT_TRUE(poster);
    InsertionBackends backends;
    backends.portalKeys = poster.get();
    poster->begin();
    // Reading the line before Start reaches the portal would not test the pending state.
    ASSERT_TRUE(testenv::waitUntil([&] { return portal.callsOf("Start").size() == 1; }));

    EXPECT_EQ(waylandKeysLine(backends).level, StatusLevel::warning);
    EXPECT_THAT(waylandKeysLine(backends).text.toStdString(), HasSubstr("Ждёт разрешения"));

    ASSERT_TRUE(portal.answerStart(1));  // the user cancels the dialog
    // The refusal arrives asynchronously, so the test waits for it before reading the line again.
    ASSERT_TRUE(
        testenv::waitUntil([&] { return poster->consent() == PortalKeyPoster::Consent::refused; }));
    EXPECT_EQ(waylandKeysLine(backends).level, StatusLevel::missing);
    EXPECT_THAT(waylandKeysLine(backends).text.toStdString(),
                HasSubstr("текст остаётся в буфере обмена"));
}

TEST(WaylandPasteStatus, TheClipboardLineFollowsThePortalClipboard) {
    testenv::DesktopPortal portal(testenv::sharedDesktop());
    ASSERT_TRUE(portal.waitUntilUp());
    portal.setConsent("wait");
    QString token;
    std::unique_ptr<PortalKeyPoster> poster = PortalKeyPoster::open(
        {.load = [&] { return token; }, .save = [&](const QString& t) { token = t; }}, true);
    ASSERT_TRUE(poster);
    PortalClipboard clipboard(*poster, std::make_unique<MemoryClipboard>(), kDataControlClipboard);
    InsertionBackends backends;
    backends.portalKeys = poster.get();
    backends.portalClipboard = &clipboard;
    backends.clipboardPath = kDataControlClipboard;
    // The portal is shared with other tests and may already hold Start calls, so the wait counts
    // one new call past this baseline.
    const std::size_t starts = portal.callsOf("Start").size();
    poster->begin();
    ASSERT_TRUE(testenv::waitUntil([&] { return portal.callsOf("Start").size() == starts + 1; }));

    // While the portal is pending, the line stays ok, still names the data-control tool wl-copy,
    // and adds that the portal is waiting.
    StatusLine line = waylandClipboardLine(backends);
    EXPECT_EQ(line.level, StatusLevel::ok);
    EXPECT_THAT(line.text.toStdString(), HasSubstr("wl-copy"));
    EXPECT_THAT(line.text.toStdString(), HasSubstr("портал буфера обмена ждёт разрешения"));

    ASSERT_TRUE(portal.answerStart(0));
    // Answering 0 grants consent; once the clipboard reports in use, the line names the portal and
    // no longer mentions wl-copy.
    ASSERT_TRUE(testenv::waitUntil([&] { return clipboard.inUse(); }));
    line = waylandClipboardLine(backends);
    EXPECT_EQ(line.level, StatusLevel::ok);
    EXPECT_THAT(line.text.toStdString(), HasSubstr("портал буфера обмена"));
    EXPECT_THAT(line.text.toStdString(), Not(HasSubstr("wl-copy")));
}

}  // namespace
