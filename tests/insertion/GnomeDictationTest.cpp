// Dictation on a real GNOME desktop: a headless GNOME Shell 43 with XWayland, the desktop's real
// xdg-desktop-portal and its GNOME backend, gnome-text-editor as the native Wayland field, and
// the person's hands (keys, the consent dialog's buttons) through the shell's own remote-desktop
// interface and the accessibility bus. One desktop serves every case here, in order.

#include "core/AppSettings.h"
#include "support/GnomeDesktopFixture.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testenv::kEditor;
using testenv::occurrences;

namespace {

namespace lines = testenv::supportlines;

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
                screenshot("gnome-overlay-over-editor");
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

    dictate(quillo, 1, [] {});
    ASSERT_TRUE(quillo.waitForLog("Paste: the desktop refused", std::chrono::seconds(30)))
        << quillo.log();
    testenv::spin(std::chrono::milliseconds(500));
    screenshot("gnome-refused-result");
    // The text is where the panel says it is, and the field was left alone.
    const std::string clipboard = clipboardText();
    EXPECT_FALSE(clipboard.empty());
    EXPECT_NE(clipboard, "before the dictation");
    EXPECT_EQ(hands().fieldText(kEditor).value_or("?"), before);
    quillo.quit();
}

}  // namespace
