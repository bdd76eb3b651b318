// Dictation on a real KDE Plasma desktop: a headless KWin 5.27 (Wayland only), the desktop's
// real xdg-desktop-portal with its KDE backend, and the person's eyes and hands on the
// accessibility bus. The portal is started by the test, after Quillo, as at a login where
// Quillo's autostart comes first. One desktop serves every case here, in order.

#include "support/GnomeDesktopFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

class KdeDictation : public testenv::GnomeDesktopFixture {
protected:
    static void SetUpTestSuite() { startDesktop(testenv::WaylandSession::Desktop::kwin); }
    static void TearDownTestSuite() { stopDesktop(); }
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

}  // namespace
