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

// Where a person finds Quillo's panels on the 1280×800 monitor: the overlay's 120 px dot 24 px
// above the bottom edge, in the middle; a result panel of 520×160 16 px from the top right
// corner.
const QRect kOverlayBox(640 - 60, 800 - 24 - 120, 120, 120);
const QRect kResultBox(1280 - 16 - 520, 16, 520, 160);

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

    std::string previous = hands().fieldText(kEditor).value_or("?");
    ASSERT_EQ(previous, "");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("dictation " + std::to_string(round));
        const std::string pasted = dictate(quillo, round, [&] {
            // While the overlay shows: the field keeps the focus, and the shell draws it.
            EXPECT_TRUE(hands().hasFocusedField(kEditor)) << hands().windows();
            if (round == 1) {
                const QImage shot = screenshot("gnome-overlay-over-editor");
                EXPECT_GT(countPixels(shot, kOverlayBox, testenv::red), 500);
                EXPECT_EQ(countPixels(shot, kOverlayBox.translated(-300, 0), testenv::red), 0);
            }
        });
        ASSERT_FALSE(pasted.empty()) << quillo.log();
        // The words depend on the level the microphone heard; each dictation adds its own once.
        const std::size_t expected = occurrences(previous, pasted) + 1;
        std::string now;
        const bool landed = testenv::waitUntil(
            [&] {
                now = hands().fieldText(kEditor).value_or("?");
                return occurrences(now, pasted) == expected;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(landed) << "field: " << now << "\n" << quillo.log();
        if (round == 1) {
            screenshot("gnome-pasted-into-editor");
        }
        // Nothing lands later: a key typed now comes after everything the paste sent.
        ASSERT_TRUE(hands().keys("0xff57 0x21")) << hands().lastError();  // End, "!"
        const bool typedAfter = testenv::waitUntil([&] {
            now = hands().fieldText(kEditor).value_or("?");
            return !now.empty() && now.back() == '!';
        });
        EXPECT_TRUE(typedAfter) << now;
        EXPECT_EQ(occurrences(now, pasted), expected) << now;
        EXPECT_EQ(occurrences(now, "!"), static_cast<std::size_t>(round)) << now;
        previous = now;
    }
    const std::string log = quillo.log();
    EXPECT_EQ(occurrences(log, lines::kPasteStart), 3u) << log;
    EXPECT_EQ(occurrences(log, lines::kPasteAllTiersFailed), 0u) << log;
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
