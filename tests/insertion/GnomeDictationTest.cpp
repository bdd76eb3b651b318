// Dictation on a real GNOME desktop: a headless GNOME Shell 43 with XWayland, the desktop's real
// xdg-desktop-portal and its GNOME backend, gnome-text-editor as the native Wayland field, and
// the person's hands (keys, the consent dialog's buttons) through the shell's own remote-desktop
// interface and the accessibility bus. One desktop serves every case here, in order.

#include "core/AppSettings.h"
#include "support/GnomeDesktopFixture.h"
#include "support/ScreenPixels.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testenv::kEditor;
using testenv::occurrences;

namespace {

namespace lines = testenv::supportlines;
using testenv::countPixels;
using testenv::kOverlayBox;
using testenv::kResultBox;

class GnomeDictation : public testenv::GnomeDesktopFixture {
protected:
    static void SetUpTestSuite() { startDesktop(testenv::WaylandSession::Desktop::gnome); }
    static void TearDownTestSuite() { stopDesktop(); }
};

TEST_F(GnomeDictation, WithoutATrayStartingQuilloShowsItsWindowWithTheMenusEntries) {
    QuilloOnDesktop& quillo = startQuillo("home", /*accessible=*/true);
    ASSERT_TRUE(answerConsent(true)) << hands().windows() << quillo.log();
    ASSERT_TRUE(quillo.waitForLog("App: no system tray on this desktop")) << quillo.log();
    // The window is Quillo's home here: it opened by itself and offers "Выход".
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return hands().windows().find("[\"Quillo\", ") != std::string::npos; },
        std::chrono::seconds(20)))
        << hands().windows() << quillo.log();
    screenshot("gnome-home-window");
    ASSERT_TRUE(hands().press("Quillo", "Выход")) << hands().windows();
    EXPECT_TRUE(quillo.waitForExit()) << "«Выход» in the window did not end Quillo";
}

TEST_F(GnomeDictation, ThreeDictationsLandOnceEachInTheEditorAndThePanelsLeaveItTheFocus) {
    QuilloOnDesktop& quillo = startQuillo("three");
    ASSERT_TRUE(answerConsent(true)) << hands().windows() << quillo.log();
    ASSERT_TRUE(quillo.waitForLog("Paste: keyboard control granted through the RemoteDesktop"))
        << quillo.log();
    ASSERT_TRUE(quillo.waitForLog(lines::kWhisperReady, std::chrono::seconds(60))) << quillo.log();
    EXPECT_TRUE(
        quillo.logHas(std::string(lines::kClipboardPath) + "the X11 clipboard through XWayland"))
        << "GNOME has no data-control protocol: " << quillo.log();
    ASSERT_TRUE(focusEditor()) << hands().windows();

    dictateThreeTimes(quillo, "gnome");
    quillo.quit();
}

TEST_F(GnomeDictation, ARefusedConsentLeavesTheTextOnTheClipboardAndThePanelSaysSo) {
    QuilloOnDesktop& quillo = startQuillo("refused");
    ASSERT_TRUE(testenv::waitUntil(consentDialogShown, std::chrono::seconds(30)));
    screenshot("gnome-consent-dialog");
    ASSERT_TRUE(answerConsent(false)) << hands().windows() << quillo.log();
    ASSERT_TRUE(quillo.waitForLog("Paste: keyboard control refused")) << quillo.log();
    // The desktop closes the refused session; the dialog the user just answered stays away.
    ASSERT_TRUE(quillo.waitForLog("Paste: the desktop closed the refused")) << quillo.log();
    testenv::spin(std::chrono::seconds(1));
    EXPECT_FALSE(consentDialogShown()) << hands().windows();
    ASSERT_TRUE(quillo.waitForLog(lines::kWhisperReady, std::chrono::seconds(60))) << quillo.log();
    ASSERT_TRUE(focusEditor()) << hands().windows();
    const std::string before = hands().fieldText(kEditor).value_or("?");
    setClipboardText("before the dictation");

    const QImage without = screenshot("gnome-before-refused-dictation");

    dictate(quillo, 1, [] {});
    ASSERT_TRUE(quillo.waitForLog("Paste: the desktop refused", std::chrono::seconds(30)))
        << quillo.log();
    ASSERT_TRUE(quillo.waitForLog("HUD: result shown, outcome clipboardOnly")) << quillo.log();
    // The result panel is up at the top right, over whatever was there before, and the editor
    // keeps the focus.
    QImage with;
    const bool shown = testenv::waitUntil(
        [&] {
            with = screenshot("gnome-refused-result");
            return countPixels(with, kResultBox, testenv::dark) > 520 * 160 / 2;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(shown) << "dark in the result's place: "
                       << countPixels(with, kResultBox, testenv::dark) << ", before the dictation: "
                       << countPixels(without, kResultBox, testenv::dark);
    EXPECT_LT(countPixels(without, kResultBox, testenv::dark), 520 * 160 / 10);
    EXPECT_TRUE(hands().hasFocusedField(kEditor)) << hands().windows();
    // The text is where the panel says it is, and the field was left alone.
    const std::string clipboard = clipboardText();
    EXPECT_FALSE(clipboard.empty());
    EXPECT_NE(clipboard, "before the dictation");
    EXPECT_EQ(hands().fieldText(kEditor).value_or("?"), before);
    quillo.quit();
}

}  // namespace
