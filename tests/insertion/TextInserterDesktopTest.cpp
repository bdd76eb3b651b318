// The whole paste chain with its real backends (AT-SPI, the X11 clipboard through Qt, XTest,
// xdotool) against real GTK and Qt text fields on a private desktop. What landed is read from
// the application's own report; the clipboard is read by xclip, another X client.

#include "core/AppSettings.h"
#include "insertion/TextInserter.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/QtProcessRunner.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"
#include "support/AtspiOnItsThread.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

using testenv::TextFieldApp;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs xclip on the clipboard while the event loop keeps serving it (this process may own it).
std::optional<QByteArray> readClipboard(const QString& target) {
    QProcess xclip;
    xclip.setProcessEnvironment(testenv::sharedDesktop().environment());
    xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
    if (!xclip.waitForStarted(5000) ||
        !testenv::waitUntil([&] { return xclip.state() == QProcess::NotRunning; },
                            std::chrono::seconds(10))) {
        xclip.kill();
        xclip.waitForFinished(1000);
        return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) {
        return std::nullopt;
    }
    return xclip.readAllStandardOutput();
}

QList<QByteArray> clipboardTargets() {
    return readClipboard("TARGETS").value_or(QByteArray()).split('\n');
}

struct Desk {
    X11FrontmostApplication frontmost;
    std::unique_ptr<AtspiThread> axThread = testenv::atspiThreadOnX11();
    AtspiThread& ax = *axThread;
    QtPasteboard board;
    XTestKeyPoster keys;
    QtProcessRunner processes;
    AppSettings settings{
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())};
    TextInserter inserter{{ax, board, keys, processes, frontmost, settings}, {}};

    PasteOutcome paste(const std::string& text) {
        std::optional<PasteOutcome> outcome;
        inserter.paste(text, [&](PasteOutcome o) { outcome = o; });
        EXPECT_TRUE(
            testenv::waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
        return outcome.value_or(PasteOutcome::pending);
    }

    // Waits until the accessibility service sees the application's focused field.
    bool seesFocusOf(const TextFieldApp& app) {
        return testenv::waitUntil([&] { return testenv::focusedProcess(ax) == app.pid(); });
    }
};

const std::string kDictated = "Привет, мир";

}  // namespace

TEST(TextInserterDesktop, PastesIntoGtkAndQtFieldsThroughControlV) {
    struct Case {
        const char* name;
        TextFieldApp::Toolkit toolkit;
        bool holdShift;
    };
    const Case cases[] = {
        {"GTK", TextFieldApp::Toolkit::gtk, false},
        {"Qt", TextFieldApp::Toolkit::qt, false},
        {"GTK with Shift held down", TextFieldApp::Toolkit::gtk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        TextFieldApp app(testenv::sharedDesktop(),
                         {.toolkit = c.toolkit, .mode = "", .text = "Было: "});
        ASSERT_TRUE(app.ok()) << app.error();
        ASSERT_TRUE(desk.seesFocusOf(app));
        const QProcessEnvironment env = testenv::sharedDesktop().environment();
        if (c.holdShift) {
            ASSERT_EQ(testenv::runProgram("xdotool", {"keydown", "shift"}, env), 0);
        }
        testenv::LogCapture log;

        EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pasted);
        EXPECT_EQ(app.text(), "Было: " + kDictated);
        EXPECT_THAT(log.messages(),
                    Contains("Paste: tier1 verified via AX — restoring previous clipboard"));
        if (c.holdShift) {
            testenv::runProgram("xdotool", {"keyup", "shift"}, env);
        }
    }
}

TEST(TextInserterDesktop, TheEarlierClipboardComesBackWithAllItsTypes) {
    Desk desk;
    TextFieldApp owner(testenv::sharedDesktop(), {.toolkit = TextFieldApp::Toolkit::qt,
                                                  .mode = "clipboard-owner",
                                                  .text = "копия пользователя"});
    ASSERT_TRUE(owner.ok()) << owner.error();
    const std::optional<QByteArray> image = readClipboard("image/png");
    ASSERT_TRUE(image.has_value());

    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(desk.seesFocusOf(app));

    EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pasted);
    EXPECT_EQ(app.text(), kDictated);
    EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray("копия пользователя"));
    EXPECT_EQ(readClipboard("image/png"), image);
    EXPECT_THAT(clipboardTargets(), Not(Contains(QByteArray("x-kde-passwordManagerHint"))));
}

TEST(TextInserterDesktop, KeepInClipboardLeavesThePlainTextAndALaterPasteClearsItsOwnLeftover) {
    Desk desk;
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(desk.seesFocusOf(app));

    desk.settings.setAlwaysKeepInClipboard(true);
    EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pasted);
    EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray::fromStdString(kDictated));
    EXPECT_THAT(clipboardTargets(), Not(Contains(QByteArray("x-kde-passwordManagerHint"))));

    desk.settings.setAlwaysKeepInClipboard(false);
    testenv::LogCapture log;
    EXPECT_EQ(desk.paste(" ещё"), PasteOutcome::pasted);
    EXPECT_EQ(app.text(), kDictated + " ещё");
    EXPECT_THAT(log.messages(),
                Contains("Clipboard: current content is our leftover — will clear after paste"));
    EXPECT_EQ(readClipboard("UTF8_STRING"), std::nullopt);
}

TEST(TextInserterDesktop, FocusAndFieldBehaviourDecideTheOutcome) {
    struct Case {
        const char* name;
        const char* mode;
        PasteOutcome outcome;
        std::string fieldAfter;
        bool textLeftOnClipboard;
        std::string logLine;
    };
    const Case cases[] = {
        {"a focused button", "button", PasteOutcome::clipboardOnly, "", true,
         "Paste: focus role 'push button' is in non-editable deny-list → notEditable"},
        {"a field that swallows the paste keys", "no-paste-keys", PasteOutcome::pasted, kDictated,
         false, "Paste tier3 (AT-SPI): ok=true"},
        {"a field that also ignores the insertion", "inert", PasteOutcome::failed, "", true,
         "Paste tier3: reported success but the field does not hold the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        TextFieldApp app(testenv::sharedDesktop(),
                         {.toolkit = TextFieldApp::Toolkit::gtk, .mode = c.mode, .text = ""});
        ASSERT_TRUE(app.ok()) << app.error();
        ASSERT_TRUE(desk.seesFocusOf(app));
        testenv::LogCapture log;

        EXPECT_EQ(desk.paste(kDictated), c.outcome);
        testenv::spin(std::chrono::milliseconds(200));
        EXPECT_EQ(app.text(), c.fieldAfter);
        EXPECT_THAT(log.messages(), Contains(c.logLine));
        if (c.textLeftOnClipboard) {
            EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray::fromStdString(kDictated));
        }
    }
}

TEST(TextInserterDesktop, AFieldThatDropsLineBreaksGetsTheTextOnce) {
    Desk desk;
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "strip-newlines", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(desk.seesFocusOf(app));

    EXPECT_EQ(desk.paste("первая\nвторая"), PasteOutcome::pastedNoAutoLearn);
    testenv::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(app.text(), "первая вторая");
}

TEST(TextInserterDesktop, WithNoApplicationInFrontTheTextIsTypedBlind) {
    Desk desk;
    // Every window of earlier tests is closed; give the window manager a moment to notice.
    ASSERT_TRUE(testenv::waitUntil([&] { return !desk.frontmost.current().has_value(); }));
    testenv::LogCapture log;

    EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pastedNoAutoLearn);
    const std::vector<std::string> lines = log.messages();
    EXPECT_THAT(lines, Contains("Paste: length=11, front=? [?]"));
    EXPECT_THAT(lines, Contains("Paste: no focused AX element → assuming editable (axUnreadable)"));
    EXPECT_THAT(lines, Contains("Paste: focus classification = axUnreadable"));
    EXPECT_THAT(lines, Contains("Paste tier1 (XTest Control-V): dispatched=true"));
    EXPECT_THAT(lines, Contains("Paste: AX unverifiable — trusting tier1, no auto-learn possible "
                                "(HUD with Edit & Learn)"));
    EXPECT_THAT(lines, Contains(HasSubstr("Clipboard: restore — ")));
}
