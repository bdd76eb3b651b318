// Dictation on a real KDE Plasma desktop: a headless KWin 5.27 (Wayland only), the desktop's
// real xdg-desktop-portal with its KDE backend, a Qt field as a native Wayland client, and the
// person's eyes and hands (a keyboard of the test's own through the portal, the accessibility
// bus, KWin's screenshots). The portal is started by the test, after the first Quillo, as at a
// login where Quillo's autostart comes first. One desktop serves every case here, in order.

#include "support/GnomeDesktopFixture.h"
#include "support/ScreenPixels.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

namespace lines = testenv::supportlines;
using testenv::countChanged;
using testenv::countPixels;
using testenv::kResultBox;

// The result panel's button.
bool blue(QColor c) {
    return c.blue() > 200 && c.red() < 80 && c.green() > 80 && c.green() < 170;
}

// Right Control's keysym: Quillo's hold-to-talk key as it offers it to the portal.
constexpr const char* kControlR = "0xffe4";

class KdeDictation : public testenv::GnomeDesktopFixture {
protected:
    static void SetUpTestSuite() { startDesktop(testenv::WaylandSession::Desktop::kwin); }
    static void TearDownTestSuite() { stopDesktop(); }

    // A Quillo with the portal there, ready to dictate.
    QuilloOnDesktop& startReadyQuillo(const std::string& name) {
        if (!session().nameOwned("org.freedesktop.portal.Desktop")) {
            EXPECT_TRUE(session().startPortal()) << "the desktop portal did not start";
        }
        QuilloOnDesktop& quillo = startQuillo(name);
        EXPECT_TRUE(quillo.waitForLog("Paste: keyboard control granted through the RemoteDesktop"))
            << quillo.log();
        EXPECT_TRUE(quillo.waitForLog(lines::kWhisperReady, std::chrono::seconds(60)))
            << quillo.log();
        return quillo;
    }
};

TEST_F(KdeDictation, APortalComingAfterQuilloIsFoundForTheKeysAndTheHoldToTalkKey) {
    QuilloOnDesktop& quillo = startQuillo("late");
    ASSERT_TRUE(quillo.waitForLog("Paste: no RemoteDesktop portal yet")) << quillo.log();
    ASSERT_TRUE(quillo.waitForLog("Hotkey: no global-shortcuts portal yet")) << quillo.log();

    ASSERT_TRUE(session().startPortal()) << "the desktop portal did not start";
    EXPECT_TRUE(quillo.waitForLog("Paste: keys through the RemoteDesktop portal")) << quillo.log();
    EXPECT_TRUE(
        quillo.waitForLog("Hotkey: hold-to-talk shortcut bound through the "
                          "global-shortcuts portal"))
        << quillo.log() << hands().windows();
    // KDE's portal of Plasma 5.27 grants the keyboard here without a dialog.
    EXPECT_TRUE(quillo.waitForLog("Paste: keyboard control granted through the RemoteDesktop"))
        << quillo.log() << hands().windows();
    // KWin's own picture of the desktop (ScreenShot2), to be looked at.
    screenshot("kde-quillo-window");
}

TEST_F(KdeDictation, ThreeDictationsLandOnceEachInTheQtFieldAndTheOverlayLeavesItTheFocus) {
    QuilloOnDesktop& quillo = startReadyQuillo("three");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(focusEditor()) << hands().windows();
    setClipboardText("before the dictations");

    dictateThreeTimes(quillo, "kde");
    // The person's clipboard is back once each paste was read back.
    EXPECT_EQ(clipboardText(), "before the dictations");
    quillo.quit();
}

TEST_F(KdeDictation, ADictationWithNoFieldToTakeItShowsTheResultPanelAtTheTopRight) {
    QuilloOnDesktop& quillo = startReadyQuillo("nofield");
    ASSERT_FALSE(HasFailure());
    // The person closed the field: nothing on the desktop takes text.
    closeEditor();
    const QImage without = screenshot("kde-before-result");

    dictate(quillo, 1, [] {});
    ASSERT_TRUE(quillo.waitForLog("HUD: result shown", std::chrono::seconds(30))) << quillo.log();
    // KWin's desktop here is black, and the panel's translucent card over it hardly differs:
    // the panel is found by its blue button and its text, there and nowhere else along the top
    // edge.
    QImage with;
    const bool shown = testenv::waitUntil(
        [&] {
            with = screenshot("kde-result-panel");
            return countPixels(with, kResultBox, blue) > 1000;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(shown) << "blue in the result's place: " << countPixels(with, kResultBox, blue);
    EXPECT_EQ(countPixels(without, kResultBox, blue), 0);
    EXPECT_GT(countChanged(without, with, kResultBox), 520 * 160 / 8);
    EXPECT_EQ(countChanged(without, with, kResultBox.translated(-600, 0)), 0);
    quillo.quit();
}

TEST_F(KdeDictation, HoldingTheBoundKeyDictatesThroughThePortalsActivatedAndDeactivated) {
    QuilloOnDesktop& quillo = startReadyQuillo("hold");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(
        quillo.waitForLog("Hotkey: hold-to-talk shortcut bound through the "
                          "global-shortcuts portal"))
        << quillo.log();
    // Plasma 5.27 binds only the shortcuts that come with the session, and cannot name a lone
    // modifier: the labels keep Quillo's own name for the key.
    EXPECT_TRUE(quillo.logHas("the global-shortcuts portal bound the shortcuts with the session"))
        << quillo.log();
    EXPECT_TRUE(quillo.logHas("bound the hold-to-talk key without a readable name"))
        << quillo.log();
    ASSERT_TRUE(focusEditor()) << hands().windows();
    const std::string before = hands().fieldText(field()).value_or("?");

    ASSERT_TRUE(playSpeech());
    ASSERT_TRUE(hands().hold(kControlR, true)) << hands().lastError();
    const bool pressed = quillo.waitForLog("App: handlePress entered", std::chrono::seconds(5));
    testenv::spin(std::chrono::milliseconds(2400));
    ASSERT_TRUE(hands().hold(kControlR, false)) << hands().lastError();
    stopSpeech();
    ASSERT_TRUE(pressed) << quillo.log();

    ASSERT_TRUE(quillo.waitForLog(lines::kWatcherStarted, std::chrono::seconds(30)))
        << quillo.log();
    std::string now;
    EXPECT_TRUE(testenv::waitUntil(
        [&] {
            now = hands().fieldText(field()).value_or("?");
            return now.size() > before.size();
        },
        std::chrono::seconds(20)))
        << "field: " << now << "\n"
        << quillo.log();
    screenshot("kde-held-dictation");
    quillo.quit();
}

}  // namespace
