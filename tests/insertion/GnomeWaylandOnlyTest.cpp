// Dictation on a Wayland-only GNOME (gnome-shell --no-x11): no XWayland, so no X11 clipboard
// and no X11 windows to fall back on, and no data-control protocol either. Quillo must still
// start, and the dictated text must land in the editor once, or the result must say where it
// is.

#include "support/GnomeDesktopFixture.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testenv::kEditor;
using testenv::occurrences;

namespace {

namespace lines = testenv::supportlines;

class GnomeWaylandOnly : public testenv::GnomeDesktopFixture {
protected:
    static void SetUpTestSuite() {
        startDesktop(testenv::WaylandSession::Desktop::gnomeWaylandOnly);
    }
    static void TearDownTestSuite() { stopDesktop(); }
};

TEST_F(GnomeWaylandOnly, QuilloStartsAndADictationLandsOnceInTheEditor) {
    QuilloOnDesktop& quillo = startQuillo("wayland-only");
    ASSERT_TRUE(answerConsent(true)) << hands().windows() << quillo.log();
    ASSERT_TRUE(quillo.waitForLog("Paste: keyboard control granted through the RemoteDesktop"))
        << quillo.log();
    ASSERT_TRUE(quillo.waitForLog(lines::kWhisperReady, std::chrono::seconds(60))) << quillo.log();
    EXPECT_FALSE(quillo.logHas("App: windows through XWayland")) << "there is no XWayland here";
    EXPECT_FALSE(quillo.logHas(std::string(lines::kClipboardPath) + "data-control"))
        << "GNOME has no data-control protocol: " << quillo.log();
    ASSERT_TRUE(focusEditor()) << hands().windows();

    const std::string pasted = dictate(quillo, 1, [&] {
        EXPECT_TRUE(hands().hasFocusedField(kEditor)) << hands().windows();
        screenshot("gnome-wayland-only-overlay");
    });
    ASSERT_FALSE(pasted.empty()) << "field: " << hands().fieldText(kEditor).value_or("?") << "\n"
                                 << quillo.log();
    std::string now;
    const bool landed = testenv::waitUntil(
        [&] {
            now = hands().fieldText(kEditor).value_or("?");
            return occurrences(now, pasted) == 1;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(landed) << "field: " << now << "\n" << quillo.log();
    ASSERT_TRUE(hands().keys("0xff57 0x21")) << hands().lastError();  // End, "!"
    EXPECT_TRUE(testenv::waitUntil([&] {
        now = hands().fieldText(kEditor).value_or("?");
        return !now.empty() && now.back() == '!';
    })) << now;
    EXPECT_EQ(occurrences(now, pasted), 1u) << now;
    screenshot("gnome-wayland-only-pasted");
    quillo.quit();
}

}  // namespace
